import { useEffect, useRef, useState } from "react";
import {
  errorText,
  getAvailableCollections,
  getCurrentVersion,
  getDefaultInstallDirectory,
  loadSelectedCollection,
} from "../api";
import { convertFileSrc } from "../native";
import type { CollectionInfo } from "../records";

// The start-up sequence, once: the version, the game folder, the collections and the collection
// selected last, one after another. A failure stops it and is shown.
export function useStartup(showMessage: (text: string) => void, select: (collection: string | null) => void) {
  const [appVersion, setAppVersion] = useState("");
  const [installDirectory, setInstallDirectory] = useState("");
  const [collections, setCollections] = useState<CollectionInfo[]>([]);
  // Strict mode runs effects twice in development; start-up must run once.
  const started = useRef(false);

  async function loadInitialData() {
    try {
      const version = await getCurrentVersion();
      console.log("App version loaded:", version);
      setAppVersion(version);

      setInstallDirectory(await getDefaultInstallDirectory());

      const list = await getAvailableCollections();
      console.log("Loaded collections:", list);
      for (const collection of list) {
        console.log(`Collection: ${collection.name}, preview_path: ${collection.preview_path}`);
        if (collection.preview_path) {
          console.log(`Converted URL for ${collection.name}:`, convertFileSrc(collection.preview_path));
        }
      }
      setCollections(list);

      select(await loadSelectedCollection());
    } catch (error) {
      console.error("Error loading initial data:", error);
      showMessage("Error: " + errorText(error));
    }
  }

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void loadInitialData();
  }, []);

  return { appVersion, installDirectory, collections };
}
