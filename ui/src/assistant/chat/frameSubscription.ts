// How the shown thread hears of its conversation's changes while an answer streams.

/** The timing a subscription draws by: the page's, or a test's. */
export interface FrameClock {
  now(): number;
  /** Runs `callback` before the next frame is drawn, with that frame's time. */
  nextFrame(callback: (time: number) => void): number;
  cancelFrame(handle: number): void;
  after(ms: number, callback: () => void): ReturnType<typeof setTimeout>;
  cancelAfter(handle: ReturnType<typeof setTimeout>): void;
}

const pageClock: FrameClock = {
  now: () => performance.now(),
  nextFrame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  after: (ms, callback) => setTimeout(callback, ms),
  cancelAfter: (handle) => clearTimeout(handle),
};

/** A frame at 60 Hz, in milliseconds. */
export const FRAME_MS = 1000 / 60;

/**
 * `subscribe` with its changes told at most once per frame: streamed pieces come faster than the
 * screen shows them, and a backlog of them must not be drawn one by one. Nor may drawing them take
 * the whole main thread, as the later pieces of a long answer cost more to draw: after a change is
 * drawn, the next waits as long again as the drawing took beyond one frame. The drawing is timed
 * to the next frame, so its layout and paint count too.
 */
export function frameSubscription(subscribe: (listener: () => void) => () => void, clock: FrameClock = pageClock) {
  return (listener: () => void) => {
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let pending = false;
    let notBefore = 0;
    const draw = () => {
      const began = clock.now();
      pending = false;
      listener();
      frame = clock.nextFrame((drawn) => {
        frame = 0;
        // Frames come a little early or late; a draw within half a frame of one is cheap.
        const beyond = drawn - began - FRAME_MS;
        notBefore = beyond > FRAME_MS / 2 ? drawn + beyond : drawn;
        if (pending && notBefore <= drawn) draw();
        else if (pending) changed();
      });
    };
    const changed = () => {
      pending = true;
      if (frame || timer !== undefined) return;
      const wait = notBefore - clock.now();
      if (wait <= 0) frame = clock.nextFrame(draw);
      else
        timer = clock.after(wait, () => {
          timer = undefined;
          frame = clock.nextFrame(draw);
        });
    };
    const unsubscribe = subscribe(changed);
    return () => {
      clock.cancelFrame(frame);
      if (timer !== undefined) clock.cancelAfter(timer);
      unsubscribe();
    };
  };
}
