import { describe, expect, it, vi } from "vitest";
import { previewImageUrl } from "./api";
import { convertFileSrc } from "./native";
import { setUpPageTests } from "./test/page";

vi.mock("./native", () => ({ invoke: vi.fn(), convertFileSrc: vi.fn(), listen: vi.fn() }));

setUpPageTests();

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
