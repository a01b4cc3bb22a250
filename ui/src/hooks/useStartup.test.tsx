import { StrictMode } from "react";
import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import App from "../App";
import { ASSET_FOLDER, GAME_FOLDER } from "../test/fixtures";
import {
  bridge,
  calls,
  deferred,
  errorSpy,
  flush,
  installButton,
  logSpy,
  message,
  renderApp,
  setUpPageTests,
  status,
} from "../test/page";

vi.mock("../native", () => ({ invoke: vi.fn(), convertFileSrc: vi.fn(), listen: vi.fn() }));

setUpPageTests();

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
});
