// The page's only way to the core: the bridge that the shell (or the test
// harness) installs as window.vornu before this script runs.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface Bridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<() => void>;
  label: string;
}

declare global {
  interface Window {
    vornu?: Bridge;
  }
}

let override: Bridge | null = null;

/** Lets tests run the logic against a bridge of their own. */
export function setBridge(bridge: Bridge | null): void {
  override = bridge;
}

function bridge(): Bridge {
  const found = override ?? (typeof window !== 'undefined' ? window.vornu : undefined);
  if (!found) throw new Error('bridge unavailable');
  return found;
}

export function hasBridge(): boolean {
  return override !== null || (typeof window !== 'undefined' && window.vornu !== undefined);
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke<T>(command, args);
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

export async function listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<() => void> {
  try {
    return await bridge().listen<T>(event, handler);
  } catch {
    return () => undefined;
  }
}

export function windowLabel(): string {
  try {
    return bridge().label;
  } catch {
    return 'main';
  }
}

/** Command failures arrive as strings; anything else is turned into its text. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}
