#!/usr/bin/env python3
"""Makes a demo environment in a folder: a home with a fake Steam install whose second library
holds a fake game folder, and a work folder with a sample Collections folder (generated previews,
stand-in bundles, the Restore collection). The program is started in the work folder with HOME
pointed at the home, so nothing else on the machine is read or changed. The work folder's .env
sends the program's web requests (the update check) to a closed port on this machine.

    tools/demo_env.py ROOT      prints the environment's paths as JSON
"""

import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import studvane_art as art  # noqa: E402

BUNDLE = "art-characters-shared-player_assets_all.bundle"
GAME_RELATIVE = pathlib.Path("steamapps", "common", "Football Manager 26", "fm_Data", "StreamingAssets", "aa",
                             "StandaloneWindows64")
DEFAULT_COLLECTIONS = ["Classic Black", "Neon Strike", "Retro Gold", "Ice Blue"]
# Hue, saturation and brightness range of the preview, so that each sample looks like its name;
# other names get evenly spaced hues.
PREVIEW_COLOURS = {
    "Classic Black": (0.0, 0.0, (0.06, 0.28)),
    "Neon Strike": (0.3, 0.95, (0.55, 1.0)),
    "Retro Gold": (0.13, 0.8, (0.45, 0.9)),
    "Ice Blue": (0.54, 0.35, (0.7, 1.0)),
    "Amber Dusk": (0.08, 0.85, (0.35, 0.85)),
    "Cobalt Wave": (0.62, 0.85, (0.3, 0.8)),
}
# Proxy settings that send every request for another host to a closed loopback port; loopback
# itself stays direct (WebKitWebDriver talks to the program there).
OFFLINE_ENVIRONMENT = {name: "http://127.0.0.1:9" for name in
                       ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy")}
OFFLINE_ENVIRONMENT.update({name: "127.0.0.1,localhost,::1" for name in ("no_proxy", "NO_PROXY")})


def library_folders_text(libraries):
    entries = []
    for index, library in enumerate(libraries):
        entries.append('\t"%d"\n\t{\n\t\t"path"\t\t"%s"\n\t\t"label"\t\t""\n\t\t"apps"\n\t\t{\n\t\t}\n\t}\n'
                       % (index, str(library).replace("\\", "\\\\")))
    return '"libraryfolders"\n{\n' + "".join(entries) + "}\n"


def make_environment(root, collections=None, with_game=True, with_previews=True):
    """Creates the environment under root and answers its paths."""
    root = pathlib.Path(root)
    home = root / "home"
    steam = home / ".local" / "share" / "Steam"
    library = root / "SteamLibrary"
    game = library / GAME_RELATIVE
    work = root / "work"
    collections_folder = work / "Collections"
    names = DEFAULT_COLLECTIONS if collections is None else collections

    (steam / "steamapps").mkdir(parents=True, exist_ok=True)
    (steam / "steamapps" / "libraryfolders.vdf").write_text(library_folders_text([steam, library]))
    if with_game:
        game.mkdir(parents=True, exist_ok=True)
        (game / BUNDLE).write_bytes(b"the game's own character art bundle\n")

    collections_folder.mkdir(parents=True, exist_ok=True)
    (work / ".env").write_text("".join("%s=%s\n" % item for item in OFFLINE_ENVIRONMENT.items()))
    for index, name in enumerate(names):
        folder = collections_folder / name
        folder.mkdir(parents=True, exist_ok=True)
        if with_previews:
            hue, saturation, value = PREVIEW_COLOURS.get(name, (index / max(len(names), 1), 0.55, (0.35, 0.85)))
            (folder / "preview.png").write_bytes(art.png_bytes(art.preview_pixels(240, 135, hue, saturation, value)))
        (folder / BUNDLE).write_bytes(("stand-in bundle of the collection %s\n" % name).encode())
    restore = collections_folder / "Restore"
    restore.mkdir(exist_ok=True)
    (restore / BUNDLE).write_bytes(b"the game's own character art bundle\n")

    return {
        "root": str(root),
        "home": str(home),
        "steam": str(steam),
        "library": str(library),
        "game": str(game),
        "work": str(work),
        "collections": str(collections_folder),
    }


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: demo_env.py ROOT")
    print(json.dumps(make_environment(sys.argv[1]), indent=2))
