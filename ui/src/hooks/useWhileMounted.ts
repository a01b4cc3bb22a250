import { useEffect, useEffectEvent, useRef } from "react";

interface Running {
  stop: (() => void) | void;
  leaving: boolean;
}

// Runs `start` when the component mounts, and the stop function it returns when the component
// unmounts. In development, strict mode unmounts and remounts each component once at once; the
// stop waits a microtask, so that trial keeps what was started instead of starting it twice.
export function useWhileMounted(start: () => (() => void) | void) {
  const begin = useEffectEvent(start);
  const running = useRef<Running | null>(null);

  useEffect(() => {
    const run = (running.current ??= { stop: begin(), leaving: false });
    run.leaving = false;
    return () => {
      run.leaving = true;
      queueMicrotask(() => {
        if (!run.leaving) return;
        running.current = null;
        run.stop?.();
      });
    };
  }, []);
}
