// The quick-add window: the main window creates it, shows it for the global
// shortcut and the tray's "new task", and reloads its snapshot when a task was
// saved there. The two pages talk through events addressed to each other.

import { Throttle } from './analytics';
import { errorText, invoke as bridgeInvoke, listen as bridgeListen, type BridgeEvent } from './bridge';

export const QUICK_ADD_LABEL = 'quick-add';
export const QUICK_ADD_URL = '/quick-add';

export const QUICK_ADD_EVENTS = {
  /** main → quick-add: show yourself for this source. */
  open: 'vornu://quick-add-open',
  /** quick-add → main: the page has loaded and listens. */
  ready: 'vornu://quick-add-ready',
  /** quick-add → main: a task was stored in the shared cache. */
  saved: 'vornu://quick-add-saved',
} as const;

/** How the window was opened; it decides the entry point of the saved task. */
export type QuickAddSource = 'shortcut' | 'tray' | 'app';

export function entryPointOf(source: QuickAddSource): 'shortcut' | 'quick_add' {
  return source === 'shortcut' ? 'shortcut' : 'quick_add';
}

/** Whether this page is the quick-add window. */
export function isQuickAddPage(label: string, pathname: string): boolean {
  return label === QUICK_ADD_LABEL || (label === '' && pathname === QUICK_ADD_URL);
}

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
type Listen = <T>(event: string, handler: (e: BridgeEvent<T>) => void) => Promise<() => void>;

// ---- accelerators ----------------------------------------------------------

const MODIFIERS = ['Ctrl', 'Alt', 'Shift', 'Super'] as const;

/** The accelerator of a key press ("Ctrl+Alt+N"), or null when it makes none. */
export function acceleratorOf(e: { key: string; code?: string; ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean }): string | null {
  let key: string | null = null;
  const code = e.code ?? '';
  if (/^Key[A-Z]$/.test(code)) key = code.slice(3);
  else if (/^Digit[0-9]$/.test(code)) key = code.slice(5);
  else if (/^F([1-9]|1[0-2])$/.test(code)) key = code;
  else if (code === 'Space') key = 'Space';
  else if (/^[a-z0-9]$/i.test(e.key)) key = e.key.toUpperCase();
  if (!key) return null;
  // A bare key or Shift+key would swallow typing everywhere.
  const isFunction = /^F\d+$/.test(key);
  if (!e.ctrlKey && !e.altKey && !e.metaKey && !isFunction) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Super');
  parts.push(key);
  return parts.join('+');
}

/** The pieces of an accelerator, for showing it key by key. */
export function acceleratorKeys(accelerator: string): string[] {
  return accelerator.split('+').filter(Boolean);
}

export function isValidAccelerator(accelerator: string): boolean {
  const keys = acceleratorKeys(accelerator);
  if (keys.length < 1) return false;
  const last = keys[keys.length - 1];
  const mods = keys.slice(0, -1);
  if (!mods.every((m) => (MODIFIERS as readonly string[]).includes(m))) return false;
  if (!/^([A-Z0-9]|F([1-9]|1[0-2])|Space)$/.test(last)) return false;
  return mods.some((m) => m !== 'Shift') || /^F\d+$/.test(last);
}

/** Registering failed because the session cannot take global shortcuts at all. */
export function isWaylandRefusal(error: string): boolean {
  return /X11 only|wayland/i.test(error);
}

// ---- main window side -----------------------------------------------------

export interface ShortcutStatus {
  accelerator: string | null;
  error: string | null;
}

export class QuickAddLauncher {
  private source: QuickAddSource = 'app';
  private unlisteners: Array<() => void> = [];
  private registered: string | null = null;
  shortcut: ShortcutStatus = { accelerator: null, error: null };
  private statusListeners = new Set<() => void>();

  constructor(
    private readonly windowTitle: () => string,
    private readonly invoke: Invoke = bridgeInvoke,
    private readonly listen: Listen = bridgeListen,
    private readonly makeChannel: (onMessage: (m: unknown) => void) => unknown = defaultChannel,
  ) {}

  /** Listens to the quick-add page; `onSaved` runs after each task it stored. */
  async start(onSaved: () => void): Promise<void> {
    this.unlisteners.push(
      await this.listen(QUICK_ADD_EVENTS.ready, () => void this.tell()),
      await this.listen(QUICK_ADD_EVENTS.saved, () => onSaved()),
    );
  }

  stop(): void {
    for (const u of this.unlisteners) u();
    this.unlisteners = [];
  }

  onShortcutStatus(listener: () => void): () => void {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  }

  private tell(): Promise<unknown> {
    return this.invoke('plugin:event|emit_to', { target: QUICK_ADD_LABEL, event: QUICK_ADD_EVENTS.open, payload: { source: this.source } }).catch(() => undefined);
  }

  /** Shows the window, creating it the first time. */
  async open(source: QuickAddSource): Promise<string | null> {
    this.source = source;
    const exists = await this.invoke<boolean>('plugin:window|is_visible', { label: QUICK_ADD_LABEL }).then(
      () => true,
      () => false,
    );
    try {
      if (exists) {
        await this.invoke('plugin:window|show', { label: QUICK_ADD_LABEL });
        await this.invoke('plugin:window|set_focus', { label: QUICK_ADD_LABEL }).catch(() => undefined);
        await this.tell();
      } else {
        // The page says when it listens (the ready event); the source follows then.
        await this.invoke('plugin:window|create', {
          options: {
            label: QUICK_ADD_LABEL,
            url: QUICK_ADD_URL,
            title: this.windowTitle(),
            width: 640,
            height: 440,
            resizable: false,
            decorations: false,
            alwaysOnTop: true,
            skipTaskbar: true,
            center: true,
            visible: true,
            focus: true,
          },
        });
      }
      return null;
    } catch (error) {
      return errorText(error);
    }
  }

  /** Registers the shortcut (replacing the one registered before); "off" only removes it. */
  async registerShortcut(accelerator: string): Promise<ShortcutStatus> {
    // A page loaded before this one may still hold the accelerator, with a handler
    // that no longer exists.
    const stale = [this.registered, accelerator].filter((a): a is string => a !== null && isValidAccelerator(a));
    if (stale.length) await this.invoke('plugin:global-shortcut|unregister', { shortcuts: [...new Set(stale)] }).catch(() => undefined);
    this.registered = null;
    if (accelerator === 'off' || !isValidAccelerator(accelerator)) {
      this.setStatus({ accelerator: null, error: null });
      return this.shortcut;
    }
    try {
      const handler = this.makeChannel((message) => {
        const m = message as { state?: string };
        if (!m || m.state === undefined || m.state === 'Pressed') void this.open('shortcut');
      });
      await this.invoke('plugin:global-shortcut|register', { shortcuts: [accelerator], handler });
      this.registered = accelerator;
      this.setStatus({ accelerator, error: null });
    } catch (error) {
      this.setStatus({ accelerator: null, error: errorText(error) });
    }
    return this.shortcut;
  }

  private setStatus(status: ShortcutStatus): void {
    this.shortcut = status;
    for (const l of this.statusListeners) l();
  }
}

function defaultChannel(onMessage: (message: unknown) => void): unknown {
  const Channel = (typeof window !== 'undefined' ? (window.vornu as unknown as { Channel?: new (f: (m: unknown) => void) => unknown } | undefined)?.Channel : undefined);
  if (!Channel) throw new Error('channels unavailable');
  return new Channel(onMessage);
}

// ---- quick-add window side ------------------------------------------------

export interface QuickAddContext {
  settings: Record<string, string>;
  lists: import('./types').TaskListRecord[];
}

export interface QuickTask {
  listId: string;
  title: string;
  notes: string | null;
  due: string | null;
}

/** The quick-add page's calls: its settings and lists, saving, hiding, and the main window's messages. */
export class QuickAddPage {
  private readonly interactionThrottle: Throttle;

  constructor(
    private readonly invoke: Invoke = bridgeInvoke,
    private readonly listen: Listen = bridgeListen,
    private readonly now: () => number = () => Date.now(),
  ) {
    this.interactionThrottle = new Throttle(1000);
  }

  /** A pointer or key action in this window, reported with its language at most once a second, as the main window does. */
  interaction(language: string): void {
    if (!this.interactionThrottle.take(this.now())) return;
    void this.invoke('analytics_interaction', { language }).catch(() => undefined);
  }

  /** Read again each time the window shows: the main window may have changed them. */
  async context(): Promise<QuickAddContext> {
    const settings = await this.invoke<Record<string, string>>('sync_app_settings').catch(() => ({}) as Record<string, string>);
    // Only the lists: a list id that names none asks for no tasks.
    const snapshot = await this.invoke<import('./types').CachedSnapshot>('sync_cached_snapshot', { taskListId: '' }).catch(() => null);
    return { settings: settings ?? {}, lists: snapshot?.task_lists ?? [] };
  }

  /** Listens for the main window's "show yourself", then says the page is ready for it. */
  async connect(onOpen: (source: QuickAddSource) => void): Promise<() => void> {
    const unlisten = await this.listen<{ source?: QuickAddSource }>(QUICK_ADD_EVENTS.open, (e) => {
      const s = e.payload?.source;
      onOpen(s === 'shortcut' || s === 'tray' ? s : 'app');
    });
    await this.invoke('plugin:event|emit_to', { target: 'main', event: QUICK_ADD_EVENTS.ready, payload: null }).catch(() => undefined);
    return unlisten;
  }

  /** Stores the task in the shared cache and tells the main window; the failure's text, or null. */
  async save(task: QuickTask, source: QuickAddSource, lastListKey: string): Promise<string | null> {
    try {
      await this.invoke('sync_create_task', {
        input: { task_list_id: task.listId, title: task.title, notes: task.notes, due: task.due, parent: null, previous: null },
        analytics: { entry_point: entryPointOf(source) },
      });
    } catch (error) {
      return errorText(error);
    }
    await this.invoke('sync_set_app_setting', { key: lastListKey, value: task.listId }).catch(() => undefined);
    await this.invoke('plugin:event|emit_to', { target: 'main', event: QUICK_ADD_EVENTS.saved, payload: { listId: task.listId } }).catch(() => undefined);
    return null;
  }

  hide(): Promise<unknown> {
    return this.invoke('plugin:window|hide').catch(() => undefined);
  }
}
