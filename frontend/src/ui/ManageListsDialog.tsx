// The lists management dialog: the order of the lists in the sidebar, hiding a
// list, its colour and the default list for new tasks. Lists themselves are
// Google's: created and renamed there.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Lang } from '../lib/i18n';
import { LIST_PALETTE, listColorOf, moveList, orderedLists, type FrontPrefs } from '../lib/prefs';
import { st, type SurfaceKey } from '../lib/surfaceTexts';
import type { TaskCount } from '../lib/tasks';
import type { TaskListRecord } from '../lib/types';
import { IconChevronDown, IconClose } from './icons';
import { useFocusTrap } from './Modal';

export interface ManageListsProps {
  lang: Lang;
  lists: TaskListRecord[];
  /** Each list's open and completed tasks. */
  counts: (listId: string) => TaskCount;
  prefs: FrontPrefs;
  /** The list to show first (from a list's menu), else the current one. */
  initialListId: string | null;
  onChange: (patch: Partial<FrontPrefs>) => Promise<string | null>;
  onClose: () => void;
}

export function ManageListsDialog({ lang, lists, counts, prefs, initialListId, onChange, onClose }: ManageListsProps) {
  const t = (key: SurfaceKey, vars?: Record<string, string | number>) => st(lang, key, vars);
  const ordered = orderedLists(lists, prefs);
  const [selected, setSelected] = useState<string | null>(initialListId ?? ordered[0]?.id ?? null);
  const [error, setError] = useState<string | null>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  useFocusTrap(panelRef, onClose);
  useEffect(() => {
    if (selected && !lists.some((l) => l.id === selected)) setSelected(ordered[0]?.id ?? null);
  }, [lists]);

  const change = async (patch: Partial<FrontPrefs>) => {
    const failure = await onChange(patch);
    setError(failure ? t('manageSaveFailed', { error: failure }) : null);
  };
  const list = lists.find((l) => l.id === selected) ?? null;
  const hidden = new Set(prefs.hiddenLists);
  const index = list ? ordered.findIndex((l) => l.id === list.id) : -1;

  return (
    <div class="merl-manage-backdrop fixed inset-0 z-50 flex items-center justify-center p-md" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={panelRef} tabIndex={-1} class="app-modal-panel merl-manage-dialog shadow-panel w-full max-w-3xl overflow-hidden outline-none" role="dialog" aria-modal="true" aria-label={t('manageTitle')} data-testid="manage-dialog">
        <div class="flex items-center justify-between px-lg py-sm">
          <h2 class="text-title-md">{t('manageTitle')}</h2>
          <button type="button" class="merl-icon-action" aria-label={t('manageClose')} onClick={onClose}>
            <IconClose size={16} />
          </button>
        </div>
        <div class="flex min-h-0 border-t border-hairline dark:border-surface-tint" style={{ height: 'min(460px, 70vh)' }}>
          <aside class="w-56 shrink-0 overflow-y-auto app-scrollbar p-sm border-r border-hairline dark:border-surface-tint" aria-label={t('manageSideTitle')}>
            <div class="merl-sidebar-caption px-xs pb-xxs">{t('manageSideTitle')}</div>
            <ul class="space-y-xxs" data-testid="manage-lists">
              {ordered.map((l) => {
                const c = counts(l.id);
                return (
                  <li key={l.id}>
                    <button
                      type="button"
                      class={`merl-nav-item flex items-center gap-xs w-full rounded px-xs py-xxs text-left${l.id === selected ? ' merl-nav-active' : ''}${hidden.has(l.id) ? ' opacity-50' : ''}`}
                      aria-current={l.id === selected ? 'true' : undefined}
                      onClick={() => setSelected(l.id)}
                    >
                      <span class="merl-list-dot" style={{ color: listColorOf(lists, prefs, l.id) }} />
                      <span class="flex-1 min-w-0">
                        <span class="block truncate text-body-sm">{l.title}</span>
                        <span class="block text-caption text-muted tabular-nums">{t('manageCounts', { open: c.open, done: c.completed })}</span>
                      </span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </aside>
          <div class="flex-1 min-w-0 overflow-y-auto app-scrollbar p-lg space-y-md text-body-sm">
            <p class="text-caption text-muted">{t('manageHint')}</p>
            <label class="flex items-center justify-between gap-md">
              <span>{t('manageDefault')}</span>
              <select
                class="h-9 px-xs rounded border border-hairline bg-surface-card dark:bg-surface-dark dark:border-surface-tint min-w-0" style={{ maxWidth: "16rem" }}
                value={prefs.defaultList ?? ''}
                onChange={(e) => void change({ defaultList: (e.target as HTMLSelectElement).value || null })}
                data-testid="manage-default"
              >
                <option value="">{t('manageDefaultNone')}</option>
                {ordered.map((l) => (
                  <option key={l.id} value={l.id}>
                    {l.title}
                  </option>
                ))}
              </select>
            </label>
            {list && (
              <section class="space-y-sm rounded-lg p-md bg-surface dark:bg-surface-dark" aria-label={list.title} data-testid="manage-editor">
                <h3 class="text-title-md break-words">{list.title}</h3>
                <div class="flex items-center justify-between gap-md">
                  <span>{t('manageOrder')}</span>
                  <span class="flex gap-xxs">
                    <button type="button" class="merl-icon-action disabled:opacity-50" aria-label={t('manageMoveUp')} title={t('manageMoveUp')} disabled={index <= 0} onClick={() => void change({ listOrder: moveList(lists, prefs, list.id, -1) })} data-testid="manage-up">
                      <IconChevronDown size={16} style={{ transform: 'rotate(180deg)' }} />
                    </button>
                    <button type="button" class="merl-icon-action disabled:opacity-50" aria-label={t('manageMoveDown')} title={t('manageMoveDown')} disabled={index < 0 || index >= ordered.length - 1} onClick={() => void change({ listOrder: moveList(lists, prefs, list.id, 1) })} data-testid="manage-down">
                      <IconChevronDown size={16} />
                    </button>
                  </span>
                </div>
                <label class="flex items-center justify-between gap-md">
                  <span>{t('manageShown')}</span>
                  <input
                    type="checkbox"
                    role="switch"
                    class="w-4 h-4"
                    checked={!hidden.has(list.id)}
                    onChange={(e) => {
                      const show = (e.target as HTMLInputElement).checked;
                      const next = prefs.hiddenLists.filter((id) => id !== list.id);
                      void change({ hiddenLists: show ? next : [...next, list.id] });
                    }}
                    data-testid="manage-shown"
                  />
                </label>
                <div class="flex items-center justify-between gap-md">
                  <span>{t('manageColor')}</span>
                  <span class="flex flex-wrap gap-xxs" role="radiogroup" aria-label={t('manageColor')}>
                    {LIST_PALETTE.map((color) => {
                      const current = listColorOf(lists, prefs, list.id) === color;
                      return (
                        <button
                          type="button"
                          key={color}
                          role="radio"
                          aria-checked={current ? 'true' : 'false'}
                          aria-label={color}
                          class={`w-6 h-6 rounded-full ${current ? "ring-2 ring-primary" : ""}`}
                          style={{ background: color }}
                          onClick={() => void change({ listColors: { ...prefs.listColors, [list.id]: color } })}
                        />
                      );
                    })}
                  </span>
                </div>
              </section>
            )}
            <button
              type="button"
              class="h-8 px-sm rounded border border-hairline dark:border-surface-tint text-caption hover:bg-surface-strong dark:hover:bg-surface-dark-elevated disabled:opacity-50"
              disabled={prefs.listOrder.length === 0}
              onClick={() => void change({ listOrder: [] })}
            >
              {t('manageResetOrder')}
            </button>
            {error && (
              <p role="alert" class="text-caption text-error break-words">
                {error}
              </p>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
