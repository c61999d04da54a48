// The quick-add window's whole page: a card with the title, notes, list, due
// date and time. Enter saves, Escape hides; the main window is told of each
// saved task so that it shows it at once.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { composeDue, dateKey } from '../lib/dates';
import { parseLang, type Lang } from '../lib/i18n';
import { PREF_KEYS, listForNewTask, parsePrefs, sidebarLists, type FrontPrefs } from '../lib/prefs';
import { QuickAddPage, acceleratorKeys, type QuickAddSource } from '../lib/quickAdd';
import { SETTING_KEYS, isDark, type Theme } from '../lib/settings';
import { st } from '../lib/surfaceTexts';
import type { TaskListRecord } from '../lib/types';
import { AppMark } from './icons';
import { DateTrigger, TimeTrigger } from './Pickers';
import { useSystemDark } from './context';

interface Draft {
  title: string;
  notes: string;
  listId: string | null;
  date: string | null;
  time: string | null;
}

const emptyDraft: Draft = { title: '', notes: '', listId: null, date: null, time: null };

export function hasDraft(d: Pick<Draft, 'title' | 'notes'>): boolean {
  return d.title.trim() !== '' || d.notes.trim() !== '';
}

export function QuickAddWindow({ page: given }: { page?: QuickAddPage }) {
  const page = useMemo(() => given ?? new QuickAddPage(), []);
  const hide = () => page.hide();
  const [lang, setLang] = useState<Lang>('zh');
  const [theme, setTheme] = useState<Theme>('system');
  const [prefs, setPrefs] = useState<FrontPrefs | null>(null);
  const [lists, setLists] = useState<TaskListRecord[]>([]);
  const [draft, setDraft] = useState<Draft>(emptyDraft);
  const [source, setSource] = useState<QuickAddSource>('app');
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const [saving, setSaving] = useState(false);
  const titleRef = useRef<HTMLInputElement>(null);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const langRef = useRef(lang);
  langRef.current = lang;
  const t = (key: Parameters<typeof st>[1], vars?: Record<string, string | number>) => st(lang, key, vars);

  // Settings and lists are read again each time the window is shown: the main
  // window may have changed them meanwhile.
  const reload = async () => {
    const { settings: stored, lists: found } = await page.context();
    setLang(parseLang(stored[SETTING_KEYS.language]));
    const th = stored[SETTING_KEYS.theme];
    setTheme(th === 'light' || th === 'dark' ? th : 'system');
    const p = parsePrefs(stored);
    setPrefs(p);
    setLists(found);
    const current = draftRef.current;
    if (!current.listId || !found.some((l) => l.id === current.listId)) setDraft({ ...current, listId: listForNewTask(found, p) });
  };

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    void (async () => {
      await reload();
      unlisten = await page.connect((s) => {
        setSource(s);
        setStatus(null);
        void reload();
        titleRef.current?.focus();
      });
      titleRef.current?.focus();
    })();
    const onBlur = () => {
      // An empty card gets out of the way; a draft keeps the window up.
      if (!hasDraft(draftRef.current)) void hide();
    };
    const onAction = () => page.interaction(langRef.current);
    window.addEventListener('blur', onBlur);
    window.addEventListener('pointerdown', onAction, true);
    window.addEventListener('keydown', onAction, true);
    return () => {
      unlisten?.();
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('pointerdown', onAction, true);
      window.removeEventListener('keydown', onAction, true);
    };
  }, []);

  const systemDark = useSystemDark();
  const dark = isDark(theme, systemDark);
  useEffect(() => {
    document.documentElement.classList.toggle('dark', dark);
    document.documentElement.lang = lang === 'en' ? 'en' : 'zh-CN';
    document.title = t('quickTitle');
  }, [dark, lang]);

  const shown = useMemo(() => (prefs ? sidebarLists(lists, prefs) : lists), [lists, prefs]);
  const today = dateKey(new Date());

  const save = async () => {
    if (saving) return;
    const d = draftRef.current;
    const title = d.title.trim();
    if (!title) {
      setStatus({ text: t('quickEmptyTitle'), error: true });
      titleRef.current?.focus();
      return;
    }
    const list = lists.find((l) => l.id === d.listId);
    if (!list) {
      setStatus({ text: t('quickNoList'), error: true });
      return;
    }
    setSaving(true);
    const failure = await page.save({ listId: list.id, title, notes: d.notes.trim() ? d.notes : null, due: d.date ? composeDue(d.date, d.time) : null }, source, PREF_KEYS.quickAddList);
    setSaving(false);
    if (failure) {
      setStatus({ text: t('quickFailed', { error: failure }), error: true });
      return;
    }
    setDraft({ ...emptyDraft, listId: list.id });
    setStatus({ text: t('quickSaved', { list: list.title }), error: false });
    await hide();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.defaultPrevented) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      void hide();
    } else if (e.key === 'Enter' && !e.isComposing && !(e.shiftKey && (e.target as HTMLElement).tagName === 'TEXTAREA')) {
      // Enter inside a picker belongs to the picker.
      if ((e.target as HTMLElement).closest('.merl-date-popover, .merl-time-popover')) return;
      e.preventDefault();
      void save();
    }
  };

  const shortcut = prefs?.shortcut ?? null;
  const keys = shortcut && shortcut !== 'off' ? acceleratorKeys(shortcut) : [];

  return (
    // The window's own ground around the card follows the theme, as the main window's does.
    <div class="merl-quick-window merl-quick-add h-full" style={{ background: dark ? '#202227' : '#e9edf3', color: 'var(--quick-text)' }} onKeyDown={onKeyDown} data-testid="quick-add">
      <main class="flex flex-col h-full max-h-full mx-auto border overflow-hidden">
        <div class="merl-quick-body">
          <div class="merl-quick-heading">
            <span class="merl-quick-mark">
              <AppMark size={15} />
            </span>
            <span>{t('quickTitle')}</span>
          </div>
          <div class="flex">
            <input
              ref={titleRef}
              class="flex-1 min-w-0 bg-transparent outline-none"
              placeholder={t('quickTitlePlaceholder')}
              aria-label={t('quickTitlePlaceholder')}
              value={draft.title}
              onInput={(e) => setDraft({ ...draftRef.current, title: (e.target as HTMLInputElement).value })}
              data-testid="quick-title"
            />
          </div>
          <textarea
            class="merl-quick-notes"
            placeholder={t('quickNotesPlaceholder')}
            aria-label={t('quickNotesPlaceholder')}
            value={draft.notes}
            onInput={(e) => {
              const el = e.target as HTMLTextAreaElement;
              el.style.height = 'auto';
              el.style.height = `${el.scrollHeight + 2}px`;
              setDraft({ ...draftRef.current, notes: el.value });
            }}
            data-testid="quick-notes"
          />
          <div class="merl-quick-controls">
            <div>
              <select
                aria-label={t('quickList')}
                class="px-xs"
                value={draft.listId ?? ''}
                onChange={(e) => setDraft({ ...draftRef.current, listId: (e.target as HTMLSelectElement).value })}
                data-testid="quick-list"
              >
                {shown.map((l) => (
                  <option key={l.id} value={l.id}>
                    {l.title}
                  </option>
                ))}
                {draft.listId && !shown.some((l) => l.id === draft.listId) && lists.some((l) => l.id === draft.listId) && (
                  <option value={draft.listId}>{lists.find((l) => l.id === draft.listId)?.title}</option>
                )}
              </select>
            </div>
            <DateTrigger value={draft.date} today={today} lang={lang} onChange={(date) => setDraft({ ...draftRef.current, date, time: date ? draftRef.current.time : null })} />
            {draft.date && <TimeTrigger value={draft.time} lang={lang} taskDue onChange={(time) => setDraft({ ...draftRef.current, time })} />}
          </div>
        </div>
        {status && (
          <div class={`merl-quick-status${status.error ? ' text-error' : ' text-muted'}`} role={status.error ? 'alert' : 'status'}>
            {status.text}
          </div>
        )}
        <div class="merl-quick-footer">
          <span class="merl-quick-shortcut flex-1" data-testid="quick-shortcut">
            {keys.length === 0
              ? t('quickShortcutOff')
              : keys.map((k, i) => (
                  <>
                    {i > 0 && <span>+</span>}
                    {k}
                  </>
                ))}
          </span>
          <button type="button" class="hover:bg-surface-strong dark:hover:bg-surface-dark-elevated" style={{ color: 'var(--quick-text)' }} onClick={() => void hide()}>
            {t('quickCancel')}
          </button>
          <button type="button" class="bg-primary hover:bg-primary-active text-white disabled:opacity-50" disabled={saving} onClick={() => void save()} data-testid="quick-save">
            {t('quickSave')}
          </button>
        </div>
      </main>
    </div>
  );
}
