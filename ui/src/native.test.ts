import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { convertFileSrc, invoke, listen } from "./native";

// The window's bridge: postMessage answers a JSON text or rejects with an Error carrying the text.
let postMessage: Mock<(message: unknown) => Promise<unknown>>;

beforeEach(() => {
  postMessage = vi.fn<(message: unknown) => Promise<unknown>>();
  window.webkit = { messageHandlers: { studvane: { postMessage } } };
  delete window.__STUDVANE__;
});

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("sends the name and arguments and resolves with the parsed answer", async () => {
    postMessage.mockResolvedValue('{"name":"A","tags":["x"]}');
    await expect(invoke("get_thing", { key: 1 })).resolves.toEqual({ name: "A", tags: ["x"] });
    expect(postMessage).toHaveBeenCalledWith({ cmd: "get_thing", args: { key: 1 } });
  });

  it("rejects with the error text itself", async () => {
    postMessage.mockRejectedValue(new Error("Command nope not found"));
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });
});

describe("convertFileSrc", () => {
  it("encodes the whole path as one component of an asset address", () => {
    expect(convertFileSrc("/home/a b/Collections/Ünïcode #1/preview.png")).toBe(
      "asset://localhost/%2Fhome%2Fa%20b%2FCollections%2F%C3%9Cn%C3%AFcode%20%231%2Fpreview.png",
    );
  });

  it("fails without the window's bridge", () => {
    delete window.webkit;
    expect(() => convertFileSrc("/x")).toThrow();
  });
});

describe("listen", () => {
  it("registers with the event module and receives dispatched events until removed", async () => {
    postMessage.mockResolvedValue("1");
    const seen: unknown[] = [];
    const unlisten = await listen<{ percent: number }>("download-progress", (event) => seen.push(event.payload));
    expect(postMessage).toHaveBeenCalledWith({
      cmd: "plugin:event|listen",
      args: { event: "download-progress", target: { kind: "Any" }, handler: 1 },
    });
    window.__STUDVANE__?.dispatch("download-progress", { percent: 40 });
    window.__STUDVANE__?.dispatch("other", { percent: 99 });
    unlisten();
    window.__STUDVANE__?.dispatch("download-progress", { percent: 80 });
    expect(seen).toEqual([{ percent: 40 }]);
    expect(postMessage).toHaveBeenLastCalledWith({
      cmd: "plugin:event|unlisten",
      args: { event: "download-progress", eventId: 1 },
    });
  });

  it("drops the listener when the registration is refused", async () => {
    postMessage.mockRejectedValue(new Error("Command plugin:event|listen not allowed by ACL"));
    const handler = vi.fn();
    await expect(listen("download-progress", handler)).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    window.__STUDVANE__?.dispatch("download-progress", {});
    expect(handler).not.toHaveBeenCalled();
  });
});
