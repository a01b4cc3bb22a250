import { describe, expect, it } from "vitest";
import { deriveGameFolderDisplay } from "./gameFolder";
import { ASSET_FOLDER, GAME_FOLDER } from "./test/fixtures";

describe("deriveGameFolderDisplay", () => {
  it.each([
    [
      "D:\\Steam\\steamapps\\common\\Football Manager 26\\fm_Data\\StreamingAssets\\aa\\StandaloneWindows64",
      "D:\\Steam\\steamapps\\common\\Football Manager 26",
    ],
    [
      "D:\\Games\\football manager 26\\FM_DATA\\StreamingAssets\\aa\\StandaloneWindows64",
      "D:\\Games\\football manager 26",
    ],
    [ASSET_FOLDER, GAME_FOLDER],
    ["/games/FM/StreamingAssets/aa/standalonewindows64/x", "/games/FM/StreamingAssets/aa"],
    ["/games/FM/StreamingAssets/aa", "/games/FM/StreamingAssets/aa"],
    ["/games/Fm26/FM_DATA/StandaloneWindows64", "/games/Fm26"],
    ["", ""],
    // The cut keeps the last root folder; one at the very start does not count.
    ["/a/Football Manager 26/b/Football Manager 26/fm_Data", "/a/Football Manager 26/b/Football Manager 26"],
    ["\\Football Manager 26\\x", "\\Football Manager 26\\x"],
    ["/x/Football Manager 26 Demo/y", "/x/Football Manager 26"],
    ["/x/fm_Data/y/Football Manager 26", "/x"],
  ])("%s → %s", (folder, shown) => {
    expect(deriveGameFolderDisplay(folder)).toBe(shown);
  });
});
