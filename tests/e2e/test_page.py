"""The page in the real window: the grid with its previews, selecting and the remembered selection,
installing and restoring with their files, the error popup, the progress overlay and the two page
widths, driven through WebKitWebDriver under Xvfb."""

import http.server
import os
import pathlib
import shutil
import threading
import time
import unittest

from fixture import StudvaneWindow

BUNDLE = "art-characters-shared-player_assets_all.bundle"
GAME_OWN = b"the game's own character art bundle\n"
NAMES = ["Amber Dusk", "Cobalt Wave", "Retro Gold"]

# The message popup is the overlay without action buttons (the restore confirmation has them).
MESSAGE = """
const popups = [...document.querySelectorAll('.message-popup-overlay')]
  .filter((o) => !o.querySelector('.message-popup-actions'));
return popups.length ? popups[0].querySelector('.message-popup-content p').textContent : null;
"""

STATE = """
const text = (css) => { const e = document.querySelector(css); return e ? e.textContent : null; };
return {
  cards: [...document.querySelectorAll('.boots-grid > .boot-card')].map((c) => c.querySelector('.boot-name').textContent),
  selected: [...document.querySelectorAll('.boot-card.selected .boot-name')].map((e) => e.textContent),
  status: text('.selection-status'),
  folder: text('.footer-info > div'),
  version: text('.panel-header h1 span'),
  header: document.querySelector('.panel-header').className,
  overlay: !!document.querySelector('.download-progress-overlay'),
  confirmation: !!document.querySelector('.message-popup-actions'),
  installEnabled: [...document.querySelectorAll('.footer-actions button')]
    .find((b) => b.textContent === 'Install Collection').disabled === false,
};
"""


def eventually(check, timeout=10):
    """Polls check until it holds or the time is up; answers its last value."""
    deadline = time.monotonic() + timeout
    while not check() and time.monotonic() < deadline:
        time.sleep(0.1)
    return check()


class RefusingProxy(http.server.BaseHTTPRequestHandler):
    """Stands in for every outside address: records each tunnel asked for and refuses it."""

    asked = []

    def do_CONNECT(self):
        RefusingProxy.asked.append(self.path)
        self.send_error(403)

    do_GET = do_CONNECT

    def log_message(self, *args):
        pass


def start_proxy():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RefusingProxy)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def proxy_env(server):
    address = "http://127.0.0.1:%d" % server.server_address[1]
    # The driver reaches the program on loopback, which must not go through the proxy.
    loopback = "127.0.0.1,localhost,::1"
    return {"https_proxy": address, "HTTPS_PROXY": address, "http_proxy": address, "HTTP_PROXY": address,
            "no_proxy": loopback, "NO_PROXY": loopback}


class PageCase(unittest.TestCase):
    collections = NAMES

    @classmethod
    def setUpClass(cls):
        cls.proxy = start_proxy()
        cls.app = StudvaneWindow(collections=cls.collections, extra_env=proxy_env(cls.proxy))
        cls.app.__enter__()
        cls.session = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.proxy.shutdown()

    def state(self):
        return self.app.session.execute(STATE)

    def message(self):
        return self.app.session.execute(MESSAGE)

    def wait_loaded(self, count=None):
        count = len(self.collections) if count is None else count
        self.app.session.wait_for("return document.querySelectorAll('.boot-card').length === %d && "
                                  "document.querySelector('.panel-header h1 span') !== null" % count)
        time.sleep(0.3)

    def wait_message(self, text, timeout=20):
        self.app.session.wait_for("return (function(){%s})() === arguments[0]" % MESSAGE, timeout, 0.1, text)

    def click(self, css, text=None):
        """Clicks the first element matching css, or the one whose text content is text."""
        session = self.app.session
        index = session.execute(
            "const all = [...document.querySelectorAll(arguments[0])];"
            "return arguments[1] === null ? (all.length ? 0 : -1)"
            " : all.findIndex((e) => e.textContent.trim() === arguments[1]);", css, text)
        if index < 0:
            raise AssertionError("no %s reading %r" % (css, text))
        session.click(session.find_all(css)[index])

    def click_card(self, name):
        self.click(".boot-card", name)

    def screenshot(self, name):
        time.sleep(0.5)  # let the .2s transitions and animations end
        self.app.x_screenshot(name)
        self.app.page_screenshot(name)

    @property
    def game_bundle(self):
        return pathlib.Path(self.app.paths["game"]) / BUNDLE

    @property
    def selection_file(self):
        return pathlib.Path(self.app.paths["home"]) / ".config" / "Studwardrobe" / "selected_collection.txt"

    def collection_bundle(self, name):
        return (pathlib.Path(self.app.paths["collections"]) / name / BUNDLE).read_bytes()

    def program_output(self):
        return (pathlib.Path(self.app.paths["root"]) / "driver.log").read_text(errors="replace")


class GridAndSelectionTest(PageCase):
    def test_grid_shows_the_collections_with_their_previews(self):
        self.wait_loaded()
        state = self.state()
        self.assertEqual(state["cards"], NAMES)
        self.assertEqual(state["selected"], [])
        self.assertEqual(state["status"], "No collection selected")
        game_root = str(pathlib.Path(self.app.paths["library"]) / "steamapps" / "common" / "Football Manager 26")
        self.assertEqual(state["folder"], "Found FM26 path: " + game_root)
        self.assertEqual(state["version"], "v1.5.0")
        self.assertFalse(state["installEnabled"])
        images = self.app.session.execute(
            "return [...document.querySelectorAll('.boot-preview img')].map((i) => "
            "[i.alt, i.getAttribute('src'), i.complete, i.naturalWidth, getComputedStyle(i).display])")
        for (alt, src, complete, width, display), name in zip(images, NAMES):
            preview = os.path.join(self.app.paths["collections"], name, "preview.png")
            self.assertEqual(alt, name)
            self.assertEqual(src, "asset://localhost/" + self.app.session.execute(
                "return encodeURIComponent(arguments[0])", preview))
            self.assertEqual((complete, width, display), (True, 240, "block"))
        # The update check went out (only as far as the loopback proxy) and left the plain title bar.
        self.assertEqual(state["header"], "panel-header")
        self.assertTrue(eventually(lambda: "gist.github.com:443" in RefusingProxy.asked), RefusingProxy.asked)
        self.assertEqual(self.state()["header"], "panel-header")
        self.screenshot("page-grid")

    def test_selection_is_saved_and_remembered_after_a_restart(self):
        self.wait_loaded()
        self.click_card("Cobalt Wave")
        self.app.session.wait_for("return document.querySelector('.boot-card.selected') !== null")
        state = self.state()
        self.assertEqual(state["selected"], ["Cobalt Wave"])
        self.assertEqual(state["status"], 'Collection "Cobalt Wave" selected')
        self.assertTrue(state["installEnabled"])
        self.assertEqual(self.selection_file.read_bytes(), b"Cobalt Wave")
        self.screenshot("page-selected")

        self.app.restart()
        self.wait_loaded()
        self.app.session.wait_for("return document.querySelector('.boot-card.selected') !== null")
        self.assertEqual(self.state()["selected"], ["Cobalt Wave"])

        self.click_card("Cobalt Wave")
        self.app.session.wait_for("return document.querySelector('.boot-card.selected') === null")
        self.assertEqual(self.selection_file.read_bytes(), b"")
        self.app.restart()
        self.wait_loaded()
        state = self.state()
        self.assertEqual((state["selected"], state["status"]), ([], "No collection selected"))


class InstallAndRestoreTest(PageCase):
    def test_1_install_replaces_the_game_bundle_and_keeps_a_backup(self):
        self.wait_loaded()
        self.assertEqual(self.game_bundle.read_bytes(), GAME_OWN)
        self.click_card("Retro Gold")
        self.click(".footer-actions .btn-primary")
        self.wait_message("Successfully installed collection: Retro Gold")
        # At once: the message goes by itself 5 seconds after it was shown, sooner than a loaded
        # machine may take for the checks below.
        self.click(".message-popup-close")
        self.assertIsNone(self.message())
        self.assertEqual(self.game_bundle.read_bytes(), self.collection_bundle("Retro Gold"))
        backup = self.game_bundle.with_name(BUNDLE + ".backup")
        self.assertEqual(backup.read_bytes(), GAME_OWN)
        state = self.state()
        self.assertFalse(state["overlay"])
        self.assertEqual(state["selected"], ["Retro Gold"])
        line = "[Studvane] Successfully installed collection: Retro Gold\n"
        self.assertTrue(eventually(lambda: line in self.program_output()), self.program_output())
        self.screenshot("page-installed")

    def test_2_restore_asks_first_and_puts_the_game_bundle_back(self):
        self.wait_loaded()
        self.assertEqual(self.game_bundle.read_bytes(), self.collection_bundle("Retro Gold"))
        self.click(".footer-actions .btn-warning")
        self.app.session.wait_for("return document.querySelector('.message-popup-actions') !== null")
        texts = self.app.session.execute(
            "return [...document.querySelectorAll('.message-popup-content p, .message-popup-actions button')]"
            ".map((e) => e.textContent)")
        self.assertEqual(texts, ["Are you sure you want to restore the original bundle?",
                                 "This will replace the current bundle with the original FM26 boot textures "
                                 "from the Restore collection.", "Restore", "Cancel"])
        self.screenshot("page-restore-confirmation")
        self.click(".message-popup-actions .btn-danger")
        self.assertFalse(self.state()["confirmation"])
        time.sleep(0.5)
        self.assertEqual(self.game_bundle.read_bytes(), self.collection_bundle("Retro Gold"))

        self.click(".footer-actions .btn-warning")
        self.click(".message-popup-actions .btn-warning")
        self.wait_message("Successfully restored original bundle")
        self.assertEqual(self.game_bundle.read_bytes(), GAME_OWN)
        state = self.state()
        self.assertEqual((state["selected"], state["status"]), ([], "No collection selected"))
        self.assertFalse(state["confirmation"])
        self.assertTrue(eventually(lambda: self.selection_file.read_bytes() == b""))
        self.screenshot("page-restored")
        # Each message goes 5 seconds after it was shown.
        self.app.session.wait_for("return (function(){%s})() === null" % MESSAGE, 8)

    def test_3_progress_overlay_follows_the_download_events(self):
        self.wait_loaded()
        # The native side delivers events through this registry; the test plays a download's events.
        dispatch = "window.__STUDVANE__.dispatch('download-progress', arguments[0]); return null;"
        self.app.session.execute(dispatch, {"progress": 9, "status": "starting", "total": 1000})
        self.app.session.execute(dispatch, {"downloaded": 420, "progress": 42, "status": "downloading", "total": 1000})
        self.app.session.wait_for("return document.querySelector('.download-progress-text')?.textContent === '42%'")
        overlay = self.app.session.execute(
            "const o = document.querySelector('.download-progress-overlay');"
            "return o && [o.querySelector('h3').textContent, o.querySelector('.download-progress-text').textContent,"
            " o.querySelector('.download-progress-bar').style.width, getComputedStyle(o).zIndex];")
        self.assertEqual(overlay, ["Downloading Collection...", "42%", "42%", "2000"])
        self.screenshot("page-progress")
        self.app.session.execute(dispatch, {"downloaded": 1000, "progress": 100, "status": "completed", "total": 1000})
        self.app.session.wait_for("return document.querySelector('.download-progress-overlay') === null", 5)


class MissingCollectionsTest(PageCase):
    def test_error_popup_when_no_collections_folder_exists(self):
        self.wait_loaded()
        shutil.rmtree(self.app.paths["collections"])
        self.selection_file.parent.mkdir(parents=True, exist_ok=True)
        self.selection_file.write_text("Amber Dusk")
        self.app.restart()
        self.app.session.wait_for("return (function(){%s})() !== null" % MESSAGE)
        time.sleep(0.3)
        text = self.message()
        self.assertTrue(text.startswith("Error: Collections directory not found. Checked paths: ["), text)
        self.assertTrue(text.endswith('. Current dir: "%s"' % self.app.paths["work"]), text)
        state = self.state()
        self.assertEqual(state["cards"], [])
        # The chain stopped before the saved selection was read; what came before stays.
        self.assertEqual(state["status"], "No collection selected")
        self.assertEqual(state["version"], "v1.5.0")
        self.assertTrue(state["folder"].startswith("Found FM26 path: "))
        self.screenshot("page-no-collections")


class PageWidthTest(PageCase):
    LAYOUT = """
    const style = (css) => getComputedStyle(document.querySelector(css));
    const box = (css) => document.querySelector(css).getBoundingClientRect();
    const lefts = new Set([...document.querySelectorAll('.boot-card')].map((c) => Math.round(c.getBoundingClientRect().left)));
    return {
      width: window.innerWidth, height: window.innerHeight, columns: lefts.size,
      main: style('.main-content').flexDirection, footer: style('.footer').flexDirection,
      actions: style('.footer-actions').justifyContent, panel: box('.left-panel').height,
      infoBottom: box('.footer-info').bottom, actionsTop: box('.footer-actions').top,
      gridBottom: box('.boots-grid').bottom, footerTop: box('.footer').top,
    };
    """

    def layout_at(self, width, height=900):
        self.app.session.set_window_rect(width, height)
        self.app.session.wait_for("return window.innerWidth === %d" % width)
        time.sleep(0.3)
        return self.app.session.execute(self.LAYOUT)

    def tearDown(self):
        self.app.session.set_window_rect(1000, 1000)

    def test_two_columns_from_1200px(self):
        self.wait_loaded()
        wide = self.layout_at(1200)
        self.assertEqual((wide["columns"], wide["main"], wide["footer"]), (2, "row", "row"))
        self.screenshot("page-1200")
        self.assertEqual(self.layout_at(1199)["columns"], 1)

    def test_column_layout_at_768px_and_below(self):
        self.wait_loaded()
        narrow = self.layout_at(768)
        self.assertEqual((narrow["columns"], narrow["main"], narrow["footer"], narrow["actions"]),
                         (1, "column", "column", "center"))
        self.assertLessEqual(narrow["panel"], narrow["height"] / 2 + 0.5)
        self.assertGreaterEqual(narrow["actionsTop"], narrow["infoBottom"])
        self.assertLessEqual(narrow["gridBottom"], narrow["footerTop"] + 0.5)
        self.screenshot("page-768")
        self.assertEqual(self.layout_at(500)["main"], "column")
        self.screenshot("page-500")
        self.assertEqual((self.layout_at(769)["main"]), "row")


if __name__ == "__main__":
    unittest.main()
