#!/usr/bin/env python3
"""The headless runner's Windows behaviours, run under Wine in a prefix of the test's own.

    runner_test.py INVOKE_EXE EXPLORER_STAND_IN_EXE

Each case starts `wine studvane-invoke.exe COMMAND ARGS` from a folder on the Wine drive and reads
its answer (`ok VALUE` or `error "TEXT"`, the last line of standard error).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

INVOKE = None
STAND_IN = None
BUNDLE = "art-characters-shared-player_assets_all.bundle"
GAME = ["steamapps", "common", "Football Manager 26", "fm_Data", "StreamingAssets", "aa", "StandaloneWindows64"]
FIXED = [
    "C:\\Program Files (x86)\\Steam\\" + "\\".join(GAME),
    "C:\\Program Files\\Steam\\" + "\\".join(GAME),
]


class Prefix:
    """A Wine prefix made for the run and removed after it."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="studvane-runner-wine-")
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all")
        subprocess.run(["wineboot", "--init"], env=self.env, check=True, capture_output=True, timeout=300)
        self.drive_c = os.path.join(self.path, "drive_c")

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        shutil.rmtree(self.path, ignore_errors=True)

    def host_path(self, windows_path):
        """Where a C: path of the prefix lies on this machine."""
        assert windows_path[:3].upper() == "C:\\", windows_path
        return os.path.join(self.drive_c, *windows_path[3:].split("\\"))

    def reg(self, *args):
        subprocess.run(["wine", "reg", *args], env=self.env, check=True, capture_output=True, timeout=120)

    def invoke(self, command, args=None, cwd=None, exe=None):
        argv = ["wine", exe or INVOKE, command] + ([json.dumps(args)] if args is not None else [])
        run = subprocess.run(argv, env=self.env, cwd=cwd or self.drive_c, capture_output=True, timeout=300)
        err = run.stderr.decode("utf-8", "replace").splitlines()
        last = err[-1] if err else ""
        out = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        if last.startswith("ok "):
            return True, json.loads(last[3:]), out
        if last.startswith("error "):
            return False, json.loads(last[6:]), out
        raise AssertionError(f"no answer from {command}: exit {run.returncode}, stderr {err}")


PREFIX = None


def make_dirs(path):
    os.makedirs(path, exist_ok=True)
    return path


class Steam(unittest.TestCase):
    """Steam's folder through the registry, both views, then the fixed folders."""

    def setUp(self):
        self.keys = []

    def tearDown(self):
        for key, view in self.keys:
            subprocess.run(["wine", "reg", "delete", key, "/f", *view], env=PREFIX.env, capture_output=True)
        for fixed in ["C:\\Program Files (x86)\\Steam", "C:\\Program Files\\Steam", "C:\\Games"]:
            shutil.rmtree(os.path.join(PREFIX.host_path(fixed), "steamapps"), ignore_errors=True)

    def install_path(self, value, kind="REG_SZ", view=()):
        key = "HKLM\\SOFTWARE\\Valve\\Steam"
        PREFIX.reg("add", key, "/v", "InstallPath", "/t", kind, "/d", value, "/f", *view)
        self.keys.append((key, list(view)))

    def steam_folder(self, windows_path, with_game=True):
        host = make_dirs(PREFIX.host_path(windows_path))
        make_dirs(os.path.join(host, "steamapps"))
        with open(os.path.join(host, "steamapps", "libraryfolders.vdf"), "w") as f:
            f.write('"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n}\n' % windows_path.replace("\\", "\\\\"))
        if with_game:
            make_dirs(os.path.join(host, *GAME))
        return windows_path + "\\" + "\\".join(GAME)

    def test_no_steam_entry_falls_back_to_the_first_fixed_folder(self):
        ok, answer, out = PREFIX.invoke("get_default_install_directory")
        self.assertTrue(ok)
        self.assertEqual(answer, FIXED[0])
        self.assertIn("[Path Detection] Steam install path not found in registry, using fallback", out)
        ok, record, _ = PREFIX.invoke("get_steam_debug_info")
        self.assertEqual(record["method_used"], "fallback")
        self.assertIsNone(record["fm26_found_path"])

    def test_only_the_second_fixed_folder_present(self):
        make_dirs(PREFIX.host_path(FIXED[1]))
        try:
            self.assertEqual(PREFIX.invoke("get_default_install_directory")[1], FIXED[1])
            self.assertEqual(PREFIX.invoke("get_steam_debug_info")[1]["fm26_found_path"], FIXED[1])
        finally:
            shutil.rmtree(PREFIX.host_path("C:\\Program Files\\Steam\\steamapps"), ignore_errors=True)

    def test_the_32_bit_key_is_read_through_wow6432node(self):
        game = self.steam_folder("C:\\Games\\Steam32")
        self.install_path("C:\\Games\\Steam32", view=("/reg:32",))
        ok, answer, out = PREFIX.invoke("get_default_install_directory")
        self.assertEqual(answer, game, out)
        self.assertIn('[Path Detection] Found Steam install path: "C:\\\\Games\\\\Steam32"', out)

    def test_the_plain_key_serves_when_the_wow_key_names_a_folder_gone(self):
        self.install_path("C:\\Games\\Gone", view=("/reg:32",))
        game = self.steam_folder("C:\\Games\\Steam64")
        self.install_path("C:\\Games\\Steam64", view=("/reg:64",))
        self.assertEqual(PREFIX.invoke("get_default_install_directory")[1], game)

    def test_a_number_or_an_unexpanded_reference_names_no_folder(self):
        self.install_path("1", kind="REG_DWORD", view=("/reg:32",))
        self.steam_folder("C:\\Games\\Steam64")
        self.install_path("%SystemDrive%\\Games\\Steam64", kind="REG_EXPAND_SZ", view=("/reg:64",))
        ok, answer, out = PREFIX.invoke("get_default_install_directory")
        self.assertEqual(answer, FIXED[0], out)
        self.assertIn("not found in registry", out)


class Settings(unittest.TestCase):
    """The selection lives in the roaming application data, under Studwardrobe."""

    def test_saved_selection_is_in_roaming_app_data(self):
        ok, _, _ = PREFIX.invoke("save_selected_collection", {"collection": "Boots \u2713"})
        self.assertTrue(ok)
        users = os.path.join(PREFIX.drive_c, "users")
        found = [
            os.path.join(users, user, "AppData", "Roaming", "Studwardrobe", "selected_collection.txt")
            for user in os.listdir(users)
        ]
        found = [f for f in found if os.path.exists(f)]
        self.assertEqual(len(found), 1, found)
        with open(found[0], "rb") as f:
            self.assertEqual(f.read(), "Boots \u2713".encode())
        self.assertEqual(PREFIX.invoke("load_selected_collection")[1], "Boots \u2713")


class Bundles(unittest.TestCase):
    """Install, restore and remove on the Wine drive, from a folder holding Collections."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="runner-", dir=PREFIX.drive_c)
        self.game = make_dirs(os.path.join(self.top, "Game \u00e9"))
        for name, content in [("Boots", b"boots bundle"), ("Restore", b"original bundle")]:
            make_dirs(os.path.join(self.top, "Collections", name))
            with open(os.path.join(self.top, "Collections", name, BUNDLE), "wb") as f:
                f.write(content)
        with open(os.path.join(self.game, BUNDLE), "wb") as f:
            f.write(b"game bundle")
        self.install_directory = "C:\\" + os.path.relpath(self.game, PREFIX.drive_c).replace("/", "\\")

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def bundle(self, suffix=""):
        with open(os.path.join(self.game, BUNDLE + suffix), "rb") as f:
            return f.read()

    def test_install_restore_and_remove(self):
        ok, answer, out = PREFIX.invoke(
            "install_collection", {"collectionName": "Boots", "installDirectory": self.install_directory}, cwd=self.top
        )
        self.assertTrue(ok, answer)
        self.assertTrue(answer["success"], answer)
        self.assertEqual(self.bundle(), b"boots bundle")
        self.assertEqual(self.bundle(".backup"), b"game bundle")

        ok, answer, _ = PREFIX.invoke("restore_original", {"installDirectory": self.install_directory}, cwd=self.top)
        self.assertTrue(ok, answer)
        self.assertEqual(self.bundle(), b"original bundle")

        # The restore's backup goes back first, then the bundle itself, then nothing is left.
        remove = ("remove_installed_collection", {"installDirectory": self.install_directory})
        self.assertEqual(PREFIX.invoke(*remove, cwd=self.top)[:2], (True, "Successfully restored original bundle"))
        self.assertEqual(self.bundle(), b"boots bundle")
        self.assertEqual(PREFIX.invoke(*remove, cwd=self.top)[:2], (True, "Successfully removed installed bundle"))
        self.assertFalse(os.path.exists(os.path.join(self.game, BUNDLE)))
        self.assertEqual(PREFIX.invoke(*remove, cwd=self.top)[:2], (True, "No bundle file found to remove"))


class Explorer(unittest.TestCase):
    """open_directory starts `explorer`, the stand-in beside the runner, with the path whole."""

    def test_the_path_arrives_as_one_argument(self):
        folder = tempfile.mkdtemp(prefix="runner-explorer-", dir=PREFIX.drive_c)
        try:
            shutil.copy(INVOKE, os.path.join(folder, "studvane-invoke.exe"))
            shutil.copy(STAND_IN, os.path.join(folder, "explorer.exe"))
            log = os.path.join(folder, "arguments")
            PREFIX.env["STUDVANE_STAND_IN_LOG"] = "Z:" + log.replace("/", "\\")
            path = 'C:\\Program Files\\Steam "x" & ^%PATH%\\'
            ok, answer, _ = PREFIX.invoke(
                "open_directory", {"path": path}, exe=os.path.join(folder, "studvane-invoke.exe")
            )
            self.assertEqual((ok, answer), (True, None))
            deadline = time.time() + 30
            while not os.path.exists(log) and time.time() < deadline:
                time.sleep(0.05)
            with open(log, "rb") as f:
                pieces = f.read().decode().split("\0")
            self.assertEqual(pieces[1:-1], [path], "command line " + pieces[0])
        finally:
            PREFIX.env.pop("STUDVANE_STAND_IN_LOG", None)
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    INVOKE, STAND_IN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    PREFIX = Prefix()
    try:
        result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    finally:
        PREFIX.close()
    sys.exit(0 if result.wasSuccessful() else 1)
