import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { NO_UPDATE, OFFER } from "../test/fixtures";
import { bridge, errorSpy, flush, logSpy, message, renderApp, sent, setUpPageTests, warnSpy } from "../test/page";

vi.mock("../native", () => ({ invoke: vi.fn(), convertFileSrc: vi.fn(), listen: vi.fn() }));

setUpPageTests();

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
