// The records the program's commands answer with, as the core writes them.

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

// The payload of a `download-progress` event.
export interface DownloadProgress {
  progress: number;
  status: string;
}
