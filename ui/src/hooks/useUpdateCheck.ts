import { useState } from "react";
import { checkForUpdates } from "../api";
import type { UpdateCheckResult } from "../records";
import { useWhileMounted } from "./useWhileMounted";

async function runUpdateCheck(offer: (result: UpdateCheckResult) => void) {
  console.log("[Update] Checking for updates...");
  try {
    const result = await checkForUpdates();
    console.log("[Update] Update check result:", result);
    if (result.has_update) {
      console.log("[Update] Update available! Latest version:", result.latest_version);
      offer(result);
    } else {
      console.log("[Update] No update available. Current version:", result.current_version, "Latest:", result.latest_version);
      if (result.error) console.warn("[Update] Error during check:", result.error);
    }
  } catch (error) {
    console.error("[Update] Error checking for updates:", error);
  }
}

// The update check, once at start-up: the newer release on offer until it is dismissed.
export function useUpdateCheck() {
  const [offer, setOffer] = useState<UpdateCheckResult | null>(null);
  // Nothing to stop: React drops the state an answer sets after the page has gone.
  useWhileMounted(() => void runUpdateCheck(setOffer));

  return { offer: offer !== null && offer.has_update ? offer : null, dismiss: () => setOffer(null) };
}
