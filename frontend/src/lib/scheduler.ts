// When synchronisation passes start. One pass runs at a time; a request that
// arrives during a pass is remembered and runs once that pass has ended, so a
// change made mid-pass is never left unsent.

import type { SyncTrigger } from './types';

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  now(): number;
}

export const browserTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
  now: () => Date.now(),
};

export interface SchedulerOptions {
  /** Quiet time after the last change before a "mutation" pass. */
  mutationDelayMs: number;
  /** A "focus" pass is skipped when a pass started less than this long ago. */
  focusThrottleMs: number;
  /** Period of the "interval" passes. */
  intervalMs: number;
  /**
   * The pause before a pass that failed is tried again: `retryFirstMs` while the
   * trouble is younger than `retryQuickForMs`, then doubling up to `retryMaxMs`.
   */
  retryFirstMs: number;
  retryQuickForMs: number;
  retryMaxMs: number;
  /** Told the moment of the next try after a failed pass, and null once none is due. */
  onRetry?: (at: number | null) => void;
}

/**
 * The factor on every pause of the scheduler: 1 in the product. A test page may set
 * `globalThis.vornuTestTimeScale` (a number in (0, 1]) before the script runs, so
 * that its waits shrink with the core's; anything else counts as 1. Read once.
 */
export const timeScale: number = (() => {
  const value = (globalThis as { vornuTestTimeScale?: unknown }).vornuTestTimeScale;
  return typeof value === 'number' && Number.isFinite(value) && value > 0 && value <= 1 ? value : 1;
})();

export const defaultSchedulerOptions: SchedulerOptions = {
  mutationDelayMs: 1500 * timeScale,
  focusThrottleMs: 60_000 * timeScale,
  intervalMs: 5 * 60_000 * timeScale,
  // An offline pass is one refused connection, so retrying often costs nothing: every
  // 3 s for the first minute (a change arrives within seconds of a short outage), then
  // 6, 12, 24, 48 and at most 60 s between tries.
  retryFirstMs: 3000 * timeScale,
  retryQuickForMs: 60_000 * timeScale,
  retryMaxMs: 60_000 * timeScale,
};

/**
 * What a pass's end asks of the scheduler: "ok" (it reached Google: any retry is
 * called off), "retry" (Google could not be reached, failed or kept changes waiting:
 * try again soon), or nothing to change (the pass needs the user, or was not run).
 */
export type PassOutcome = 'ok' | 'retry' | void;

// Which remembered trigger to keep when several arrive during one pass: the
// one the user is most likely waiting for.
const PRIORITY: Record<SyncTrigger, number> = {
  manual: 6,
  mutation: 5,
  network_return: 4,
  startup: 3,
  focus: 2,
  interval: 1,
};

export class SyncScheduler {
  private running = false;
  private retryTimer: unknown = null;
  /** When the passes began failing (the clock's milliseconds); null while they succeed. */
  private troubleSince: number | null = null;
  private retryDelay = 0;
  /** When the window was hidden, while it is; null while it is shown. */
  private hiddenSince: number | null = null;
  /** A retry fell due while the window had been hidden too long: it runs when shown. */
  private retryHeld = false;
  private queued: SyncTrigger | null = null;
  private waiters: Array<() => void> = [];
  private mutationTimer: unknown = null;
  private intervalTimer: unknown = null;
  private lastStart = Number.NEGATIVE_INFINITY;
  private stopped = false;

  constructor(
    private readonly runPass: (trigger: SyncTrigger) => Promise<PassOutcome>,
    private readonly timers: Timers = browserTimers,
    private readonly options: SchedulerOptions = defaultSchedulerOptions,
  ) {}

  /** The first pass after start-up, and the periodic passes from then on. */
  start(): Promise<void> {
    this.stopped = false;
    if (this.intervalTimer === null) {
      this.intervalTimer = this.timers.setInterval(() => void this.request('interval'), this.options.intervalMs);
    }
    return this.request('startup');
  }

  stop(): void {
    this.stopped = true;
    if (this.intervalTimer !== null) this.timers.clearInterval(this.intervalTimer);
    if (this.mutationTimer !== null) this.timers.clearTimeout(this.mutationTimer);
    this.intervalTimer = null;
    this.mutationTimer = null;
    this.endTrouble();
  }

  /** Whether a failed pass is waiting to be tried again. */
  get retrying(): boolean {
    return this.retryTimer !== null || this.retryHeld;
  }

  /**
   * The window was hidden or shown. Retries stop once it has been hidden for
   * longer than the interval, and a held one runs as soon as it is shown again.
   */
  visibility(hidden: boolean): void {
    if (hidden) {
      if (this.hiddenSince === null) this.hiddenSince = this.timers.now();
      return;
    }
    this.hiddenSince = null;
    if (this.retryHeld && !this.stopped) {
      this.retryHeld = false;
      void this.request('interval');
    }
  }

  private endTrouble(): void {
    if (this.retryTimer !== null) this.timers.clearTimeout(this.retryTimer);
    if (this.retryTimer !== null) this.options.onRetry?.(null);
    this.retryTimer = null;
    this.retryHeld = false;
    this.troubleSince = null;
    this.retryDelay = 0;
  }

  /** The next try after a failed pass: quick while the trouble is young, then backing off. */
  private scheduleRetry(): void {
    if (this.stopped) return;
    const now = this.timers.now();
    const o = this.options;
    if (this.troubleSince === null) this.troubleSince = now;
    this.retryDelay =
      now - this.troubleSince < o.retryQuickForMs ? o.retryFirstMs : Math.min(o.retryMaxMs, Math.max(o.retryFirstMs, this.retryDelay) * 2);
    if (this.retryTimer !== null) this.timers.clearTimeout(this.retryTimer);
    this.retryTimer = this.timers.setTimeout(() => {
      this.retryTimer = null;
      if (this.stopped) return;
      if (this.hiddenSince !== null && this.timers.now() - this.hiddenSince > o.intervalMs) {
        this.retryHeld = true;
        return;
      }
      void this.request('interval');
    }, this.retryDelay);
    this.options.onRetry?.(now + this.retryDelay);
  }

  /** A local change was made: sync once the changes have paused. */
  mutation(): void {
    if (this.stopped) return;
    if (this.mutationTimer !== null) this.timers.clearTimeout(this.mutationTimer);
    this.mutationTimer = this.timers.setTimeout(() => {
      this.mutationTimer = null;
      void this.request('mutation');
    }, this.options.mutationDelayMs);
  }

  focus(): void {
    if (this.running || this.timers.now() - this.lastStart < this.options.focusThrottleMs) return;
    void this.request('focus');
  }

  online(): void {
    void this.request('network_return');
  }

  manual(): Promise<void> {
    return this.request('manual');
  }

  get busy(): boolean {
    return this.running;
  }

  /** Starts a pass now, or after the running one; resolves when it has ended. */
  request(trigger: SyncTrigger): Promise<void> {
    if (this.stopped) return Promise.resolve();
    if (trigger === 'mutation' && this.mutationTimer !== null) {
      this.timers.clearTimeout(this.mutationTimer);
      this.mutationTimer = null;
    }
    if (this.running) {
      if (this.queued === null || PRIORITY[trigger] > PRIORITY[this.queued]) this.queued = trigger;
      return new Promise((resolve) => this.waiters.push(resolve));
    }
    return this.run(trigger);
  }

  private async run(trigger: SyncTrigger): Promise<void> {
    this.running = true;
    this.lastStart = this.timers.now();
    let outcome: PassOutcome = 'retry';
    try {
      outcome = await this.runPass(trigger);
    } catch {
      // The pass reports its own failure to the view; it is tried again.
    } finally {
      this.running = false;
    }
    if (outcome === 'ok') this.endTrouble();
    // A follow-up pass about to run answers for the retry.
    else if (outcome === 'retry' && this.queued === null) this.scheduleRetry();
    else if (outcome === 'retry' && this.troubleSince === null) this.troubleSince = this.timers.now();
    const next = this.queued;
    const waiting = this.waiters;
    this.queued = null;
    this.waiters = [];
    if (next !== null && !this.stopped) {
      // The requests made during this pass are answered by the follow-up.
      void this.run(next).then(() => waiting.forEach((resolve) => resolve()));
    } else {
      waiting.forEach((resolve) => resolve());
    }
  }
}
