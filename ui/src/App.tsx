import { useEffect, useRef, useState } from "react";
import type { MouseEvent, SyntheticEvent } from "react";
import { FaBluesky, FaBug, FaClockRotateLeft, FaXTwitter, FaYoutube } from "react-icons/fa6";
import { LuArrowDownToLine } from "react-icons/lu";
import { convertFileSrc, invoke, listen } from "./native";
import "./App.css";

// The outside pages of the toolbar.
export const EXTERNAL_PAGES = {
  x: "https://x.com/tesq?ref=studvane",
  bluesky: "https://bsky.app/profile/tesq.bsky.social?ref=studvane",
  youtube: "https://www.youtube.com/@tesq?ref=studvane",
  reportBug: "https://github.com/studvane/studvane/issues",
} as const;

export interface CollectionInfo {
  name: string;
  preview_path: string;
  bundle_path: string;
  download_url: string | null;
}

export interface InstallResult {
  success: boolean;
  message: string;
  installed_collection: string | null;
}

export interface UpdateCheckResult {
  has_update: boolean;
  current_version: string;
  latest_version: string | null;
  download_url: string | null;
  release_notes: string | null;
  error: string | null;
}

interface DownloadProgress {
  progress: number;
  status: string;
}

const MESSAGE_MS = 5000;
const PROGRESS_CLEAR_MS = 500;

// Rejections of the command bridge are texts; anything else is shown by its message.
function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Both separators count: the game folder may come with `\` or with `/`.
const FM_DATA = /[\\/]fm_Data/i;
const STANDALONE = /[\\/]StandaloneWindows64/i;
const GAME_ROOT = /^([\s\S]+[\\/]Football Manager 26)/i;

function cutAt(text: string, pattern: RegExp): string {
  const found = pattern.exec(text);
  return found ? text.slice(0, found.index) : text;
}

// The game's root folder shown in the footer, from the game's asset folder.
export function deriveGameFolderDisplay(installDirectory: string): string {
  const remaining = cutAt(cutAt(installDirectory, FM_DATA), STANDALONE);
  const root = GAME_ROOT.exec(remaining);
  return root ? root[1] : remaining;
}

export function previewImageUrl(path: string): string {
  if (!path) return "";
  try {
    return convertFileSrc(path);
  } catch {
    return "file://" + path.replace(/\\/g, "/");
  }
}

function App() {
  const [collections, setCollections] = useState<CollectionInfo[]>([]);
  const [selectedCollection, setSelectedCollection] = useState<string | null>(null);
  const [installDirectory, setInstallDirectory] = useState("");
  const [messageText, setMessageText] = useState("");
  const [messageVisible, setMessageVisible] = useState(false);
  const [progressPercent, setProgressPercent] = useState<number | null>(null);
  const [downloadActive, setDownloadActive] = useState(false);
  const [restoreConfirmVisible, setRestoreConfirmVisible] = useState(false);
  const [updateOffer, setUpdateOffer] = useState<UpdateCheckResult | null>(null);
  const [gameFolderDisplay, setGameFolderDisplay] = useState("");
  const [appVersion, setAppVersion] = useState("");
  // Strict mode runs effects twice in development; start-up must run once.
  const started = useRef(false);

  function showMessage(text: string) {
    setMessageText(text);
    setMessageVisible(true);
    setTimeout(() => setMessageVisible(false), MESSAGE_MS);
  }

  async function runUpdateCheck() {
    console.log("[Update] Checking for updates...");
    try {
      const result = await invoke<UpdateCheckResult>("check_for_updates");
      console.log("[Update] Update check result:", result);
      if (result.has_update) {
        console.log("[Update] Update available! Latest version:", result.latest_version);
        setUpdateOffer(result);
      } else {
        console.log(
          "[Update] No update available. Current version:",
          result.current_version,
          "Latest:",
          result.latest_version,
        );
        if (result.error) console.warn("[Update] Error during check:", result.error);
      }
    } catch (error) {
      console.error("[Update] Error checking for updates:", error);
    }
  }

  async function loadInitialData() {
    try {
      const version = await invoke<string>("get_current_version");
      console.log("App version loaded:", version);
      setAppVersion(version);

      const directory = await invoke<string>("get_default_install_directory");
      setInstallDirectory(directory);
      setGameFolderDisplay(deriveGameFolderDisplay(directory));

      const list = await invoke<CollectionInfo[]>("get_available_collections");
      console.log("Loaded collections:", list);
      for (const collection of list) {
        console.log(`Collection: ${collection.name}, preview_path: ${collection.preview_path}`);
        if (collection.preview_path) {
          console.log(`Converted URL for ${collection.name}:`, convertFileSrc(collection.preview_path));
        }
      }
      setCollections(list);

      const saved = await invoke<string | null>("load_selected_collection");
      setSelectedCollection(saved);
    } catch (error) {
      console.error("Error loading initial data:", error);
      showMessage("Error: " + errorText(error));
    }
  }

  function onDownloadProgress(event: { payload: DownloadProgress }) {
    const payload = event.payload;
    console.log("Download progress event:", payload);
    setProgressPercent(payload.progress);
    switch (payload.status) {
      case "starting":
        setDownloadActive(true);
        setProgressPercent(0);
        break;
      case "downloading":
        setDownloadActive(true);
        break;
      case "completed":
        setDownloadActive(false);
        setTimeout(() => setProgressPercent(null), PROGRESS_CLEAR_MS);
        break;
    }
  }

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void runUpdateCheck();
    void loadInitialData();
    listen<DownloadProgress>("download-progress", onDownloadProgress).catch((error) => {
      console.error("Error setting up download listener:", error);
    });
  }, []);

  async function saveSelection(collection: string | null) {
    try {
      await invoke("save_selected_collection", { collection });
    } catch (error) {
      console.error("Error saving selected collection:", error);
    }
  }

  function selectCollection(name: string) {
    const next = name === selectedCollection ? null : name;
    setSelectedCollection(next);
    void saveSelection(next);
  }

  async function installSelected() {
    if (selectedCollection === null) {
      showMessage("Please select a collection first");
      return;
    }
    setDownloadActive(true);
    setProgressPercent(0);
    try {
      const result = await invoke<InstallResult>("install_collection", {
        collectionName: selectedCollection,
        installDirectory,
      });
      setDownloadActive(false);
      setProgressPercent(null);
      showMessage(result.message);
      if (result.success) {
        await invoke("log_message", {
          message: "Successfully installed collection: " + result.installed_collection,
        });
      }
    } catch (error) {
      console.error("Error installing collection:", error);
      setDownloadActive(false);
      setProgressPercent(null);
      showMessage("Error: " + errorText(error));
    }
  }

  async function confirmRestore() {
    setRestoreConfirmVisible(false);
    showMessage("Restoring original bundle...");
    try {
      const text = await invoke<string>("restore_original", { installDirectory });
      showMessage(text);
      setSelectedCollection(null);
      void saveSelection(null);
    } catch (error) {
      console.error("Error restoring original:", error);
      showMessage("Error: " + errorText(error));
    }
  }

  async function openExternalPage(url: string) {
    try {
      await invoke("open_url", { url });
    } catch (error) {
      console.error("Error opening URL:", error);
    }
  }

  function openUpdateDownload() {
    const url = updateOffer?.download_url;
    // A rejection is left to the page's logger of unhandled rejections.
    if (url) void invoke("open_url", { url });
  }

  function onPreviewError(name: string, event: SyntheticEvent<HTMLImageElement>) {
    console.error(`Failed to load preview for ${name}:`, event);
    event.currentTarget.style.display = "none";
  }

  const stopInside = (event: MouseEvent) => event.stopPropagation();
  const updateOffered = updateOffer !== null && updateOffer.has_update;

  return (
    <div className="app">
      <div className="main-content">
        <div className="left-panel">
          <div className={updateOffered ? "panel-header has-update" : "panel-header"}>
            <div>
              <h1 style={{ display: "flex", alignItems: "baseline", gap: 8, marginBottom: 0 }}>
                Studvane
                {appVersion && (
                  <span
                    style={{ fontSize: 11, fontWeight: "normal", color: "#888", opacity: 0.8, marginLeft: 4 }}
                  >
                    v{appVersion}
                  </span>
                )}
              </h1>
              <p className="title-byline">by tesq</p>
            </div>
            {updateOffered && (
              <div className="title-update-actions">
                <button className="btn btn-update-download" onClick={openUpdateDownload}>
                  Download Update
                </button>
                <span className="text-update-dismiss" onClick={() => setUpdateOffer(null)}>
                  Dismiss
                </span>
              </div>
            )}
          </div>

          <div className="toolbar">
            <div className="toolbar-spacer" />
            <div className="toolbar-right">
              <div className="toolbar-icons">
                <button className="toolbar-icon-button" title="X (Twitter)" onClick={() => openExternalPage(EXTERNAL_PAGES.x)}>
                  <FaXTwitter className="icon-x" />
                </button>
                <button className="toolbar-icon-button" title="Bluesky" onClick={() => openExternalPage(EXTERNAL_PAGES.bluesky)}>
                  <FaBluesky className="icon-bluesky" />
                </button>
                <button className="toolbar-icon-button" title="YouTube" onClick={() => openExternalPage(EXTERNAL_PAGES.youtube)}>
                  <FaYoutube className="icon-youtube" />
                </button>
              </div>
              <div className="toolbar-divider" />
              <button className="toolbar-icon-button" title="Report Bug" onClick={() => openExternalPage(EXTERNAL_PAGES.reportBug)}>
                <FaBug className="icon-bug" />
              </button>
            </div>
          </div>

          <div className="boots-grid">
            {collections.map((collection) => {
              const selected = collection.name === selectedCollection;
              const src = previewImageUrl(collection.preview_path);
              return (
                <div
                  key={collection.name}
                  className={selected ? "boot-card selected" : "boot-card"}
                  onClick={() => selectCollection(collection.name)}
                >
                  <div className="boot-details">
                    <span className="boot-name">{collection.name}</span>
                  </div>
                  <div className="boot-preview">
                    <img
                      src={src || undefined}
                      alt={collection.name}
                      onError={(event) => onPreviewError(collection.name, event)}
                    />
                    {selected && <div className="selection-overlay" />}
                  </div>
                </div>
              );
            })}
          </div>
        </div>
      </div>

      <div className="footer">
        <div className="footer-info" style={{ flexDirection: "column", alignItems: "flex-start" }}>
          <span className="selection-status" style={{ textAlign: "left" }}>
            {selectedCollection !== null ? `Collection "${selectedCollection}" selected` : "No collection selected"}
          </span>
          {gameFolderDisplay && (
            <div style={{ fontSize: 12, fontStyle: "italic", color: "#999", textAlign: "left", marginTop: 0 }}>
              Found FM26 path: {gameFolderDisplay}
            </div>
          )}
        </div>
        <div className="footer-actions">
          <button className="btn btn-warning" onClick={() => setRestoreConfirmVisible(true)}>
            <FaClockRotateLeft size={18} style={{ marginRight: 6 }} />
            Restore Original
          </button>
          <button className="btn btn-primary" onClick={installSelected} disabled={selectedCollection === null}>
            <LuArrowDownToLine size={18} style={{ marginRight: 6 }} />
            Install Collection
          </button>
        </div>
      </div>

      {downloadActive && progressPercent !== null && (
        <div className="download-progress-overlay">
          <div className="download-progress-container">
            <div className="download-progress-header">
              <h3>Downloading Collection...</h3>
            </div>
            <div className="download-progress-bar-container">
              <div className="download-progress-bar" style={{ width: `${progressPercent}%` }} />
            </div>
            <div className="download-progress-text">{progressPercent}%</div>
          </div>
        </div>
      )}

      {restoreConfirmVisible && (
        <div className="message-popup-overlay" onClick={() => setRestoreConfirmVisible(false)}>
          <div className="message-popup" onClick={stopInside}>
            <div className="message-popup-content">
              <p>Are you sure you want to restore the original bundle?</p>
              <p style={{ fontSize: 12, color: "#666", marginTop: 8 }}>
                {"This will replace the current bundle with the original FM26 boot textures from the Restore collection."}
              </p>
              <div className="message-popup-actions">
                <button className="btn btn-warning" onClick={confirmRestore}>
                  Restore
                </button>
                <button className="btn btn-danger" onClick={() => setRestoreConfirmVisible(false)}>
                  Cancel
                </button>
              </div>
            </div>
            <button className="message-popup-close" onClick={() => setRestoreConfirmVisible(false)}>
              ×
            </button>
          </div>
        </div>
      )}

      {messageVisible && (
        <div className="message-popup-overlay" onClick={() => setMessageVisible(false)}>
          <div className="message-popup" onClick={stopInside}>
            <div className="message-popup-content">
              <p>{messageText}</p>
            </div>
            <button className="message-popup-close" onClick={() => setMessageVisible(false)}>
              ×
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

export default App;
