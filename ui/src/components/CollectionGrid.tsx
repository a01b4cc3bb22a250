import type { SyntheticEvent } from "react";
import { previewImageUrl } from "../api";
import type { CollectionInfo } from "../records";

interface CollectionGridProps {
  collections: CollectionInfo[];
  selected: string | null;
  onSelect: (name: string) => void;
}

function onPreviewError(name: string, event: SyntheticEvent<HTMLImageElement>) {
  console.error(`Failed to load preview for ${name}:`, event);
  event.currentTarget.style.display = "none";
}

// One card per collection, in the order the program lists them; a click selects or deselects.
export function CollectionGrid({ collections, selected, onSelect }: CollectionGridProps) {
  return (
    <div className="boots-grid">
      {collections.map((collection) => {
        const isSelected = collection.name === selected;
        const src = previewImageUrl(collection.preview_path);
        return (
          // A card is a plain div in the grid's fixed markup, chosen by a click.
          // eslint-disable-next-line jsx-a11y/click-events-have-key-events, jsx-a11y/no-static-element-interactions
          <div
            key={collection.name}
            className={isSelected ? "boot-card selected" : "boot-card"}
            onClick={() => onSelect(collection.name)}
          >
            <div className="boot-details">
              <span className="boot-name">{collection.name}</span>
            </div>
            <div className="boot-preview">
              <img src={src || undefined} alt={collection.name} onError={(event) => onPreviewError(collection.name, event)} />
              {isSelected && <div className="selection-overlay" />}
            </div>
          </div>
        );
      })}
    </div>
  );
}
