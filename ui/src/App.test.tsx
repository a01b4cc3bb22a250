import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ASSET_FOLDER, installed } from "./test/fixtures";
import {
  bridge,
  calls,
  card,
  deferred,
  errorSpy,
  flush,
  installButton,
  message,
  overlayText,
  renderApp,
  sent,
  setUpPageTests,
  status,
} from "./test/page";

vi.mock("./native", () => ({ invoke: vi.fn(), convertFileSrc: vi.fn(), listen: vi.fn() }));

setUpPageTests();

describe("install", () => {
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
