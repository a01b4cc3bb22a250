// The page rendered against a stand-in for the program. A test file mocks the command bridge
// (native.ts) with vi.mock and calls setUpPageTests(); bridge() then sets what the program answers.
import { act, cleanup, render, screen } from "@testing-library/react";
import "@testing-library/jest-dom/vitest";
import { afterEach, beforeEach, vi } from "vitest";
import type { MockInstance } from "vitest";
import App from "../App";
import { convertFileSrc, invoke, listen } from "../native";
import { ASSET_FOLDER, COLLECTIONS, NO_UPDATE } from "./fixtures";

type Args = Record<string, unknown>;
type Answer = (args: Args) => unknown;

// Every call to the native side, listener registrations included, in the order made.
export let calls: Array<{ cmd: string; args: Args }>;
let progress: ((event: { payload: unknown }) => void) | null;
type ConsoleSpy = MockInstance<(...args: unknown[]) => void>;
export let logSpy: ConsoleSpy;
export let warnSpy: ConsoleSpy;
export let errorSpy: ConsoleSpy;

export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function bridge(overrides: Record<string, Answer> = {}, listenAnswer?: () => Promise<() => void>) {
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

export function sent(cmd: string) {
  return calls.filter((call) => call.cmd === cmd).map((call) => call.args);
}

// Lets pending command answers reach the component.
export async function flush() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

export async function renderApp() {
  const view = render(<App />);
  await flush();
  return view;
}

export function card(name: string) {
  return screen.getByText(name, { selector: ".boot-name" }).closest(".boot-card") as HTMLElement;
}

export function status() {
  return document.querySelector(".selection-status")?.textContent;
}

export function message() {
  return document.querySelector(".message-popup-overlay .message-popup-content p")?.textContent ?? null;
}

export function overlayText() {
  return document.querySelector(".download-progress-text")?.textContent ?? null;
}

export async function sendProgress(payload: unknown) {
  await act(async () => progress!({ payload }));
}

export function installButton() {
  return screen.getByRole("button", { name: "Install Collection" });
}

export function setUpPageTests() {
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
}
