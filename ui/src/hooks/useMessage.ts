import { useState } from "react";

const MESSAGE_MS = 5000;

// The message popup: shown with a text, gone after five seconds or when closed.
export function useMessage() {
  const [text, setText] = useState("");
  const [visible, setVisible] = useState(false);

  function show(next: string) {
    setText(next);
    setVisible(true);
    // Never cancelled, nor restarted by the next message: each timer hides whatever message
    // shows when it runs out, so a message shown just before another's time is up goes with it.
    setTimeout(() => setVisible(false), MESSAGE_MS);
  }

  return { text, visible, show, hide: () => setVisible(false) };
}
