"""The real window with files that a collection pack could bring along: a .env beside the
Collections folder, and previews that are not regular files."""

import os
import pathlib
import time
import unittest

from fixture import FETCH, StudvaneWindow


def children(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            status = (entry / "status").read_text()
        except OSError:
            continue
        fields = dict(line.split(":\t", 1) for line in status.splitlines() if ":\t" in line)
        if fields.get("PPid", "").strip() == str(pid):
            found.append((int(entry.name), fields.get("Name", "").strip()))
    return found


def environment(pid):
    raw = pathlib.Path("/proc/%d/environ" % pid).read_bytes()
    return dict(item.split(b"=", 1) for item in raw.split(b"\0") if b"=" in item)


def resident_kib(pid):
    for line in pathlib.Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


class DotenvTest(unittest.TestCase):
    """Only the proxy settings of .env reach the program: the environment of its web processes shows
    what it took."""

    def test_only_proxy_variables_are_taken_and_the_others_are_named(self):
        def add_variables(paths):
            with open(os.path.join(paths["work"], ".env"), "a") as env:
                env.write("STUDVANE_E2E_MARKER=taken\nGTK3_MODULES=studvane-e2e-absent-module\n")

        with StudvaneWindow(collections=["One"], prepare=add_variables, proxies_in_environment=False) as app:
            pid = app.x_window("Studvane")["pid"]
            # The demo's proxy settings still keep every request on this machine.
            result = app.session.invoke("check_for_updates")
            self.assertIn("127.0.0.1", result["error"])
            helpers = [(child, name) for child, name in children(pid) if name.startswith("WebKit")]
            self.assertTrue(helpers, children(pid))
            for child, name in helpers:
                with self.subTest(process=name):
                    env = environment(child)
                    self.assertEqual(env.get(b"http_proxy"), b"http://127.0.0.1:9")
                    self.assertEqual(env.get(b"NO_PROXY"), b"127.0.0.1,localhost,::1")
                    self.assertIsNone(env.get(b"STUDVANE_E2E_MARKER"))
                    self.assertIsNone(env.get(b"GTK3_MODULES"))
            output = app.output()
            line = "Ignored .env variables (only proxy settings are taken): STUDVANE_E2E_MARKER, GTK3_MODULES\n"
            self.assertEqual(output.count(line), 1, output)
            self.assertNotIn("studvane-e2e-absent-module", output)


class OddPreviewTest(unittest.TestCase):
    """A preview that is a link to a device or a FIFO: start-up finishes, the window keeps
    answering, and neither is shown or served."""

    @classmethod
    def setUpClass(cls):
        def odd_previews(paths):
            collections = pathlib.Path(paths["collections"])
            (collections / "Zero" / "preview.png").unlink()
            (collections / "Zero" / "preview.png").symlink_to("/dev/zero")
            (collections / "Fifo" / "preview.png").unlink()
            os.mkfifo(collections / "Fifo" / "preview.png")

        cls.app = StudvaneWindow(collections=["Fifo", "Plain", "Zero"], prepare=odd_previews)
        cls.app.__enter__()
        cls.session = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def asset(self, path):
        return "asset://localhost/" + self.session.execute("return encodeURIComponent(arguments[0])", path)

    def test_listing_and_page_show_no_preview_for_them(self):
        listing = {c["name"]: c["preview_path"] for c in self.session.invoke("get_available_collections")}
        plain = os.path.join(self.app.paths["collections"], "Plain", "preview.png")
        self.assertEqual(listing, {"Fifo": "", "Plain": plain, "Zero": ""})
        self.session.wait_for("return document.querySelectorAll('.boot-preview img').length === 3")
        images = self.session.execute(
            "return Object.fromEntries([...document.querySelectorAll('.boot-preview img')]"
            ".map((i) => [i.alt, [i.getAttribute('src'), i.complete, i.naturalWidth]]))")
        self.assertEqual(images["Fifo"][0], None)
        self.assertEqual(images["Zero"][0], None)
        self.assertEqual(images["Plain"][0], self.asset(plain))
        self.session.wait_for("return [...document.querySelectorAll('.boot-preview img')]"
                              ".find((i) => i.alt === 'Plain').naturalWidth === 240")

    def test_the_asset_scheme_answers_them_as_missing_without_stalling(self):
        collections = self.app.paths["collections"]
        self.session.set_script_timeout(10)
        try:
            for name in ("Zero", "Fifo"):
                with self.subTest(name=name):
                    started = time.monotonic()
                    answer = self.session.execute_async(FETCH, self.asset(os.path.join(collections, name, "preview.png")))
                    self.assertEqual((answer.get("status"), answer.get("body")), (404, "Not Found"), answer)
                    self.assertLess(time.monotonic() - started, 5)
            # /dev/zero itself, and a folder, are no regular files either.
            for path in ("/dev/zero", collections):
                with self.subTest(path=path):
                    self.assertEqual(self.session.execute_async(FETCH, self.asset(path))["status"], 404)
        finally:
            self.session.set_script_timeout(30)
        self.assertEqual(self.session.invoke("get_current_version"), "1.5.0")
        pid = self.app.x_window("Studvane")["pid"]
        for child, name in children(pid):
            with self.subTest(process=name):
                self.assertLess(resident_kib(child), 1024 * 1024)


if __name__ == "__main__":
    unittest.main()
