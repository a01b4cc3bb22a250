import { useState } from "react";
import {
  assetUrl,
  errorText,
  getAvailableCollections,
  getCurrentVersion,
  getDefaultInstallDirectory,
  loadSelectedCollection,
} from "../api";
import type { CollectionInfo } from "../records";
import { useWhileMounted } from "./useWhileMounted";

// The start-up sequence, once: the version, the game folder, the collections and the collection
// selected last, one after another. A failure stops it and is shown; so does the page going away,
// silently.
export function useStartup(showMessage: (text: string) => void, select: (collection: string | null) => void) {
  const [appVersion, setAppVersion] = useState("");
  const [installDirectory, setInstallDirectory] = useState("");
  const [collections, setCollections] = useState<CollectionInfo[]>([]);

  async function loadInitialData(stopped: () => boolean) {
    try {
      const version = await getCurrentVersion();
      if (stopped()) return;
      console.log("App version loaded:", version);
      setAppVersion(version);

      const folder = await getDefaultInstallDirectory();
      if (stopped()) return;
      setInstallDirectory(folder);

      const list = await getAvailableCollections();
      if (stopped()) return;
      console.log("Loaded collections:", list);
      for (const collection of list) {
        console.log(`Collection: ${collection.name}, preview_path: ${collection.preview_path}`);
        if (collection.preview_path) {
          console.log(`Converted URL for ${collection.name}:`, assetUrl(collection.preview_path));
        }
      }
      setCollections(list);

      const selected = await loadSelectedCollection();
      if (stopped()) return;
      select(selected);
    } catch (error) {
      if (stopped()) return;
      console.error("Error loading initial data:", error);
      showMessage("Error: " + errorText(error));
    }
  }

  useWhileMounted(() => {
    let stopped = false;
    void loadInitialData(() => stopped);
    return () => {
      stopped = true;
    };
  });

  return { appVersion, installDirectory, collections };
}
