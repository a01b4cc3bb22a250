"""Asynchronous commands in the real window: calls that wait on the network hold back no other
call. Every request goes through a proxy on loopback that accepts connections and never answers."""

import os
import pathlib
import socket
import tempfile
import threading
import time
import unittest

from fixture import StudvaneWindow


class SilentProxy:
    """Accepts connections and never answers them, until closed."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(128)
        self.port = self.socket.getsockname()[1]
        self.clients = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                client, _ = self.socket.accept()
            except OSError:
                return
            with self.lock:
                self.clients.append(client)

    def accepted(self):
        with self.lock:
            return len(self.clients)

    def close(self):
        self.socket.close()
        with self.lock:
            for client in self.clients:
                client.close()


class ConcurrencyTest(unittest.TestCase):
    def setUp(self):
        self.proxy = SilentProxy()
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="studvane-e2e-opener-"))
        # A stand-in for the desktop's opener that only writes down what it was given.
        self.opened = self.folder / "opened"
        opener = self.folder / "xdg-open"
        opener.write_text('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
        opener.chmod(0o755)
        proxy = "http://127.0.0.1:%d" % self.proxy.port
        env = {name: proxy for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                         "ALL_PROXY", "all_proxy")}
        env["PATH"] = "%s:%s" % (self.folder, os.environ.get("PATH", "/usr/bin:/bin"))
        self.app = StudvaneWindow(collections=["One"], extra_env=env)
        self.app.__enter__()
        self.session = self.app.session

    def tearDown(self):
        self.proxy.close()
        self.app.__exit__(None, None, None)
        for path in self.folder.iterdir():
            path.unlink()
        self.folder.rmdir()

    def test_open_url_answers_while_more_update_checks_than_processors_wait(self):
        checks = (os.cpu_count() or 1) + 4
        self.session.execute(
            "window.checksAnswered = 0;"
            "for (let i = 0; i < arguments[0]; i++) {"
            "  window.webkit.messageHandlers.studvane.postMessage({cmd: 'check_for_updates', args: {}})"
            "    .finally(() => { window.checksAnswered++; });"
            "}"
            "return null;", checks)
        # Each check holds a connection of its own to the proxy (the page's start-up check too).
        deadline = time.monotonic() + 8
        while self.proxy.accepted() < checks and time.monotonic() < deadline:
            time.sleep(0.05)
        waiting = self.proxy.accepted()

        outcome = self.session.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const started = performance.now();"
            "window.webkit.messageHandlers.studvane.postMessage({cmd: 'open_url', args: {url: arguments[0]}})"
            ".then((answer) => done({answer: answer, ms: performance.now() - started}),"
            " (error) => done({error: String(error && error.message)}));",
            "https://example.com/page?a=1&b=2")
        self.assertEqual(outcome.get("answer"), "null", outcome)
        self.assertLess(outcome["ms"], 1000)
        self.assertGreaterEqual(waiting, checks)
        self.assertEqual(self.session.execute("return window.checksAnswered"), 0)

        deadline = time.monotonic() + 10
        while not self.opened.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.opened.read_text(), "https://example.com/page?a=1&b=2\n")

        # Dropped connections end the checks: every call is answered.
        self.proxy.close()
        self.session.wait_for("return window.checksAnswered === arguments[0]", 30, 0.2, checks)


if __name__ == "__main__":
    unittest.main()
