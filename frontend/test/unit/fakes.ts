// A manual clock and a scripted bridge for the unit tests.
import type { Bridge, BridgeEvent } from '../../src/lib/bridge';
import type { Timers } from '../../src/lib/scheduler';

export class ManualTimers implements Timers {
  private time = 0;
  private nextId = 1;
  private jobs = new Map<number, { at: number; fn: () => void; every: number | null }>();

  now(): number {
    return this.time;
  }
  setTimeout(fn: () => void, ms: number): unknown {
    const id = this.nextId++;
    this.jobs.set(id, { at: this.time + ms, fn, every: null });
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.jobs.delete(handle as number);
  }
  setInterval(fn: () => void, ms: number): unknown {
    const id = this.nextId++;
    this.jobs.set(id, { at: this.time + ms, fn, every: ms });
    return id;
  }
  clearInterval(handle: unknown): void {
    this.jobs.delete(handle as number);
  }
  /** Moves the clock on, running each job that falls due, in time order. */
  async advance(ms: number): Promise<void> {
    const end = this.time + ms;
    for (;;) {
      let nextId = -1;
      let next: { at: number; fn: () => void; every: number | null } | null = null;
      for (const [id, job] of this.jobs) if (job.at <= end && (!next || job.at < next.at)) [nextId, next] = [id, job];
      if (!next) break;
      this.time = next.at;
      if (next.every !== null) next.at += next.every;
      else this.jobs.delete(nextId);
      next.fn();
      await flush();
    }
    this.time = end;
    await flush();
  }
}

export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, any>) => unknown;

/** A bridge whose commands are answered by the test's handlers. */
export class ScriptedBridge implements Bridge {
  label = 'main';
  calls: Call[] = [];
  handlers: Record<string, Handler> = {};
  private listeners = new Map<string, Array<(e: BridgeEvent) => void>>();

  on(command: string, handler: Handler): this {
    this.handlers[command] = handler;
    return this;
  }
  invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ command, args });
    const handler = this.handlers[command];
    if (!handler) return Promise.reject(`Command ${command} not found`);
    try {
      return Promise.resolve(handler(args)).then((v) => structuredClone(v) as T);
    } catch (error) {
      return Promise.reject(error);
    }
  }
  async listen<T>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<() => void> {
    const list = this.listeners.get(event) ?? [];
    list.push(handler as (e: BridgeEvent) => void);
    this.listeners.set(event, list);
    return () => undefined;
  }
  emit(event: string, payload: unknown = null): void {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, payload });
  }
  commands(name: string): Call[] {
    return this.calls.filter((c) => c.command === name);
  }
}
