import { StrictMode } from "react";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import "@testing-library/jest-dom/vitest";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MockInstance } from "vitest";
import App from "./App";
import { previewImageUrl } from "./api";
import { EXTERNAL_PAGES } from "./components/Header";
import { deriveGameFolderDisplay } from "./gameFolder";
import type { CollectionInfo, UpdateCheckResult } from "./records";
import { convertFileSrc, invoke, listen } from "./native";

vi.mock("./native", () => ({ invoke: vi.fn(), convertFileSrc: vi.fn(), listen: vi.fn() }));

type Args = Record<string, unknown>;
type Answer = (args: Args) => unknown;

const ASSET_FOLDER =
  "/home/u/.local/share/Steam/steamapps/common/Football Manager 26/fm_Data/StreamingAssets/aa/StandaloneWindows64";
const GAME_FOLDER = "/home/u/.local/share/Steam/steamapps/common/Football Manager 26";

const COLLECTIONS: CollectionInfo[] = [
  {
    name: "Classic Boots",
    preview_path: "/c/Classic Boots/preview.png",
    bundle_path: "/c/Classic Boots/art-characters-shared-player_assets_all.bundle",
    download_url: null,
  },
  { name: "Neon", preview_path: "", bundle_path: "", download_url: "https://files.example/neon" },
];

const NO_UPDATE: UpdateCheckResult = {
  has_update: false,
  current_version: "1.5.0",
  latest_version: null,
  download_url: null,
  release_notes: null,
  error: null,
};

const OFFER: UpdateCheckResult = {
  has_update: true,
  current_version: "1.5.0",
  latest_version: "1.6.0",
  download_url: "https://example.test/releases/1.6.0",
  release_notes: "notes",
  error: null,
};

// Every call to the native side, listener registrations included, in the order made.
let calls: Array<{ cmd: string; args: Args }>;
let progress: ((event: { payload: unknown }) => void) | null;
type ConsoleSpy = MockInstance<(...args: unknown[]) => void>;
let logSpy: ConsoleSpy;
let warnSpy: ConsoleSpy;
let errorSpy: ConsoleSpy;

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function bridge(overrides: Record<string, Answer> = {}, listenAnswer?: () => Promise<() => void>) {
  const answers: Record<string, Answer> = {
    check_for_updates: () => NO_UPDATE,
    get_current_version: () => "1.5.0",
    get_default_install_directory: () => ASSET_FOLDER,
    get_available_collections: () => COLLECTIONS,
    load_selected_collection: () => null,
    save_selected_collection: () => null,
    log_message: () => null,
    open_url: () => null,
    ...overrides,
  };
  vi.mocked(invoke).mockImplementation(async (cmd: string, args: Args = {}) => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    if (!answer) throw `Command ${cmd} not found`;
    return answer(args) as never;
  });
  vi.mocked(listen).mockImplementation(async (event: string, handler: unknown) => {
    calls.push({ cmd: `listen:${event}`, args: {} });
    progress = handler as typeof progress;
    return listenAnswer ? listenAnswer() : () => {};
  });
}

function sent(cmd: string) {
  return calls.filter((call) => call.cmd === cmd).map((call) => call.args);
}

// Lets pending command answers reach the component.
async function flush() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

async function renderApp() {
  const view = render(<App />);
  await flush();
  return view;
}

function card(name: string) {
  return screen.getByText(name, { selector: ".boot-name" }).closest(".boot-card") as HTMLElement;
}

function status() {
  return document.querySelector(".selection-status")?.textContent;
}

function message() {
  return document.querySelector(".message-popup-overlay .message-popup-content p")?.textContent ?? null;
}

function overlayText() {
  return document.querySelector(".download-progress-text")?.textContent ?? null;
}

async function sendProgress(payload: unknown) {
  await act(async () => progress!({ payload }));
}

function installButton() {
  return screen.getByRole("button", { name: "Install Collection" });
}

beforeEach(() => {
  calls = [];
  progress = null;
  vi.mocked(convertFileSrc).mockImplementation((path: string) => `asset://localhost/${encodeURIComponent(path)}`);
  logSpy = vi.spyOn(console, "log").mockImplementation(() => {});
  warnSpy = vi.spyOn(console, "warn").mockImplementation(() => {});
  errorSpy = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("start-up", () => {
  it("sends the first three calls at once and the initial data one after another", async () => {
    const version = deferred<string>();
    const folder = deferred<string>();
    bridge({ get_current_version: () => version.promise, get_default_install_directory: () => folder.promise });
    render(<App />);
    expect(calls.map((call) => call.cmd)).toEqual(["check_for_updates", "get_current_version", "listen:download-progress"]);
    expect(calls.every((call) => Object.keys(call.args).length === 0)).toBe(true);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Studvane");

    await act(async () => version.resolve("1.5.0"));
    await flush();
    expect(calls.map((call) => call.cmd).slice(3)).toEqual(["get_default_install_directory"]);
    expect(screen.getByText("v1.5.0")).toBeInTheDocument();
    expect(logSpy).toHaveBeenCalledWith("App version loaded:", "1.5.0");

    await act(async () => folder.resolve(ASSET_FOLDER));
    await flush();
    expect(calls.map((call) => call.cmd).slice(3)).toEqual([
      "get_default_install_directory",
      "get_available_collections",
      "load_selected_collection",
    ]);
    expect(screen.getByText(`Found FM26 path: ${GAME_FOLDER}`)).toBeInTheDocument();
    expect(status()).toBe("No collection selected");
    expect(message()).toBeNull();
  });

  it("starts once under strict mode", async () => {
    bridge();
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await flush();
    expect(calls.map((call) => call.cmd)).toEqual([
      "check_for_updates",
      "get_current_version",
      "listen:download-progress",
      "get_default_install_directory",
      "get_available_collections",
      "load_selected_collection",
    ]);
  });

  it("keeps the progress listener over strict mode's trial remount and removes it when the page goes", async () => {
    const remove = vi.fn();
    bridge({}, async () => remove);
    const view = render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    await flush();
    expect(remove).not.toHaveBeenCalled();
    view.unmount();
    await flush();
    expect(remove).toHaveBeenCalledTimes(1);
  });

  it("stops when the page goes before the first answers, and removes the listener once registered", async () => {
    const version = deferred<string>();
    const registration = deferred<() => void>();
    const remove = vi.fn();
    bridge({ get_current_version: () => version.promise }, () => registration.promise);
    const view = render(<App />);
    view.unmount();
    await act(async () => {
      version.resolve("1.5.0");
      registration.resolve(remove);
    });
    await flush();
    expect(calls.map((call) => call.cmd)).toEqual(["check_for_updates", "get_current_version", "listen:download-progress"]);
    expect(logSpy).not.toHaveBeenCalledWith("App version loaded:", "1.5.0");
    expect(remove).toHaveBeenCalledTimes(1);
  });

  it("shows the cards in the answered order with their previews and logs each one", async () => {
    bridge({ load_selected_collection: () => "Neon" });
    await renderApp();
    const cards = [...document.querySelectorAll(".boots-grid > .boot-card")];
    expect(cards.map((element) => element.querySelector(".boot-name")?.textContent)).toEqual(["Classic Boots", "Neon"]);

    const classic = screen.getByAltText("Classic Boots");
    expect(classic).toHaveAttribute("src", "asset://localhost/%2Fc%2FClassic%20Boots%2Fpreview.png");
    expect(screen.getByAltText("Neon")).not.toHaveAttribute("src");
    expect(card("Neon")).toHaveClass("selected");
    expect(card("Neon").querySelector(".boot-preview > .selection-overlay")).not.toBeNull();
    expect(card("Classic Boots")).not.toHaveClass("selected");
    expect(card("Classic Boots").querySelector(".selection-overlay")).toBeNull();
    expect(status()).toBe('Collection "Neon" selected');

    const lines = logSpy.mock.calls.map((args) => args.join(" "));
    expect(logSpy).toHaveBeenCalledWith("Loaded collections:", COLLECTIONS);
    expect(lines).toContain("Collection: Classic Boots, preview_path: /c/Classic Boots/preview.png");
    expect(lines).toContain("Collection: Neon, preview_path: ");
    expect(logSpy).toHaveBeenCalledWith(
      "Converted URL for Classic Boots:",
      "asset://localhost/%2Fc%2FClassic%20Boots%2Fpreview.png",
    );
    expect(lines.filter((line) => line.startsWith("Converted URL for"))).toHaveLength(1);
  });

  it.each([
    ["get_current_version", [], { version: false, folder: false }],
    ["get_default_install_directory", ["get_default_install_directory"], { version: true, folder: false }],
    [
      "get_available_collections",
      ["get_default_install_directory", "get_available_collections"],
      { version: true, folder: true },
    ],
    [
      "load_selected_collection",
      ["get_default_install_directory", "get_available_collections", "load_selected_collection"],
      { version: true, folder: true },
    ],
  ])("a rejected %s stops the chain and shows the error", async (failing, sentAfterVersion, shown) => {
    const text = "Collections directory not found. Checked paths: [\"Collections\"]. Current dir: \"/tmp\"";
    bridge({ [failing]: () => Promise.reject(text) });
    await renderApp();
    const later = ["get_default_install_directory", "get_available_collections", "load_selected_collection"];
    const chain = calls.map((call) => call.cmd).filter((cmd) => later.includes(cmd));
    expect(chain).toEqual(sentAfterVersion);
    expect(message()).toBe("Error: " + text);
    expect(errorSpy).toHaveBeenCalledWith("Error loading initial data:", text);
    expect(screen.queryByText("v1.5.0") !== null).toBe(shown.version);
    expect(screen.queryByText(`Found FM26 path: ${GAME_FOLDER}`) !== null).toBe(shown.folder);
    const cardsShown = failing === "load_selected_collection" ? 2 : 0;
    expect(document.querySelectorAll(".boot-card")).toHaveLength(cardsShown);
  });

  it("keeps a saved selection that names no listed collection", async () => {
    bridge({ load_selected_collection: () => "Gone Away" });
    await renderApp();
    expect(document.querySelector(".boot-card.selected")).toBeNull();
    expect(status()).toBe('Collection "Gone Away" selected');
    expect(installButton()).toBeEnabled();
  });

  it("shows an empty grid and no game folder line when nothing is answered", async () => {
    bridge({ get_default_install_directory: () => "", get_available_collections: () => [] });
    await renderApp();
    expect(document.querySelectorAll(".boot-card")).toHaveLength(0);
    expect(status()).toBe("No collection selected");
    expect(screen.queryByText(/Found FM26 path/)).toBeNull();
    expect(installButton()).toBeDisabled();
  });

  it("logs a failed listener registration", async () => {
    bridge({}, () => Promise.reject("Command plugin:event|listen not allowed by ACL"));
    await renderApp();
    expect(errorSpy).toHaveBeenCalledWith(
      "Error setting up download listener:",
      "Command plugin:event|listen not allowed by ACL",
    );
    expect(message()).toBeNull();
  });

  it("hides a preview that fails to load and keeps the card clickable", async () => {
    bridge();
    await renderApp();
    const image = screen.getByAltText("Classic Boots");
    fireEvent.error(image);
    expect(image).not.toBeVisible();
    expect(errorSpy.mock.calls.some((args) => args[0] === "Failed to load preview for Classic Boots:")).toBe(true);
    fireEvent.click(card("Classic Boots"));
    expect(card("Classic Boots")).toHaveClass("selected");
  });
});

describe("update check", () => {
  it("offers an update in the title bar until dismissed", async () => {
    bridge({ check_for_updates: () => OFFER });
    await renderApp();
    const header = document.querySelector(".panel-header")!;
    expect(header).toHaveClass("has-update");
    expect(logSpy).toHaveBeenCalledWith("[Update] Checking for updates...");
    expect(logSpy).toHaveBeenCalledWith("[Update] Update check result:", OFFER);
    expect(logSpy).toHaveBeenCalledWith("[Update] Update available! Latest version:", "1.6.0");

    fireEvent.click(screen.getByRole("button", { name: "Download Update" }));
    await flush();
    expect(sent("open_url")).toEqual([{ url: OFFER.download_url }]);
    expect(screen.getByRole("button", { name: "Download Update" })).toBeInTheDocument();

    fireEvent.click(screen.getByText("Dismiss"));
    expect(header).not.toHaveClass("has-update");
    expect(screen.queryByText("Download Update")).toBeNull();
    expect(screen.queryByText("Dismiss")).toBeNull();
    expect(sent("check_for_updates")).toHaveLength(1);
  });

  it("does nothing on Download Update without an address", async () => {
    bridge({ check_for_updates: () => ({ ...OFFER, download_url: "" }) });
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "Download Update" }));
    await flush();
    expect(sent("open_url")).toEqual([]);
  });

  it.each([
    ["no update", NO_UPDATE, false],
    ["a check that reports an error", { ...NO_UPDATE, error: "Failed to fetch release page: HTTP 500" }, true],
    ["an empty error", { ...NO_UPDATE, error: "" }, false],
  ])("keeps the plain title bar for %s", async (_name, result, warned) => {
    bridge({ check_for_updates: () => result });
    await renderApp();
    expect(document.querySelector(".panel-header")).not.toHaveClass("has-update");
    expect(screen.queryByText("Download Update")).toBeNull();
    expect(logSpy).toHaveBeenCalledWith("[Update] No update available. Current version:", "1.5.0", "Latest:", null);
    if (warned) {
      expect(warnSpy).toHaveBeenCalledWith("[Update] Error during check:", result.error);
    } else {
      expect(warnSpy).not.toHaveBeenCalled();
    }
  });

  it("only logs a rejected check", async () => {
    bridge({ check_for_updates: () => Promise.reject("Failed to create HTTP client: boom") });
    await renderApp();
    expect(errorSpy).toHaveBeenCalledWith("[Update] Error checking for updates:", "Failed to create HTTP client: boom");
    expect(document.querySelector(".panel-header")).not.toHaveClass("has-update");
    expect(message()).toBeNull();
    expect(document.querySelectorAll(".boot-card")).toHaveLength(2);
  });
});

describe("selection", () => {
  it("toggles a card and saves each change", async () => {
    bridge();
    await renderApp();
    fireEvent.click(card("Classic Boots"));
    expect(card("Classic Boots")).toHaveClass("selected");
    expect(status()).toBe('Collection "Classic Boots" selected');
    fireEvent.click(card("Neon"));
    expect(card("Classic Boots")).not.toHaveClass("selected");
    expect(card("Neon")).toHaveClass("selected");
    fireEvent.click(card("Neon"));
    expect(document.querySelector(".boot-card.selected")).toBeNull();
    expect(status()).toBe("No collection selected");
    expect(installButton()).toBeDisabled();
    fireEvent.click(card("Neon"));
    await flush();
    expect(sent("save_selected_collection")).toEqual([
      { collection: "Classic Boots" },
      { collection: "Neon" },
      { collection: null },
      { collection: "Neon" },
    ]);
  });

  it("keeps the new selection when saving fails", async () => {
    bridge({ save_selected_collection: () => Promise.reject("Error saving selected collection: disk full") });
    await renderApp();
    fireEvent.click(card("Neon"));
    await flush();
    expect(card("Neon")).toHaveClass("selected");
    expect(errorSpy).toHaveBeenCalledWith(
      "Error saving selected collection:",
      "Error saving selected collection: disk full",
    );
    expect(message()).toBeNull();
  });
});

describe("install", () => {
  const installed = (name: string) => ({
    success: true,
    message: `Successfully installed collection: ${name}`,
    installed_collection: name,
  });

  it("shows the overlay at 0% until a copy-only install answers", async () => {
    const answer = deferred();
    bridge({ load_selected_collection: () => "Classic Boots", install_collection: () => answer.promise });
    await renderApp();
    fireEvent.click(installButton());
    expect(sent("install_collection")).toEqual([{ collectionName: "Classic Boots", installDirectory: ASSET_FOLDER }]);
    expect(screen.getByRole("heading", { name: "Downloading Collection..." })).toBeInTheDocument();
    expect(overlayText()).toBe("0%");
    expect(document.querySelector(".download-progress-bar")).toHaveStyle({ width: "0%" });

    await act(async () => answer.resolve(installed("Classic Boots")));
    await flush();
    expect(document.querySelector(".download-progress-overlay")).toBeNull();
    expect(message()).toBe("Successfully installed collection: Classic Boots");
    expect(sent("log_message")).toEqual([{ message: "Successfully installed collection: Classic Boots" }]);
    expect(card("Classic Boots")).toHaveClass("selected");
  });

  it("follows the download's events over one install", async () => {
    const answer = deferred();
    bridge({ load_selected_collection: () => "Neon", install_collection: () => answer.promise });
    await renderApp();
    fireEvent.click(installButton());

    await sendProgress({ progress: 7, status: "starting", total: 0 });
    expect(overlayText()).toBe("0%");
    await sendProgress({ downloaded: 420, progress: 42, status: "downloading", total: 1000 });
    expect(overlayText()).toBe("42%");
    expect(document.querySelector(".download-progress-bar")).toHaveStyle({ width: "42%" });
    await sendProgress({ progress: 55, status: "verifying" });
    expect(overlayText()).toBe("55%");
    await sendProgress({ downloaded: 1000, progress: 100, status: "downloading", total: 1000 });
    expect(overlayText()).toBe("100%");
    expect(document.querySelector(".download-progress-bar")).toHaveStyle({ width: "100%" });
    expect(logSpy).toHaveBeenCalledWith("Download progress event:", {
      downloaded: 1000,
      progress: 100,
      status: "downloading",
      total: 1000,
    });

    await sendProgress({ downloaded: 1000, progress: 100, status: "completed", total: 1000 });
    expect(document.querySelector(".download-progress-overlay")).toBeNull();
    expect(message()).toBeNull();

    await act(async () => answer.resolve(installed("Neon")));
    await flush();
    expect(message()).toBe("Successfully installed collection: Neon");
  });

  it("clears the percent 500 ms after a completed event", async () => {
    vi.useFakeTimers();
    bridge({ load_selected_collection: () => "Neon", install_collection: () => new Promise(() => {}) });
    await renderApp();
    fireEvent.click(installButton());
    await sendProgress({ progress: 100, status: "completed", total: 10 });
    expect(overlayText()).toBeNull();
    // An event with another status only moves the percent, so the overlay stays hidden.
    await sendProgress({ progress: 30, status: "paused" });
    expect(overlayText()).toBeNull();
    await sendProgress({ progress: 50, status: "downloading", total: 10 });
    expect(overlayText()).toBe("50%");
    await act(async () => vi.advanceTimersByTime(499));
    expect(overlayText()).toBe("50%");
    await act(async () => vi.advanceTimersByTime(1));
    expect(overlayText()).toBeNull();
  });

  it.each([
    ["install_collection", "Bundle file not found for collection: Neon"],
    ["log_message", "invalid args `message` for command `log_message`: boom"],
  ])("shows the error when %s rejects", async (failing, text) => {
    bridge({
      load_selected_collection: () => "Neon",
      install_collection: () => installed("Neon"),
      [failing]: () => Promise.reject(text),
    });
    await renderApp();
    fireEvent.click(installButton());
    await flush();
    expect(document.querySelector(".download-progress-overlay")).toBeNull();
    expect(message()).toBe("Error: " + text);
    expect(errorSpy).toHaveBeenCalledWith("Error installing collection:", text);
    expect(card("Neon")).toHaveClass("selected");
  });
});

describe("restore", () => {
  async function openConfirmation() {
    fireEvent.click(screen.getByRole("button", { name: "Restore Original" }));
    return document.querySelector(".message-popup-overlay") as HTMLElement;
  }

  it("shows the confirmation, and cancelling it in any of three ways sends nothing", async () => {
    bridge({ load_selected_collection: () => "Neon" });
    await renderApp();
    const before = calls.length;

    const overlay = await openConfirmation();
    const paragraphs = [...overlay.querySelectorAll(".message-popup-content p")].map((p) => p.textContent);
    expect(paragraphs).toEqual([
      "Are you sure you want to restore the original bundle?",
      "This will replace the current bundle with the original FM26 boot textures from the Restore collection.",
    ]);
    const buttons = [...overlay.querySelectorAll(".message-popup-actions button")];
    expect(buttons.map((b) => [b.textContent, b.className])).toEqual([
      ["Restore", "btn btn-warning"],
      ["Cancel", "btn btn-danger"],
    ]);
    fireEvent.click(overlay.querySelector(".message-popup")!);
    expect(document.querySelector(".message-popup-overlay")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(document.querySelector(".message-popup-overlay")).toBeNull();

    fireEvent.click((await openConfirmation()).querySelector(".message-popup-close")!);
    expect(document.querySelector(".message-popup-overlay")).toBeNull();
    fireEvent.click(await openConfirmation());
    expect(document.querySelector(".message-popup-overlay")).toBeNull();

    await flush();
    expect(calls.length).toBe(before);
    expect(card("Neon")).toHaveClass("selected");
  });

  it("restores, shows the answer and clears the selection", async () => {
    const answer = deferred<string>();
    bridge({ load_selected_collection: () => "Neon", restore_original: () => answer.promise });
    await renderApp();
    await openConfirmation();
    fireEvent.click(screen.getByRole("button", { name: "Restore" }));
    expect(screen.queryByText("Are you sure you want to restore the original bundle?")).toBeNull();
    expect(message()).toBe("Restoring original bundle...");
    expect(sent("restore_original")).toEqual([{ installDirectory: ASSET_FOLDER }]);

    await act(async () => answer.resolve("Successfully restored original bundle"));
    await flush();
    expect(message()).toBe("Successfully restored original bundle");
    expect(document.querySelector(".boot-card.selected")).toBeNull();
    expect(status()).toBe("No collection selected");
    expect(sent("save_selected_collection")).toEqual([{ collection: null }]);
  });

  it("keeps the selection when the restore fails", async () => {
    bridge({ load_selected_collection: () => "Neon", restore_original: () => Promise.reject("Restore collection not found") });
    await renderApp();
    await openConfirmation();
    fireEvent.click(screen.getByRole("button", { name: "Restore" }));
    await flush();
    expect(message()).toBe("Error: Restore collection not found");
    expect(errorSpy).toHaveBeenCalledWith("Error restoring original:", "Restore collection not found");
    expect(card("Neon")).toHaveClass("selected");
    expect(sent("save_selected_collection")).toEqual([]);
  });
});

describe("messages", () => {
  it("hides each message 5 seconds after it was shown, timers never restarted", async () => {
    vi.useFakeTimers();
    bridge({ get_available_collections: () => Promise.reject("no folder"), restore_original: () => "Restored" });
    await renderApp();
    expect(message()).toBe("Error: no folder");

    await act(async () => vi.advanceTimersByTime(4000));
    fireEvent.click(screen.getByRole("button", { name: "Restore Original" }));
    fireEvent.click(screen.getByRole("button", { name: "Restore" }));
    await flush();
    expect(message()).toBe("Restored");

    await act(async () => vi.advanceTimersByTime(999));
    expect(message()).toBe("Restored");
    await act(async () => vi.advanceTimersByTime(1));
    expect(message()).toBeNull();
    await act(async () => vi.advanceTimersByTime(5000));
    expect(message()).toBeNull();
  });

  it("closes on the × button and on the overlay, not inside the box", async () => {
    bridge({ get_current_version: () => Promise.reject("boom") });
    await renderApp();
    fireEvent.click(document.querySelector(".message-popup-content p")!);
    expect(message()).toBe("Error: boom");
    fireEvent.click(screen.getByRole("button", { name: "×" }));
    expect(message()).toBeNull();
  });

  it("closes when the overlay outside the box is clicked", async () => {
    bridge({ get_current_version: () => Promise.reject("boom") });
    await renderApp();
    fireEvent.click(document.querySelector(".message-popup-overlay")!);
    expect(message()).toBeNull();
  });
});

describe("toolbar", () => {
  it.each([
    ["X (Twitter)", "icon-x", EXTERNAL_PAGES.x],
    ["Bluesky", "icon-bluesky", EXTERNAL_PAGES.bluesky],
    ["YouTube", "icon-youtube", EXTERNAL_PAGES.youtube],
    ["Report Bug", "icon-bug", EXTERNAL_PAGES.reportBug],
  ])("%s opens its page", async (title, glyph, url) => {
    bridge();
    await renderApp();
    const button = screen.getByTitle(title);
    expect(button).toHaveClass("toolbar-icon-button");
    expect(button.querySelector(`svg.${glyph}`)).not.toBeNull();
    fireEvent.click(button);
    await flush();
    expect(sent("open_url")).toEqual([{ url }]);
  });

  it("puts ref=studvane on the three profiles and no query on the bug page", () => {
    for (const url of [EXTERNAL_PAGES.x, EXTERNAL_PAGES.bluesky, EXTERNAL_PAGES.youtube]) {
      expect(new URL(url).search).toBe("?ref=studvane");
    }
    expect(new URL(EXTERNAL_PAGES.reportBug).search).toBe("");
  });

  it("sends Report Bug to the project's tracker on GitHub", () => {
    expect(EXTERNAL_PAGES.reportBug).toBe("https://github.com/studvane/studvane/issues");
  });

  it("only logs a failed open", async () => {
    bridge({ open_url: () => Promise.reject("Error opening URL: no handler") });
    await renderApp();
    fireEvent.click(screen.getByTitle("YouTube"));
    await flush();
    expect(errorSpy).toHaveBeenCalledWith("Error opening URL:", "Error opening URL: no handler");
    expect(message()).toBeNull();
  });
});

describe("deriveGameFolderDisplay", () => {
  it.each([
    [
      "D:\\Steam\\steamapps\\common\\Football Manager 26\\fm_Data\\StreamingAssets\\aa\\StandaloneWindows64",
      "D:\\Steam\\steamapps\\common\\Football Manager 26",
    ],
    [
      "D:\\Games\\football manager 26\\FM_DATA\\StreamingAssets\\aa\\StandaloneWindows64",
      "D:\\Games\\football manager 26",
    ],
    [ASSET_FOLDER, GAME_FOLDER],
    ["/games/FM/StreamingAssets/aa/standalonewindows64/x", "/games/FM/StreamingAssets/aa"],
    ["/games/FM/StreamingAssets/aa", "/games/FM/StreamingAssets/aa"],
    ["/games/Fm26/FM_DATA/StandaloneWindows64", "/games/Fm26"],
    ["", ""],
    // The cut keeps the last root folder; one at the very start does not count.
    ["/a/Football Manager 26/b/Football Manager 26/fm_Data", "/a/Football Manager 26/b/Football Manager 26"],
    ["\\Football Manager 26\\x", "\\Football Manager 26\\x"],
    ["/x/Football Manager 26 Demo/y", "/x/Football Manager 26"],
    ["/x/fm_Data/y/Football Manager 26", "/x"],
  ])("%s → %s", (folder, shown) => {
    expect(deriveGameFolderDisplay(folder)).toBe(shown);
  });
});

describe("previewImageUrl", () => {
  it("converts a path, and falls back to file:// without the framework", () => {
    expect(previewImageUrl("")).toBe("");
    expect(previewImageUrl("/c/A/preview.png")).toBe("asset://localhost/%2Fc%2FA%2Fpreview.png");
    vi.mocked(convertFileSrc).mockImplementation(() => {
      throw new Error("The program's command bridge is not available");
    });
    expect(previewImageUrl("C:\\c\\A\\preview.png")).toBe("file://C:/c/A/preview.png");
    expect(previewImageUrl("/c/A/preview.png")).toBe("file:///c/A/preview.png");
  });
});
