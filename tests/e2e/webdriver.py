"""A small W3C WebDriver client on the standard library, enough to drive the program's window
through WebKitWebDriver: sessions, scripts, elements, window size and screenshots."""

import base64
import http.client
import json
import time

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__("%s %s: %s" % (status, error, message))
        self.status = status
        self.error = error
        self.message = message


class JavascriptError(Exception):
    """A script's promise rejected; `message` is the rejection's message text."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


class Client:
    def __init__(self, host, port, timeout=60):
        self.host = host
        self.port = port
        self.timeout = timeout

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
        try:
            payload = None if body is None else json.dumps(body)
            headers = {"Content-Type": "application/json"} if payload is not None else {}
            connection.request(method, path, body=payload, headers=headers)
            response = connection.getresponse()
            data = json.loads(response.read() or b"{}")
        finally:
            connection.close()
        value = data.get("value")
        if response.status >= 400 or (isinstance(value, dict) and "error" in value and response.status != 200):
            value = value or {}
            raise WebDriverError(response.status, value.get("error"), value.get("message"))
        return value

    def ready(self):
        try:
            return bool(self.request("GET", "/status").get("ready", True))
        except (OSError, WebDriverError, ValueError):
            return False

    def new_session(self, capabilities):
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        return Session(self, value["sessionId"])


class Session:
    def __init__(self, client, session_id):
        self.client = client
        self.id = session_id

    def _call(self, method, path, body=None):
        return self.client.request(method, "/session/%s%s" % (self.id, path), body)

    def quit(self):
        self._call("DELETE", "")

    # Scripts
    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def set_script_timeout(self, seconds):
        self._call("POST", "/timeouts", {"script": int(seconds * 1000)})

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge; answers its JSON value or raises
        JavascriptError with the rejection text."""
        return self.invoke_made(command, "arguments[1]", args if args is not None else {})

    def invoke_made(self, command, args_expression, *values):
        """As invoke, with the arguments made in the page by a script expression, which finds
        the values from arguments[1] on."""
        outcome = self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.studvane.postMessage({cmd: arguments[0], args: %s})"
            ".then((answer) => done({ok: answer}), (error) => done({error: String(error && error.message)}));"
            % args_expression,
            command, *values)
        if "error" in outcome:
            raise JavascriptError(outcome["error"])
        return json.loads(outcome["ok"])

    def wait_for(self, script, timeout=20, interval=0.2, *args):
        """Runs the script until it answers something truthy; answers that value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError("waited %ss for: %s" % (timeout, script))
            time.sleep(interval)

    # Document
    def title(self):
        return self._call("GET", "/title")

    def url(self):
        return self._call("GET", "/url")

    def find(self, css):
        return self._call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT_KEY]

    def find_all(self, css):
        return [e[ELEMENT_KEY] for e in self._call("POST", "/elements", {"using": "css selector", "value": css})]

    def click(self, element):
        self._call("POST", "/element/%s/click" % element, {})

    def text(self, element):
        return self._call("GET", "/element/%s/text" % element)

    # Window
    def window_rect(self):
        return self._call("GET", "/window/rect")

    def set_window_rect(self, width, height):
        return self._call("POST", "/window/rect", {"width": width, "height": height})

    def close_window(self):
        return self._call("DELETE", "/window")

    def screenshot(self):
        return base64.b64decode(self._call("GET", "/screenshot"))
