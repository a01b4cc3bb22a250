import { StrictMode } from "react";
import { act, fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import App from "../App";
import { installed } from "../test/fixtures";
import {
  bridge,
  deferred,
  errorSpy,
  flush,
  installButton,
  logSpy,
  message,
  overlayText,
  renderApp,
  sendProgress,
  setUpPageTests,
} from "../test/page";

vi.mock("../native", () => ({ invoke: vi.fn(), convertFileSrc: vi.fn(), listen: vi.fn() }));

setUpPageTests();

describe("download progress", () => {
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

  it("logs a failed listener registration", async () => {
    bridge({}, () => Promise.reject("Command plugin:event|listen not allowed by ACL"));
    await renderApp();
    expect(errorSpy).toHaveBeenCalledWith(
      "Error setting up download listener:",
      "Command plugin:event|listen not allowed by ACL",
    );
    expect(message()).toBeNull();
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
});
