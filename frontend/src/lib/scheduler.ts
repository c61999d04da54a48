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
}

export const defaultSchedulerOptions: SchedulerOptions = {
  mutationDelayMs: 1500,
  focusThrottleMs: 60_000,
  intervalMs: 5 * 60_000,
};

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
  private queued: SyncTrigger | null = null;
  private waiters: Array<() => void> = [];
  private mutationTimer: unknown = null;
  private intervalTimer: unknown = null;
  private lastStart = Number.NEGATIVE_INFINITY;
  private stopped = false;

  constructor(
    private readonly runPass: (trigger: SyncTrigger) => Promise<void>,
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
    try {
      await this.runPass(trigger);
    } catch {
      // The pass reports its own failure to the view.
    } finally {
      this.running = false;
    }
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
