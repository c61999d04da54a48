// The main window's dialogs and the calls behind them, beside the model: the
// user's list arrangement, archive cleanup, calendar events and their editing,
// feedback, product updates and the quick-add window. Like the model, this is
// the views' only way to the core for these surfaces.

import { calendarFilter, dialogView, filterSelected, viewOpened, type TrackedEvent } from './analytics';
import { errorText, invoke } from './bridge';
import type { UpdateCalendarEventInput } from './calendarEvents';
import { shownCalendars } from './calendarEvents';
import { feedbackDocument, feedbackOutcome, type FeedbackDraft, type FeedbackOutcome, type FeedbackResult } from './feedback';
import type { Lang } from './i18n';
import { defaultPrefs, parsePrefs, storedPrefs, type FrontPrefs } from './prefs';
import { ProductUpdater } from './productUpdate';
import { QuickAddLauncher } from './quickAdd';
import type { CalendarEventRecord, CalendarListEntry } from './types';

export type Dialog = { kind: 'manage'; listId: string | null } | { kind: 'archive' } | { kind: 'product' } | { kind: 'feedback' } | null;

export interface SurfaceState {
  prefs: FrontPrefs;
  dialog: Dialog;
}

/** What the surfaces need of the main model. */
export interface SurfaceHost {
  lang(): Lang;
  windowTitle(): string;
  /** Reads the cache again for the tasks the main window holds, and shows them. */
  reloadSnapshot(): Promise<void>;
  /** A task changed in the cache from elsewhere: a pass should send it. */
  changedElsewhere(): void;
}

export class Surfaces {
  state: SurfaceState = { prefs: defaultPrefs, dialog: null };
  readonly updater = new ProductUpdater();
  readonly quickAdd: QuickAddLauncher;
  private listeners = new Set<() => void>();
  private started = false;

  constructor(private readonly host: SurfaceHost) {
    this.quickAdd = new QuickAddLauncher(() => host.windowTitle());
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<SurfaceState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  /** The stored settings, read once at start by the model. */
  load(stored: Record<string, string>): void {
    this.set({ prefs: parsePrefs(stored) });
  }

  /** Once signed in: the quick-add window's link, the shortcut and a quiet update check. */
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    await this.quickAdd.start(() => void this.host.reloadSnapshot().then(() => this.host.changedElsewhere()));
    await this.quickAdd.registerShortcut(this.state.prefs.shortcut);
    void this.updater.check(true);
  }

  stop(): void {
    this.quickAdd.stop();
  }

  open(dialog: Dialog): void {
    const before = this.state.dialog?.kind ?? null;
    this.set({ dialog });
    const view = dialog && dialog.kind !== before ? dialogView(dialog.kind) : null;
    if (view) this.track(viewOpened(view));
  }

  /** Usage reports are never awaited, and their failures change nothing the user sees. */
  private track(event: TrackedEvent): void {
    void invoke('analytics_track', { name: event.name, params: event.params }).catch(() => undefined);
  }

  // ---- the user's arrangement ---------------------------------------------

  /** Stores the changed preferences; shown at once, put back when storing fails. */
  async setPrefs(patch: Partial<FrontPrefs>): Promise<string | null> {
    const before = this.state.prefs;
    this.set({ prefs: { ...before, ...patch } });
    if (patch.calendars !== undefined) this.track(filterSelected(calendarFilter(patch.calendars)));
    try {
      for (const [key, value] of storedPrefs(patch)) await invoke('sync_set_app_setting', { key, value });
      return null;
    } catch (error) {
      this.set({ prefs: before });
      return errorText(error);
    }
  }

  async setShortcut(accelerator: string): Promise<string | null> {
    const failure = await this.setPrefs({ shortcut: accelerator });
    if (failure) return failure;
    const status = await this.quickAdd.registerShortcut(accelerator);
    return status.error;
  }

  // ---- archive cleanup -----------------------------------------------------

  /** Removes old completed tasks from the cache; the number removed, or the failure's text. */
  async purgeArchived(days: 7 | 30): Promise<number | string> {
    try {
      const result = await invoke<{ deleted_count: number; cutoff: string }>('sync_purge_archived_tasks', { olderThanDays: days });
      await this.host.reloadSnapshot();
      return Number(result.deleted_count);
    } catch (error) {
      return errorText(error);
    }
  }

  // ---- calendar ------------------------------------------------------------

  calendarLists(): Promise<CalendarListEntry[]> {
    return invoke<CalendarListEntry[]>('google_calendar_lists');
  }

  /** One month's events of the chosen calendars, with the calendars. */
  async monthEvents(month: string): Promise<{ calendars: CalendarListEntry[]; events: CalendarEventRecord[] }> {
    const calendars = await this.calendarLists();
    const ids = shownCalendars(calendars, this.state.prefs.calendars);
    const events = ids.length === 0 ? [] : await invoke<CalendarEventRecord[]>('google_calendar_events', { month, calendarIds: ids });
    return { calendars, events };
  }

  updateEvent(input: UpdateCalendarEventInput): Promise<CalendarEventRecord> {
    return invoke<CalendarEventRecord>('google_update_calendar_event', { input });
  }

  deleteEvent(event: CalendarEventRecord): Promise<void> {
    return invoke<void>('google_delete_calendar_event', { calendarId: event.calendar_id, eventId: event.id });
  }

  // ---- feedback ------------------------------------------------------------

  appVersion(): Promise<string> {
    return invoke<string>('plugin:app|version');
  }

  async sendFeedback(draft: FeedbackDraft): Promise<FeedbackOutcome> {
    try {
      const version = await this.appVersion();
      const lang = this.host.lang();
      const body = JSON.stringify(feedbackDocument(draft, { version, locale: lang === 'en' ? 'en' : 'zh-CN' }));
      return feedbackOutcome(await invoke<FeedbackResult>('submit_feedback', { body }));
    } catch (error) {
      return feedbackOutcome(errorText(error));
    }
  }

  openPrivacy(): Promise<void> {
    return this.updater.openPage(this.host.lang() === 'en' ? 'privacy-en' : 'privacy-zh');
  }
}
