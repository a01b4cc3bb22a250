"""The demo of `make run` (tools/demo-run) started by make from a terminal and ended with Ctrl-C,
as the README says: the window ends quietly, and make with status 0."""

import json
import os
import pathlib
import pty
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

from fixture import ROOT, build_dir


class Terminal:
    """A command run on a terminal of its own, read as it writes."""

    def __init__(self, argv, env, cwd):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        self.text = ""

    def read_until(self, pattern, timeout):
        """Reads until the pattern shows (answering its match) or the terminal closes (None)."""
        deadline = time.monotonic() + timeout
        while True:
            found = re.search(pattern, self.text) if pattern else None
            if found:
                return found
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("%r did not show within %s s in:\n%s" % (pattern, timeout, self.text))
            if select.select([self.master], [], [], left)[0]:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:  # the terminal closed
                    chunk = b""
                if not chunk:
                    return None
                self.text += chunk.decode(errors="replace").replace("\r\n", "\n")

    def type(self, data):
        os.write(self.master, data)

    def close(self):
        """Waits for the command to end; answers its exit status."""
        _, status = os.waitpid(self.pid, 0)
        os.close(self.master)
        return os.waitstatus_to_exitcode(status)


class DemoTest(unittest.TestCase):
    def test_ctrl_c_ends_the_demo_and_make_quietly(self):
        build = build_dir()
        folder = pathlib.Path(tempfile.mkdtemp(prefix="studvane-e2e-demo-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") and k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env["TMPDIR"] = str(folder)
        # Make ends itself on a Ctrl-C that reaches it, whatever its recipe does; the shell would
        # then end too, without its line.
        makefile = folder / "Makefile"
        makefile.write_text("run:\n\ttools/demo-run %s\n" % build)
        terminal = Terminal(["bash", "-c", 'make -s -f "$1" run; echo "make ended with status $?"', "bash",
                             str(makefile)], env, ROOT)
        try:
            root = terminal.read_until(r"Demo environment: (\S+)", 60).group(1)
            display = terminal.read_until(r"running under Xvfb on (:\d+)", 30).group(1)
            terminal.read_until(r"Screenshot of the window: ", 60)
            probe = subprocess.run([str(build / "x_probe"), "windows"], env=dict(env, DISPLAY=display),
                                   capture_output=True, text=True, check=True)
            titles = [json.loads(line)["title"] for line in probe.stdout.splitlines()]
            self.assertIn("Studvane", titles)
            before = len(terminal.text)
            terminal.type(b"\x03")
            terminal.read_until(None, 30)
        finally:
            status = terminal.close()
        after = terminal.text[before:].replace("^C", "").strip()
        self.assertEqual(after, "make ended with status 0")
        self.assertEqual(status, 0)
        self.assertFalse(os.path.exists(root), "the demo environment was left behind")
        gone = subprocess.run([str(build / "x_probe"), "windows"], env=dict(env, DISPLAY=display),
                              capture_output=True, text=True)
        self.assertNotEqual(gone.returncode, 0, "the demo's X server is still running")


if __name__ == "__main__":
    unittest.main()
