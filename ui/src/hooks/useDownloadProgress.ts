import { useEffect, useRef, useState } from "react";
import { listenToDownloadProgress } from "../api";
import type { DownloadProgress } from "../records";

const PROGRESS_CLEAR_MS = 500;

// The progress overlay's state: shown while an install runs, moved by `download-progress` events.
export function useDownloadProgress() {
  const [active, setActive] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);
  const started = useRef(false);

  function onProgress(event: { payload: DownloadProgress }) {
    const payload = event.payload;
    console.log("Download progress event:", payload);
    setPercent(payload.progress);
    switch (payload.status) {
      case "starting":
        setActive(true);
        setPercent(0);
        break;
      case "downloading":
        setActive(true);
        break;
      case "completed":
        setActive(false);
        setTimeout(() => setPercent(null), PROGRESS_CLEAR_MS);
        break;
    }
  }

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    listenToDownloadProgress(onProgress).catch((error) => {
      console.error("Error setting up download listener:", error);
    });
  }, []);

  return {
    shown: active && percent !== null,
    percent,
    begin() {
      setActive(true);
      setPercent(0);
    },
    end() {
      setActive(false);
      setPercent(null);
    },
  };
}
