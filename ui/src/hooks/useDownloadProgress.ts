import { useState } from "react";
import { listenToDownloadProgress } from "../api";
import type { DownloadProgress } from "../records";
import { useWhileMounted } from "./useWhileMounted";

const PROGRESS_CLEAR_MS = 500;

// The progress overlay's state: shown while an install runs, moved by `download-progress` events.
export function useDownloadProgress() {
  const [active, setActive] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);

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
        // Not cancelled by a later event: a download that starts again within the delay still
        // loses its percent when this one runs out.
        setTimeout(() => setPercent(null), PROGRESS_CLEAR_MS);
        break;
    }
  }

  // The listener is removed once its registration has answered, however late that is.
  useWhileMounted(() => {
    const registered = listenToDownloadProgress(onProgress).catch((error) => {
      console.error("Error setting up download listener:", error);
    });
    return () => void registered.then((remove) => remove?.());
  });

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
