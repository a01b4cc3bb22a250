import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { EXTERNAL_PAGES } from "./Header";
import { bridge, errorSpy, flush, message, renderApp, sent, setUpPageTests } from "../test/page";

vi.mock("../native", () => ({ invoke: vi.fn(), convertFileSrc: vi.fn(), listen: vi.fn() }));

setUpPageTests();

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
