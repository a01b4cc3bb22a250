import { FaClockRotateLeft } from "react-icons/fa6";
import { LuArrowDownToLine } from "react-icons/lu";

interface FooterProps {
  selected: string | null;
  gameFolderDisplay: string;
  onRestore: () => void;
  onInstall: () => void;
}

// The selection, the game folder found, and the two actions.
export function Footer({ selected, gameFolderDisplay, onRestore, onInstall }: FooterProps) {
  return (
    <div className="footer">
      <div className="footer-info">
        <span className="selection-status">
          {selected !== null ? `Collection "${selected}" selected` : "No collection selected"}
        </span>
        {gameFolderDisplay && <div className="game-folder-path">Found FM26 path: {gameFolderDisplay}</div>}
      </div>
      <div className="footer-actions">
        <button className="btn btn-warning" onClick={onRestore}>
          <FaClockRotateLeft size={18} className="btn-icon" />
          Restore Original
        </button>
        <button className="btn btn-primary" onClick={onInstall} disabled={selected === null}>
          <LuArrowDownToLine size={18} className="btn-icon" />
          Install Collection
        </button>
      </div>
    </div>
  );
}
