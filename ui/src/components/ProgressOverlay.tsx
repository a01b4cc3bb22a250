// The download's progress over the whole window.
export function ProgressOverlay({ percent }: { percent: number }) {
  return (
    <div className="download-progress-overlay">
      <div className="download-progress-container">
        <div className="download-progress-header">
          <h3>Downloading Collection...</h3>
        </div>
        <div className="download-progress-bar-container">
          <div className="download-progress-bar" style={{ width: `${percent}%` }} />
        </div>
        <div className="download-progress-text">{percent}%</div>
      </div>
    </div>
  );
}
