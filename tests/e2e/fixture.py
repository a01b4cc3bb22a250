"""The end-to-end fixture: the real program under Xvfb, driven by WebKitWebDriver, against a
temporary environment (tools/demo_env.py: a fake Steam library with a game folder, a Collections
folder, a temporary HOME).

    with StudvaneWindow(collections=["One", "Two"]) as app:
        app.session.invoke("get_current_version")
        app.x_screenshot("main")

    with Desktop(collections=[]) as desktop:    # the same, with programs started by hand
        program = desktop.start()

The build folder comes from STUDVANE_BUILD_DIR (default: build/ beside tests/); screenshots go to
its e2e-screenshots/ folder.
"""

import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tools"))
sys.path.insert(0, str(HERE))

import demo_env  # noqa: E402
from webdriver import Client  # noqa: E402


# fetch() from the page, answered as {status, type, mode, body}; mode "cors" is a cross-origin
# response that passed the CORS check.
FETCH = (
    "const done = arguments[arguments.length - 1];"
    "fetch(arguments[0]).then(async (r) => done({status: r.status, type: r.headers.get('content-type'),"
    " mode: r.type, body: await r.text()}),"
    " (e) => done({error: String(e)}));"
)


def build_dir():
    return pathlib.Path(os.environ.get("STUDVANE_BUILD_DIR", ROOT / "build")).resolve()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_xvfb(folder, size="1280x1100x24"):
    """Starts Xvfb on a display it picks; answers (process, ":N")."""
    display_file = folder / "display"
    with open(display_file, "w") as out:
        # -noreset: the server would otherwise reset when the program's last connection closes,
        # refusing the probe that checks the window is gone.
        process = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-screen", "0", size, "-nolisten", "tcp",
                                    "-noreset"],
                                   pass_fds=(out.fileno(),), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        text = display_file.read_text().strip()
        if text:
            return process, ":" + text.splitlines()[0]
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    raise RuntimeError("Xvfb did not start")


def stop(process, timeout=10):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Desktop:
    """A temporary environment (tools/demo_env.py) and an Xvfb display for it, with the
    environment the program gets there; programs are started on it directly with start()."""

    def __init__(self, collections=None, with_game=True, with_previews=True, extra_env=None, prepare=None,
                 proxies_in_environment=True):
        """prepare(paths) changes the environment before the program starts; without
        proxies_in_environment the program gets its proxy settings from the demo's .env alone."""
        self.collections = collections
        self.with_game = with_game
        self.with_previews = with_previews
        self.extra_env = extra_env or {}
        self.prepare = prepare
        self.proxies_in_environment = proxies_in_environment
        self.build = build_dir()
        self.program = self.build / "studvane"
        self.x_probe = self.build / "x_probe"
        self.screenshots = self.build / "e2e-screenshots"
        self._xvfb = None
        self._folder = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        self._folder = pathlib.Path(tempfile.mkdtemp(prefix="studvane-e2e-"))
        self.paths = demo_env.make_environment(self._folder, self.collections, self.with_game, self.with_previews)
        if self.prepare is not None:
            self.prepare(self.paths)
        self._xvfb, self.display = start_xvfb(self._folder)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") and k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")
               and k not in demo_env.OFFLINE_ENVIRONMENT}
        env.update({"DISPLAY": self.display, "HOME": self.paths["home"], "WEBKIT_DISABLE_DMABUF_RENDERER": "1"})
        # No request of the program leaves this machine.
        if self.proxies_in_environment:
            env.update(demo_env.OFFLINE_ENVIRONMENT)
        env.update(self.extra_env)
        self.env = env

    def start(self, extra_env=None):
        """Starts the program in the work folder, as a desktop would, with SIGINT at its default;
        answers the process, whose output is kept."""
        return subprocess.Popen([str(self.program)], cwd=self.paths["work"], env=dict(self.env, **(extra_env or {})),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

    def __exit__(self, *exc):
        stop(self._xvfb)
        if self._folder is not None:
            shutil.rmtree(self._folder, ignore_errors=True)
        return False

    # Looking at the X display from outside the program.
    def x_windows(self):
        out = subprocess.run([str(self.x_probe), "windows"], env=self.env, capture_output=True, text=True)
        if out.returncode != 0:
            raise AssertionError("x_probe windows failed: %s" % out.stderr.strip())
        return [json.loads(line) for line in out.stdout.splitlines() if line.strip()]

    def x_window(self, title, timeout=10):
        """The mapped top-level window with this title."""
        deadline = time.monotonic() + timeout
        while True:
            for window in self.x_windows():
                if window["title"] == title:
                    return window
            if time.monotonic() > deadline:
                raise AssertionError("no window titled %r among %r" % (title, self.x_windows()))
            time.sleep(0.2)

    def x_screenshot(self, name):
        """Saves a PNG of the whole X screen under the build's e2e-screenshots/; answers its path."""
        self.screenshots.mkdir(parents=True, exist_ok=True)
        path = self.screenshots / ("%s.png" % name)
        subprocess.run([str(self.x_probe), "screenshot", str(path)], env=self.env, check=True)
        return path


class StudvaneWindow(Desktop):
    """The program started by WebKitWebDriver on a Desktop, with a WebDriver session on it."""

    def __init__(self, **options):
        super().__init__(**options)
        self.session = None
        self._driver = None

    def _start(self):
        super()._start()
        port = free_port()
        self._driver_log = open(self._folder / "driver.log", "wb")
        # The program inherits the driver's environment and folder.
        self._driver = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port, "--host=127.0.0.1"],
                                        cwd=self.paths["work"], env=self.env, stdout=self._driver_log,
                                        stderr=subprocess.STDOUT)
        client = Client("127.0.0.1", port)
        deadline = time.monotonic() + 20
        while not client.ready():
            if time.monotonic() > deadline or self._driver.poll() is not None:
                raise RuntimeError("WebKitWebDriver did not start")
            time.sleep(0.1)
        self._client = client
        self._open_session()

    def _open_session(self):
        self.session = self._client.new_session({
            "webkitgtk:browserOptions": {"binary": str(self.program), "args": ["--automation"]},
        })
        self.session.set_script_timeout(30)
        self.session.wait_for("return document.readyState === 'complete' && !!window.webkit")

    def restart(self):
        """Ends the program and starts it again in the same environment."""
        self.session.quit()
        self.session = None
        self._open_session()

    def __exit__(self, *exc):
        if self.session is not None:
            try:
                self.session.quit()
            except Exception:
                pass
            self.session = None
        stop(self._driver)
        if getattr(self, "_driver_log", None):
            self._driver_log.close()
        return super().__exit__(*exc)

    def output(self):
        """What the driver and the program it started have written so far."""
        self._driver_log.flush()
        return (self._folder / "driver.log").read_text(errors="replace")

    def page_screenshot(self, name):
        """Saves the web view's own screenshot (WebDriver) beside the X ones."""
        # WebDriver's screenshot waits for the view's next frame, which a still page never makes
        # under Xvfb: keep a near-invisible pixel changing meanwhile.
        self.session.execute(
            "const dot = document.createElement('div');"
            "dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';"
            "document.documentElement.appendChild(dot); let n = 0;"
            "const tick = () => { dot.style.background = n++ % 2 ? 'rgba(0,0,0,0.004)' : 'rgba(0,0,0,0.008)';"
            " if (n < 240) requestAnimationFrame(tick); else dot.remove(); };"
            "requestAnimationFrame(tick); return null;")
        self.screenshots.mkdir(parents=True, exist_ok=True)
        path = self.screenshots / ("%s-page.png" % name)
        path.write_bytes(self.session.screenshot())
        return path
