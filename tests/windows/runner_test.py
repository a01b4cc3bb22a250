#!/usr/bin/env python3
"""The headless runner's Windows behaviours, run under Wine in a prefix of the test's own.

    runner_test.py INVOKE_EXE EXPLORER_STAND_IN_EXE

Each case starts `wine studvane-invoke.exe COMMAND ARGS` from a folder on the Wine drive and reads
its answer (`ok VALUE` or `error "TEXT"`, the last line of standard error). Downloads and the update
check reach HTTP servers on 127.0.0.1 that the test runs in threads of its own.
"""

import base64
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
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
        # Wine's HTTP stack and libcurl both read proxy variables; the loopback servers must be reached directly.
        self.env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        self.env.update(WINEPREFIX=self.path, WINEDEBUG="-all")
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

    def invoke(self, command, args=None, cwd=None, exe=None, settings=None):
        return self.invoke_with_events(command, args, cwd, exe, settings)[:3]

    def invoke_with_events(self, command, args=None, cwd=None, exe=None, settings=None):
        """Also the events the runner printed before its answer, as (name, payload text) pairs."""
        argv = ["wine", exe or INVOKE] + (["--settings", settings] if settings else []) + [command]
        argv += [json.dumps(args)] if args is not None else []
        run = subprocess.run(argv, env=self.env, cwd=cwd or self.drive_c, capture_output=True, timeout=300)
        err = run.stderr.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()
        last = err[-1] if err else ""
        out = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        events = [tuple(line.split(" ", 2)[1:]) for line in err[:-1] if line.startswith("event ")]
        if last.startswith("ok "):
            return True, json.loads(last[3:]), out, events
        if last.startswith("error "):
            return False, json.loads(last[6:]), out, events
        raise AssertionError(f"no answer from {command}: exit {run.returncode}, stderr {err}")


PREFIX = None


def windows_path(host_path):
    """The C: path of a place inside the prefix's drive."""
    return "C:\\" + os.path.relpath(host_path, PREFIX.drive_c).replace("/", "\\")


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
        self.install_directory = windows_path(self.game)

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


class Loopback:
    """An HTTP server on 127.0.0.1 in a thread of the test; ROUTES maps a path to (status, type, body)
    or to a function that answers the request itself."""

    def __init__(self, routes):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                route = routes.get(self.path)
                if callable(route):
                    return route(self)
                status, kind, body = route or (404, "text/plain", b"not here")
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.authority = "127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://" + self.authority + path

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def closed_port_url(path):
    """A loopback address nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d%s" % (s.getsockname()[1], path)


def encipher_link(link, key):
    data = link.encode()
    return base64.b64encode(bytes(b ^ key.encode()[i % len(key)] for i, b in enumerate(data))).decode()


class WorkFolder(unittest.TestCase):
    """A folder on the Wine drive for the runner to start in, with its settings file."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="runner-net-", dir=PREFIX.drive_c)
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.close()
        shutil.rmtree(self.top, ignore_errors=True)

    def serve(self, routes):
        server = Loopback(routes)
        self.servers.append(server)
        return server

    def settings(self, members):
        path = os.path.join(self.top, "settings.json")
        with open(path, "w") as f:
            json.dump(members, f)
        return windows_path(path)


class LinkedDownload(WorkFolder):
    """A collection with a link is fetched from the file host's share page, then installed."""

    NEW = b"N" * 1_200_000  # a download must be at least 1 MB
    OLD = b"game bundle"

    def setUp(self):
        super().setUp()
        self.game = make_dirs(os.path.join(self.top, "Game"))
        make_dirs(os.path.join(self.top, "Collections", "Linked"))
        with open(os.path.join(self.game, BUNDLE), "wb") as f:
            f.write(self.OLD)

        def cut(request):
            request.send_response(200)
            request.send_header("Content-Length", str(len(self.NEW)))
            request.end_headers()
            request.wfile.write(self.NEW[:300_000])
            request.wfile.flush()
            request.close_connection = True

        self.files = self.serve(
            {"/bundle": (200, "application/octet-stream", self.NEW), "/cut": cut}
        )
        page = '<html><title>boot.bundle</title><a class="input popsok" aria-label="Download file" href="%s" '
        page += 'id="downloadButton">Download (1 MB)</a></html>'
        self.share = self.serve(
            {"/file/abc123/boot.bundle/file": (200, "text/html; charset=utf-8", (page % self.files.url("/bundle")).encode())}
        )

    def install(self, link):
        settings = self.settings(
            {
                "file_host_domain": self.share.authority,
                "file_host_download_host": self.files.authority,
                "link_key": "loopback key",
                "download_links": [["Linked", encipher_link(link, "loopback key")]],
            }
        )
        args = {"collectionName": "Linked", "installDirectory": windows_path(self.game)}
        return PREFIX.invoke_with_events("install_collection", args, cwd=self.top, settings=settings)

    def game_file(self, suffix=""):
        with open(os.path.join(self.game, BUNDLE + suffix), "rb") as f:
            return f.read()

    def test_the_share_page_leads_to_the_bundle(self):
        link = self.share.url("/file/abc123/boot.bundle/file")
        ok, answer, out, events = self.install(link)
        self.assertTrue(ok, answer)
        self.assertEqual(
            answer,
            {
                "success": True,
                "message": "Successfully downloaded and installed collection: Linked",
                "installed_collection": "Linked",
            },
        )
        self.assertTrue(self.game_file() == self.NEW, "%d bytes" % len(self.game_file()))
        self.assertEqual(self.game_file(".backup"), self.OLD)
        self.assertTrue(out.startswith("Downloading bundle from: %s\n" % link), out)
        self.assertIn("[MediaFire] Found URL via aria-label method: %s\n" % self.files.url("/bundle"), out)
        self.assertTrue(out.endswith("Downloaded file size: 1200000 bytes (1.20 MB)\n"), out)
        self.assertEqual({name for name, _ in events}, {"download-progress"})
        self.assertEqual(json.loads(events[0][1]), {"progress": 0, "status": "starting", "total": 1200000})
        self.assertEqual(
            json.loads(events[-1][1]),
            {"downloaded": 1200000, "progress": 100, "status": "completed", "total": 1200000},
        )

    def test_a_failed_download_leaves_the_game_bundle(self):
        cases = [
            ("status", self.files.url("/missing"), "Download failed with status: 404 Not Found"),
            ("body cut short", self.files.url("/cut"), "Error reading download stream: "),
            ("nothing listening", closed_port_url("/bundle"), "Error downloading bundle: "),
        ]
        for name, link, error in cases:
            with self.subTest(name):
                ok, answer, _, _ = self.install(link)
                self.assertFalse(ok, answer)
                if error.endswith(": "):
                    self.assertTrue(answer.startswith(error) and len(answer) > len(error), answer)
                else:
                    self.assertEqual(answer, error)
                self.assertEqual(self.game_file(), self.OLD)
                self.assertEqual(self.game_file(".backup"), self.OLD)


UPDATE_PAGE = "/studvane/7c1e4a9b2d5f48e0a3b6c9d2e5f8a1b4"
CHECKING = "[Update] Checking for updates. Current version: 1.5.0"


class UpdateCheck(WorkFolder):
    """check_for_updates reads the published version from the page's textarea."""

    def check(self, page_url):
        settings = self.settings({"update_page_url": page_url})
        return PREFIX.invoke("check_for_updates", settings=settings, cwd=self.top)

    def test_newer_and_equal_published_versions(self):
        no_update = {
            "has_update": False,
            "current_version": "1.5.0",
            "latest_version": None,
            "download_url": None,
            "release_notes": None,
            "error": None,
        }
        newer = dict(
            no_update,
            has_update=True,
            latest_version="1.6.0",
            download_url="https://example.test/studvane-1.6.0.zip",
            release_notes="Notes for 1.6.0",
        )
        for published, comparison, record in [
            ("1.6.0", "comparison=1, has_update=true", newer),
            ("1.5.0", "comparison=0, has_update=false", no_update),
        ]:
            with self.subTest(published):
                info = json.dumps(
                    {
                        "latest_version": published,
                        "download_url": "https://example.test/studvane-%s.zip" % published,
                        "release_notes": "Notes for " + published,
                        "published_date": "2025-06-01",
                    }
                )
                page = '<html><body><textarea name="gist[content]" readonly>\n%s\n</textarea></body></html>' % info
                server = self.serve({UPDATE_PAGE: (200, "text/html; charset=utf-8", page.encode())})
                ok, answer, out = self.check(server.url(UPDATE_PAGE))
                self.assertTrue(ok, answer)
                self.assertEqual(answer, record)
                lines = out.splitlines()
                self.assertEqual(lines[0], CHECKING, out)
                self.assertIn("[Update] Successfully parsed JSON from textarea", lines, out)
                self.assertEqual(lines[-1], "[Update] Version comparison: current=1.5.0, latest=%s, %s" % (published, comparison))

    def test_an_unreachable_page_is_named_in_the_record(self):
        ok, answer, out = self.check(closed_port_url(UPDATE_PAGE))
        self.assertTrue(ok, answer)
        self.assertEqual((answer["has_update"], answer["current_version"], answer["latest_version"]), (False, "1.5.0", None))
        prefix = "Failed to fetch Gist page: "
        self.assertTrue(answer["error"].startswith(prefix) and len(answer["error"]) > len(prefix), answer["error"])
        self.assertEqual(out.splitlines(), [CHECKING])


if __name__ == "__main__":
    INVOKE, STAND_IN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    PREFIX = Prefix()
    try:
        result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    finally:
        PREFIX.close()
    sys.exit(0 if result.wasSuccessful() else 1)
