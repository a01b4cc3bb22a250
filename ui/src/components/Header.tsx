import { FaBluesky, FaBug, FaXTwitter, FaYoutube } from "react-icons/fa6";
import type { UpdateCheckResult } from "../records";

// The outside pages of the toolbar.
export const EXTERNAL_PAGES = {
  x: "https://x.com/tesq?ref=studvane",
  bluesky: "https://bsky.app/profile/tesq.bsky.social?ref=studvane",
  youtube: "https://www.youtube.com/@tesq?ref=studvane",
  reportBug: "https://github.com/studvane/studvane/issues",
} as const;

interface HeaderProps {
  appVersion: string;
  updateOffer: UpdateCheckResult | null;
  onDownloadUpdate: () => void;
  onDismissUpdate: () => void;
  onOpenPage: (url: string) => void;
}

// The title with the version and an offered update, and the toolbar of outside pages.
export function Header({ appVersion, updateOffer, onDownloadUpdate, onDismissUpdate, onOpenPage }: HeaderProps) {
  return (
    <>
      <div className={updateOffer ? "panel-header has-update" : "panel-header"}>
        <div>
          <h1 className="title-heading">
            Studvane
            {appVersion && <span className="title-version">v{appVersion}</span>}
          </h1>
          <p className="title-byline">by tesq</p>
        </div>
        {updateOffer && (
          <div className="title-update-actions">
            <button className="btn btn-update-download" onClick={onDownloadUpdate}>
              Download Update
            </button>
            {/* Dismiss is a plain span in the banner's fixed markup, styled as a link. */}
            {/* eslint-disable-next-line jsx-a11y/click-events-have-key-events, jsx-a11y/no-static-element-interactions */}
            <span className="text-update-dismiss" onClick={onDismissUpdate}>
              Dismiss
            </span>
          </div>
        )}
      </div>

      <div className="toolbar">
        <div className="toolbar-spacer" />
        <div className="toolbar-right">
          <div className="toolbar-icons">
            <button className="toolbar-icon-button" title="X (Twitter)" onClick={() => onOpenPage(EXTERNAL_PAGES.x)}>
              <FaXTwitter className="icon-x" />
            </button>
            <button className="toolbar-icon-button" title="Bluesky" onClick={() => onOpenPage(EXTERNAL_PAGES.bluesky)}>
              <FaBluesky className="icon-bluesky" />
            </button>
            <button className="toolbar-icon-button" title="YouTube" onClick={() => onOpenPage(EXTERNAL_PAGES.youtube)}>
              <FaYoutube className="icon-youtube" />
            </button>
          </div>
          <div className="toolbar-divider" />
          <button className="toolbar-icon-button" title="Report Bug" onClick={() => onOpenPage(EXTERNAL_PAGES.reportBug)}>
            <FaBug className="icon-bug" />
          </button>
        </div>
      </div>
    </>
  );
}
