// The undo toast: one undoable action at a time, offered for a few seconds. Once the
// toast has gone, the action stays undoable (Ctrl+Z) for a while longer, as an Edit
// menu's "Undo" does, until a newer action takes its place or it is undone.

import type { Timers } from './scheduler';
import { browserTimers } from './scheduler';

export interface UndoEntry {
  id: number;
  message: string;
  undo: () => Promise<void>;
}

export class UndoController {
  private entry: UndoEntry | null = null;
  /** The last action whose toast has gone, and until when it stays undoable. */
  private recent: { entry: UndoEntry; until: number } | null = null;
  private timer: unknown = null;
  private nextId = 1;
  /** While the user is on the toast (focus or pointer), it stays. */
  private held = false;
  private listeners = new Set<(entry: UndoEntry | null) => void>();

  constructor(
    private readonly timers: Timers = browserTimers,
    private readonly durationMs = 6000,
    private readonly keepMs = 60_000,
  ) {}

  /** The action the toast offers now. */
  get current(): UndoEntry | null {
    return this.entry;
  }

  /** The action Ctrl+Z undoes: the toast's, or the last one whose toast has gone a short while ago. */
  get undoable(): UndoEntry | null {
    if (this.entry) return this.entry;
    if (this.recent && this.timers.now() < this.recent.until) return this.recent.entry;
    this.recent = null;
    return null;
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
    this.recent = null;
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

  /** Runs the undoable action at most once; answers false when there is none. */
  async undo(): Promise<boolean> {
    const entry = this.undoable;
    if (!entry) return false;
    this.recent = null;
    this.set(null, false);
    await entry.undo();
    return true;
  }

  /** The toast goes; its action stays undoable for a while unless it has just been undone. */
  private set(entry: UndoEntry | null, keep = true): void {
    this.clearTimer();
    if (entry === null && this.entry && keep) this.recent = { entry: this.entry, until: this.timers.now() + this.keepMs };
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
