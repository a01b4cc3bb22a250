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
