import { useState } from "react";
import * as api from "./api";
import { CollectionGrid } from "./components/CollectionGrid";
import { Footer } from "./components/Footer";
import { Header } from "./components/Header";
import { MessagePopup, RestoreConfirmation } from "./components/Popup";
import { ProgressOverlay } from "./components/ProgressOverlay";
import { deriveGameFolderDisplay } from "./gameFolder";
import { useDownloadProgress } from "./hooks/useDownloadProgress";
import { useMessage } from "./hooks/useMessage";
import { useStartup } from "./hooks/useStartup";
import { useUpdateCheck } from "./hooks/useUpdateCheck";
import "./App.css";

function App() {
  const [selectedCollection, setSelectedCollection] = useState<string | null>(null);
  const [restoreConfirmVisible, setRestoreConfirmVisible] = useState(false);
  const message = useMessage();
  const update = useUpdateCheck();
  const { appVersion, installDirectory, collections } = useStartup(message.show, setSelectedCollection);
  const progress = useDownloadProgress();

  async function saveSelection(collection: string | null) {
    try {
      await api.saveSelectedCollection(collection);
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
      message.show("Please select a collection first");
      return;
    }
    progress.begin();
    try {
      const result = await api.installCollection(selectedCollection, installDirectory);
      progress.end();
      message.show(result.message);
      if (result.success) await api.logMessage("Successfully installed collection: " + result.installed_collection);
    } catch (error) {
      console.error("Error installing collection:", error);
      progress.end();
      message.show("Error: " + api.errorText(error));
    }
  }

  async function confirmRestore() {
    setRestoreConfirmVisible(false);
    message.show("Restoring original bundle...");
    try {
      message.show(await api.restoreOriginal(installDirectory));
      setSelectedCollection(null);
      void saveSelection(null);
    } catch (error) {
      console.error("Error restoring original:", error);
      message.show("Error: " + api.errorText(error));
    }
  }

  async function openExternalPage(url: string) {
    try {
      await api.openUrl(url);
    } catch (error) {
      console.error("Error opening URL:", error);
    }
  }

  function openUpdateDownload() {
    const url = update.offer?.download_url;
    // A rejection is left to the page's logger of unhandled rejections.
    if (url) void api.openUrl(url);
  }

  return (
    <div className="app">
      <div className="main-content">
        <div className="left-panel">
          <Header
            appVersion={appVersion}
            updateOffer={update.offer}
            onDownloadUpdate={openUpdateDownload}
            onDismissUpdate={update.dismiss}
            onOpenPage={openExternalPage}
          />
          <CollectionGrid collections={collections} selected={selectedCollection} onSelect={selectCollection} />
        </div>
      </div>

      <Footer
        selected={selectedCollection}
        gameFolderDisplay={deriveGameFolderDisplay(installDirectory)}
        onRestore={() => setRestoreConfirmVisible(true)}
        onInstall={installSelected}
      />

      {progress.shown && <ProgressOverlay percent={progress.percent!} />}

      {restoreConfirmVisible && (
        <RestoreConfirmation onConfirm={confirmRestore} onCancel={() => setRestoreConfirmVisible(false)} />
      )}

      {message.visible && <MessagePopup text={message.text} onClose={message.hide} />}
    </div>
  );
}

export default App;
