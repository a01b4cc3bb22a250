"""The real window under Xvfb: its size and title, its name for the desktop, the command bridge,
the grant, the two schemes and the navigation rule, seen through WebKitWebDriver and the X display;
how it ends."""

import os
import pathlib
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from fixture import FETCH, ROOT, Desktop, StudvaneWindow
from webdriver import JavascriptError

# The menu entry's name, which the window goes by.
APP_ID = "com.tesq.studvane-boot"


def desktop_entry():
    """The keys of the menu entry's [Desktop Entry] group."""
    keys = {}
    for line in (ROOT / "config" / "desktop" / (APP_ID + ".desktop")).read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            keys[key] = value
    return keys


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = StudvaneWindow(collections=["Classic Black", "Neon Strike"])
        cls.app.__enter__()
        cls.session = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def test_window_opens_with_title_and_size_and_shows_the_page(self):
        window = self.app.x_window("Studvane")
        self.assertEqual((window["width"], window["height"]), (1000, 1000))
        self.assertEqual((window["min_width"], window["min_height"]), (500, 500))
        self.assertNotIn("max_width", window)
        rect = self.session.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1000, 1000))
        self.assertEqual(self.session.url(), "app://localhost/index.html")
        self.session.wait_for("return document.querySelector('#root') && "
                              "document.querySelector('#root').children.length > 0")
        # A blank window passes every DOM check: the screen itself must show the page.
        time.sleep(1)
        self.app.x_screenshot("window")
        self.app.page_screenshot("window")
        self.assertGreater(self.app_colours(window), 8)

    def app_colours(self, window):
        import subprocess
        out = subprocess.run([str(self.app.x_probe), "colours", str(window["x"]), str(window["y"]),
                              str(window["width"]), str(window["height"])],
                             env=self.app.env, check=True, capture_output=True, text=True)
        return int(out.stdout.strip())

    def test_window_goes_by_its_menu_entry(self):
        # Docks pair a window with its menu entry by its X class (the entry's StartupWMClass).
        window = self.app.x_window("Studvane")
        self.assertEqual(window["class"], [APP_ID, APP_ID])
        self.assertEqual(desktop_entry()["StartupWMClass"], APP_ID)

    def test_window_cannot_be_made_smaller_than_500(self):
        try:
            rect = self.session.set_window_rect(300, 200)
            self.assertEqual((rect["width"], rect["height"]), (500, 500))
            window = self.app.x_window("Studvane")
            self.assertEqual((window["width"], window["height"]), (500, 500))
            rect = self.session.set_window_rect(640, 520)
            self.assertEqual((rect["width"], rect["height"]), (640, 520))
        finally:
            self.session.set_window_rect(1000, 1000)

    def test_program_commands_answer_through_the_bridge(self):
        self.assertEqual(self.session.invoke("get_current_version"), "1.5.0")
        self.assertEqual(self.session.invoke("get_current_version", {"anything": [1, 2]}), "1.5.0")
        with self.assertRaises(JavascriptError) as refused:
            self.session.invoke("Get_current_version")
        self.assertEqual(refused.exception.message, "Command Get_current_version not found")
        with self.assertRaises(JavascriptError) as rejected:
            self.session.invoke("log_message", {})
        self.assertEqual(rejected.exception.message,
                         "invalid args `message` for command `log_message`: "
                         "command log_message missing required key message")

    def test_raw_bytes_as_arguments_fail_for_the_first_key(self):
        # WebKit hands the handler a typed array as numbered members and the others as {}: each
        # would pass for an object of arguments, and a selection saved as null.
        selection = pathlib.Path(self.app.paths["home"]) / ".config" / "Studwardrobe" / "selected_collection.txt"
        self.assertIsNone(self.session.invoke("save_selected_collection", {"collection": "Neon Strike"}))
        saved = selection.read_bytes()
        kinds = {
            "Uint8Array": "new Uint8Array([65, 66])",
            "ArrayBuffer": "new Uint8Array([65, 66]).buffer",
            "DataView": "new DataView(new Uint8Array([65, 66]).buffer)",
        }
        for command, key in (("save_selected_collection", "collection"), ("log_message", "message"),
                             ("install_collection", "collectionName")):
            for kind, bytes_expression in kinds.items():
                with self.subTest(command=command, kind=kind):
                    with self.assertRaises(JavascriptError) as rejected:
                        self.session.invoke_made(command, bytes_expression)
                    self.assertEqual(rejected.exception.message,
                                     "invalid args `%s` for command `%s`: command %s expected a value for key %s "
                                     "but the IPC call used a bytes payload" % (key, command, command, key))
                    self.assertEqual(selection.read_bytes(), saved)
        # A frame of the page reaches the same handler, with bytes of its own.
        outcome = self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const frame = document.body.appendChild(document.createElement('iframe')).contentWindow;"
            "frame.webkit.messageHandlers.studvane.postMessage({cmd: 'save_selected_collection',"
            " args: new frame.Uint8Array([65, 66])}).then((answer) => done({ok: answer}), (e) => done({error: e.message}))"
            ".finally(() => frame.frameElement.remove());")
        self.assertEqual(outcome, {"error": "invalid args `collection` for command `save_selected_collection`: command "
                                            "save_selected_collection expected a value for key collection but the IPC "
                                            "call used a bytes payload"})
        self.assertEqual(selection.read_bytes(), saved)

    def test_requests_stay_on_this_machine(self):
        result = self.session.invoke("check_for_updates")
        self.assertFalse(result["has_update"])
        self.assertIn("127.0.0.1", result["error"])

    def test_module_commands_are_tested_against_the_grant(self):
        for name in ("plugin:window|close", "plugin:window|set_size", "plugin:dialog|open",
                     "plugin:opener|open_path"):
            with self.subTest(name=name):
                with self.assertRaises(JavascriptError) as refused:
                    self.session.invoke(name, {"path": "/tmp"})
                self.assertEqual(refused.exception.message, "Command %s not allowed by ACL" % name)
        self.app.x_window("Studvane")  # still open
        handler = self.session.invoke("plugin:event|listen",
                                      {"event": "download-progress", "target": {"kind": "Any"}, "handler": 7})
        self.assertEqual(handler, 7)
        self.assertIsNone(self.session.invoke("plugin:event|unlisten", {"event": "download-progress", "eventId": 7}))
        with self.assertRaises(JavascriptError) as refused:
            self.session.invoke("plugin:opener|open_address", {"url": "file:///etc/passwd"})
        self.assertEqual(refused.exception.message, "Not allowed to open url file:///etc/passwd")

    def test_page_interface_listen_registers_with_the_native_side(self):
        # The page's own listen() goes through plugin:event|listen; it resolves to a remover.
        outcome = self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.studvane.postMessage({cmd: 'plugin:event|listen',"
            " args: {event: 'download-progress', target: {kind: 'Any'}, handler: 1}})"
            ".then((a) => done(JSON.parse(a)), (e) => done('rejected: ' + e.message));")
        self.assertEqual(outcome, 1)

    def test_page_scheme_serving_rules(self):
        index = self.session.execute_async(FETCH, "/")
        self.assertEqual(index["status"], 200)
        self.assertIn('<div id="root"></div>', index["body"])
        self.assertTrue(index["type"].startswith("text/html"))
        for path in ("/no/such/image.png", "/Index.html", ""):
            with self.subTest(path=path):
                self.assertEqual(self.session.execute_async(FETCH, path)["body"], index["body"])
        stylesheet = self.session.execute(
            "return document.querySelector('link[rel=stylesheet]').getAttribute('href')")
        served = self.session.execute_async(FETCH, stylesheet + "/")
        self.assertEqual(served["status"], 200)
        self.assertTrue(served["type"].startswith("text/css"))
        self.assertNotIn("<html", served["body"])

    def test_asset_scheme_streams_local_files_with_cors(self):
        preview = os.path.join(self.app.paths["collections"], "Classic Black", "preview.png")
        address = "asset://localhost/" + self.session.execute("return encodeURIComponent(arguments[0])", preview)
        found = self.session.execute_async(FETCH, address)
        self.assertEqual((found["status"], found["type"], found["mode"]), (200, "image/png", "cors"))
        missing = self.session.execute_async(FETCH, address.replace("preview.png", "missing.png"))
        self.assertEqual(missing["status"], 404)
        loaded = self.session.execute_async(
            "const done = arguments[arguments.length - 1]; const image = new Image();"
            "image.onload = () => done([image.naturalWidth, image.naturalHeight]);"
            "image.onerror = () => done('failed'); image.src = arguments[0];", address)
        self.assertEqual(loaded, [240, 135])

    def test_asset_scheme_opens_only_the_absolute_path_it_checked(self):
        # A NUL would cut the opened path short of the checked one; a relative path would be
        # opened from the program's folder.
        relative = self.session.execute("return encodeURIComponent(arguments[0])",
                                        os.path.join("Collections", "Classic Black", "preview.png"))
        for address in ("asset://localhost/%2Fetc%2Fpasswd%00.png", "asset://localhost/%2Fetc%2Fpasswd%00",
                        "asset://localhost/" + relative, "asset://localhost/"):
            with self.subTest(address=address):
                answer = self.session.execute_async(FETCH, address)
                self.assertEqual((answer["status"], answer["body"]), (404, "Not Found"))
        self.assertEqual(self.session.execute_async(FETCH, "asset://localhost/%2Fetc%2Fpasswd")["status"], 200)

    def test_window_stays_on_its_own_pages(self):
        self.session.execute("window.location.href = 'http://127.0.0.1:9/elsewhere'; return null;")
        time.sleep(1)
        self.assertEqual(self.session.url(), "app://localhost/index.html")
        self.assertIsNone(self.session.execute("return window.open('http://127.0.0.1:9/popup')"))
        self.assertEqual(len([w for w in self.app.x_windows() if w["title"] == "Studvane"]), 1)


def ended_within(pidfd, seconds):
    """True once the process of the descriptor has ended (a zombie or a process being reaped
    counts as ended, as the system has it); a descriptor follows one process, never a reused pid."""
    return bool(select.select([pidfd], [], [], seconds)[0])


class ClosingTest(unittest.TestCase):
    def test_closing_the_window_ends_the_process(self):
        with StudvaneWindow(collections=[]) as app:
            pid = app.x_window("Studvane")["pid"]
            pidfd = os.pidfd_open(pid)
            try:
                self.assertFalse(ended_within(pidfd, 0))
                app.session.close_window()
                self.assertTrue(ended_within(pidfd, 15), "the program is still running")
            finally:
                os.close(pidfd)
            self.assertEqual([w for w in app.x_windows() if w["title"] == "Studvane"], [])


class SessionBus:
    """A D-Bus session bus of the test's own, with no services to start."""

    CONFIG = """<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>
</busconfig>"""

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="studvane-bus-")
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w") as out:
            out.write(self.CONFIG % self.folder)
        self.process = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--print-address=1", "--nofork"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.__exit__()
            raise RuntimeError("dbus-daemon gave no address")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)
        shutil.rmtree(self.folder, ignore_errors=True)
        return False


class StartedByHandTest(unittest.TestCase):
    """Windows started as from the desktop's menu or a terminal, not through WebDriver."""

    @unittest.skipIf(shutil.which("dbus-daemon") is None, "dbus-daemon (package dbus-daemon) is not installed")
    def test_each_start_has_a_window_of_its_own_with_the_application_id_and_ends_on_ctrl_c(self):
        # On a session bus, a single-instance application would hand a second start over to the
        # first window and end.
        with Desktop(collections=[]) as desktop, SessionBus() as bus:
            # This bus has no accessibility bus to hand out, which a desktop's has.
            bus_env = {"DBUS_SESSION_BUS_ADDRESS": bus.address, "NO_AT_BRIDGE": "1"}
            programs = [desktop.start(bus_env) for _ in range(2)]
            try:
                deadline = time.monotonic() + 20
                while True:
                    windows = [w for w in desktop.x_windows() if w["title"] == "Studvane"]
                    if len(windows) == 2 or time.monotonic() > deadline:
                        break
                    time.sleep(0.2)
                self.assertEqual(sorted(w["pid"] for w in windows), sorted(p.pid for p in programs))
                for window in windows:
                    self.assertEqual(window.get("application_id"), APP_ID)
                    self.assertEqual(window["class"], [APP_ID, APP_ID])
                for program in programs:
                    program.send_signal(signal.SIGINT)
                for program in programs:
                    _, err = program.communicate(timeout=15)
                    self.assertEqual((program.returncode, err), (0, ""))
                self.assertEqual([w for w in desktop.x_windows() if w["title"] == "Studvane"], [])
            finally:
                for program in programs:
                    if program.poll() is None:
                        program.kill()
                        program.wait()


if __name__ == "__main__":
    unittest.main()
