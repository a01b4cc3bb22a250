import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { bridge, flush, message, renderApp, setUpPageTests } from "../test/page";

vi.mock("../native", () => ({ invoke: vi.fn(), convertFileSrc: vi.fn(), listen: vi.fn() }));

setUpPageTests();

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
