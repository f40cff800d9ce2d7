import { describe, expect, it } from "vitest";
import { FRAME_MS, frameSubscription, type FrameClock } from "./frameSubscription";

/**
 * A page's main thread in simulated time: frames begin at 60 Hz boundaries once nothing runs, and
 * a draw keeps the thread busy for as long as it costs.
 */
function simulatedPage() {
  let now = 0;
  let lastFrame = 0;
  let next = 1;
  const timers = new Map<number, { at: number; run: () => void }>();
  const frames = new Map<number, (time: number) => void>();
  const clock: FrameClock = {
    now: () => now,
    nextFrame: (callback) => (frames.set(next, callback), next++),
    cancelFrame: (handle) => void frames.delete(handle),
    after: (ms, run) => (timers.set(next, { at: now + ms, run }), next++) as unknown as ReturnType<typeof setTimeout>,
    cancelAfter: (handle) => void timers.delete(handle as unknown as number),
  };
  /** The first frame boundary after the last frame that nothing running holds up. */
  const nextFrameAt = () => Math.max(lastFrame + FRAME_MS, Math.ceil(now / FRAME_MS - 1e-9) * FRAME_MS);
  return {
    clock,
    busy: (ms: number) => (now += ms),
    now: () => now,
    /** Runs timers and frames in time order until `until`, calling `change` every `every` ms. */
    run(until: number, change?: () => void, every = 5) {
      let changeAt = change ? now : Infinity;
      while (now < until) {
        const timer = [...timers.entries()].sort((a, b) => a[1].at - b[1].at)[0];
        const frameAt = frames.size ? nextFrameAt() : Infinity;
        const at = Math.min(timer?.[1].at ?? Infinity, frameAt, changeAt, until);
        now = Math.max(now, at);
        if (at === changeAt) {
          change!();
          changeAt += every;
        } else if (timer && at === timer[1].at) {
          timers.delete(timer[0]);
          timer[1].run();
        } else if (at === frameAt) {
          lastFrame = frameAt;
          const due = [...frames.values()];
          frames.clear();
          for (const callback of due) callback(frameAt);
        }
      }
    },
  };
}

/** A subscription to a source whose changes a test makes, drawn by a listener of the given cost. */
function subscribed(page: ReturnType<typeof simulatedPage>, cost: number) {
  const listeners = new Set<() => void>();
  const draws: number[] = [];
  const unsubscribe = frameSubscription((listener) => (listeners.add(listener), () => listeners.delete(listener)), page.clock)(() => {
    draws.push(page.now());
    page.busy(cost);
  });
  return { change: () => listeners.forEach((listener) => listener()), draws, unsubscribe };
}

describe("changes drawn by frame", () => {
  it("draws cheap changes once per frame while they come, the last one once, and a later one within a frame", () => {
    const page = simulatedPage();
    const source = subscribed(page, 2);
    page.run(1_000, source.change);
    const frames = source.draws.map((at) => Math.round(at / FRAME_MS));
    expect(new Set(frames).size).toBe(frames.length);
    expect(source.draws.length).toBeGreaterThan(55);
    const streamed = source.draws.length;
    page.run(2_000);
    expect(source.draws.length).toBe(streamed + 1);
    source.change();
    page.run(2_000 + 2 * FRAME_MS);
    expect(source.draws.length).toBe(streamed + 2);
  });

  it("leaves the main thread at least half its time when drawing costs more than a frame", () => {
    for (const cost of [40, 120]) {
      const page = simulatedPage();
      const source = subscribed(page, cost);
      page.run(3_000, source.change);
      expect(source.draws.length * cost).toBeLessThanOrEqual(3_000 * 0.55);
      expect(source.draws.length * cost).toBeGreaterThan(3_000 * 0.3);
      for (let at = 1; at < source.draws.length; at++) expect(source.draws[at] - source.draws[at - 1]).toBeGreaterThanOrEqual(2 * cost - FRAME_MS);
      // A later change waits no longer than it must.
      page.run(10_000);
      const settled = source.draws.length;
      source.change();
      page.run(10_000 + 2 * FRAME_MS);
      expect(source.draws.length).toBe(settled + 1);
    }
  });

  it("draws the last change once, however the stream's end falls against the draws", () => {
    for (const cost of [2, 40, 120])
      for (let end = 1_000; end < 1_000 + 2 * cost + FRAME_MS; end += 3) {
        const page = simulatedPage();
        const source = subscribed(page, cost);
        let last = 0;
        page.run(end, () => {
          source.change();
          last = page.now();
        });
        page.run(end + 4 * cost + 4 * FRAME_MS);
        expect(source.draws.filter((at) => at >= last)).toHaveLength(1);
      }
  });

  it("draws nothing after it is given up, also what was waiting", () => {
    for (const cost of [2, 60]) {
      const page = simulatedPage();
      const source = subscribed(page, cost);
      page.run(500, source.change);
      source.change();
      const drawn = source.draws.length;
      source.unsubscribe();
      page.run(2_000);
      expect(source.draws.length).toBe(drawn);
    }
  });
});
