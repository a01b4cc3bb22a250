// What the page's tests have the program answer.
import type { CollectionInfo, UpdateCheckResult } from "../records";

export const ASSET_FOLDER =
  "/home/u/.local/share/Steam/steamapps/common/Football Manager 26/fm_Data/StreamingAssets/aa/StandaloneWindows64";
export const GAME_FOLDER = "/home/u/.local/share/Steam/steamapps/common/Football Manager 26";

export const COLLECTIONS: CollectionInfo[] = [
  {
    name: "Classic Boots",
    preview_path: "/c/Classic Boots/preview.png",
    bundle_path: "/c/Classic Boots/art-characters-shared-player_assets_all.bundle",
    download_url: null,
  },
  { name: "Neon", preview_path: "", bundle_path: "", download_url: "https://files.example/neon" },
];

export const NO_UPDATE: UpdateCheckResult = {
  has_update: false,
  current_version: "1.5.0",
  latest_version: null,
  download_url: null,
  release_notes: null,
  error: null,
};

export const OFFER: UpdateCheckResult = {
  has_update: true,
  current_version: "1.5.0",
  latest_version: "1.6.0",
  download_url: "https://example.test/releases/1.6.0",
  release_notes: "notes",
  error: null,
};

export const installed = (name: string) => ({
  success: true,
  message: `Successfully installed collection: ${name}`,
  installed_collection: name,
});
