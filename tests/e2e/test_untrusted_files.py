"""The real window with files that a collection pack could bring along: a .env beside the
Collections folder."""

import os
import pathlib
import unittest

from fixture import StudvaneWindow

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


if __name__ == "__main__":
    unittest.main()
