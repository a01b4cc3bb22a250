import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { COLLECTIONS } from "../test/fixtures";
import {
  bridge,
  card,
  errorSpy,
  flush,
  installButton,
  logSpy,
  message,
  renderApp,
  sent,
  setUpPageTests,
  status,
} from "../test/page";

vi.mock("../native", () => ({ invoke: vi.fn(), convertFileSrc: vi.fn(), listen: vi.fn() }));

setUpPageTests();

describe("collection grid", () => {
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
