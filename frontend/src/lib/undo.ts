// The undo toast: one undoable action at a time, offered for a few seconds.

import type { Timers } from './scheduler';
import { browserTimers } from './scheduler';

export interface UndoEntry {
  id: number;
  message: string;
  undo: () => Promise<void>;
}

export class UndoController {
  private entry: UndoEntry | null = null;
  private timer: unknown = null;
  private nextId = 1;
  /** While the user is on the toast (focus or pointer), it stays. */
  private held = false;
  private listeners = new Set<(entry: UndoEntry | null) => void>();

  constructor(
    private readonly timers: Timers = browserTimers,
    private readonly durationMs = 6000,
  ) {}

  get current(): UndoEntry | null {
    return this.entry;
  }

  subscribe(listener: (entry: UndoEntry | null) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Offers an action for undo; a newer offer replaces an older one. */
  offer(message: string, undo: () => Promise<void>): UndoEntry {
    this.clearTimer();
    const entry = { id: this.nextId++, message, undo };
    this.entry = entry;
    if (!this.held) this.arm();
    this.emit();
    return entry;
  }

  /**
   * The user reached the toast (true) or left it (false): it stays while held, and
   * is offered for the whole time again once left.
   */
  hold(on: boolean): void {
    if (on === this.held) return;
    this.held = on;
    this.clearTimer();
    if (!on && this.entry) this.arm();
  }

  private arm(): void {
    const id = this.entry?.id;
    this.timer = this.timers.setTimeout(() => {
      if (this.entry?.id === id) this.set(null);
    }, this.durationMs);
  }

  dismiss(): void {
    this.set(null);
  }

  /** Runs the offered undo at most once; answers false when nothing was offered. */
  async undo(): Promise<boolean> {
    const entry = this.entry;
    if (!entry) return false;
    this.set(null);
    await entry.undo();
    return true;
  }

  private set(entry: UndoEntry | null): void {
    this.clearTimer();
    this.entry = entry;
    if (entry === null) this.held = false;
    this.emit();
  }

  private clearTimer(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private emit(): void {
    for (const listener of this.listeners) listener(this.entry);
  }
}
