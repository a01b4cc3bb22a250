import type { MouseEvent, ReactNode } from "react";

const stopInside = (event: MouseEvent) => event.stopPropagation();

// A popup over the window: a click outside it or on its × closes it.
function Popup({ onClose, children }: { onClose: () => void; children: ReactNode }) {
  // Fixed markup: a click beside the box is the mouse's way to the × button, which a keyboard
  // reaches, and the box only keeps its own clicks from the overlay.
  /* eslint-disable jsx-a11y/click-events-have-key-events, jsx-a11y/no-static-element-interactions */
  return (
    <div className="message-popup-overlay" onClick={onClose}>
      <div className="message-popup" onClick={stopInside}>
        <div className="message-popup-content">{children}</div>
        <button className="message-popup-close" onClick={onClose}>
          ×
        </button>
      </div>
    </div>
  );
  /* eslint-enable jsx-a11y/click-events-have-key-events, jsx-a11y/no-static-element-interactions */
}

export function MessagePopup({ text, onClose }: { text: string; onClose: () => void }) {
  return (
    <Popup onClose={onClose}>
      <p>{text}</p>
    </Popup>
  );
}

// Restore Original asks first.
export function RestoreConfirmation({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  return (
    <Popup onClose={onCancel}>
      <p>Are you sure you want to restore the original bundle?</p>
      <p className="popup-note">
        {"This will replace the current bundle with the original FM26 boot textures from the Restore collection."}
      </p>
      <div className="message-popup-actions">
        <button className="btn btn-warning" onClick={onConfirm}>
          Restore
        </button>
        <button className="btn btn-danger" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </Popup>
  );
}
