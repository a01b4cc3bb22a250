// One function per command of the program, with the types of its arguments and its answer. Each
// resolves with the command's answer and rejects with its error text.

import { convertFileSrc, invoke, listen } from "./native";
import type { CollectionInfo, DownloadProgress, InstallResult, UpdateCheckResult } from "./records";

export const getCurrentVersion = () => invoke<string>("get_current_version");

export const checkForUpdates = () => invoke<UpdateCheckResult>("check_for_updates");

export const getDefaultInstallDirectory = () => invoke<string>("get_default_install_directory");

export const getAvailableCollections = () => invoke<CollectionInfo[]>("get_available_collections");

export const loadSelectedCollection = () => invoke<string | null>("load_selected_collection");

export const saveSelectedCollection = (collection: string | null) =>
  invoke<null>("save_selected_collection", { collection });

export const installCollection = (collectionName: string, installDirectory: string) =>
  invoke<InstallResult>("install_collection", { collectionName, installDirectory });

export const restoreOriginal = (installDirectory: string) => invoke<string>("restore_original", { installDirectory });

export const openUrl = (url: string) => invoke<null>("open_url", { url });

export const logMessage = (message: string) => invoke<null>("log_message", { message });

export const listenToDownloadProgress = (handler: (event: { payload: DownloadProgress }) => void) =>
  listen<DownloadProgress>("download-progress", handler);

// The asset-scheme address of a local file; throws outside the window.
export const assetUrl = (path: string) => convertFileSrc(path);

// The address a preview image loads from: the asset scheme, or a file address outside the window.
export function previewImageUrl(path: string): string {
  if (!path) return "";
  try {
    return assetUrl(path);
  } catch {
    return "file://" + path.replace(/\\/g, "/");
  }
}

// Rejections of the command bridge are texts; anything else is shown by its message.
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
