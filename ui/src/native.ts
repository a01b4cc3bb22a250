// The page's side of the window's command bridge: commands, local-file addresses and events.

type Listener = (event: { event: string; id: number; payload: unknown }) => void;

interface Bridge {
  postMessage(message: unknown): Promise<unknown>;
}

interface Internals {
  nextId: number;
  listeners: Record<string, Record<number, Listener>>;
  dispatch(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Bridge | undefined> };
    __STUDVANE__?: Internals;
  }
}

function bridge(): Bridge {
  const handler = window.webkit?.messageHandlers?.studvane;
  if (!handler) throw new Error("The program's command bridge is not available");
  return handler;
}

function internals(): Internals {
  if (!window.__STUDVANE__) {
    const state: Internals = {
      nextId: 1,
      listeners: {},
      dispatch(event, payload) {
        for (const [id, listener] of Object.entries(state.listeners[event] ?? {})) {
          listener({ event, id: Number(id), payload });
        }
      },
    };
    window.__STUDVANE__ = state;
  }
  return window.__STUDVANE__;
}

// Resolves with the command's JSON answer; rejects with its error text.
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let answer: unknown;
  try {
    answer = await bridge().postMessage({ cmd, args });
  } catch (error) {
    throw error instanceof Error ? error.message : error;
  }
  return JSON.parse(String(answer)) as T;
}

// The asset-scheme address of a local file: the whole path percent-encoded as one component.
export function convertFileSrc(path: string): string {
  bridge();
  return `asset://localhost/${encodeURIComponent(path)}`;
}

// Registers a listener for an event from any target; resolves with a function that removes it.
export async function listen<T>(
  event: string,
  handler: (event: { event: string; id: number; payload: T }) => void,
): Promise<() => void> {
  const state = internals();
  const id = state.nextId++;
  (state.listeners[event] ??= {})[id] = handler as Listener;
  try {
    await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id });
  } catch (error) {
    delete state.listeners[event][id];
    throw error;
  }
  return () => {
    delete state.listeners[event]?.[id];
    void invoke("plugin:event|unlisten", { event, eventId: id });
  };
}
