// Settings this front end keeps for itself beside the engine's own: how the
// user arranges the lists (order, hidden, colour, default list), the quick-add
// shortcut and list, and the calendars shown. Stored with sync_set_app_setting
// as texts; list-valued ones as JSON.

import type { TaskListRecord } from './types';

export const PREF_KEYS = {
  listOrder: 'pelmarinthListOrder',
  hiddenLists: 'pelmarinthHiddenLists',
  listColors: 'pelmarinthListColors',
  defaultList: 'pelmarinthDefaultList',
  quickAddList: 'pelmarinthQuickAddLastList',
  quickAddShortcut: 'pelmarinthQuickAddShortcut',
  calendars: 'pelmarinthCalendarIds',
  sidebarCollapsed: 'pelmarinthSidebarCollapsed',
} as const;

/** The global shortcut when the user has chosen none; "off" switches it off. */
export const DEFAULT_SHORTCUT = 'Ctrl+Alt+N';
export const SHORTCUT_OFF = 'off';

export interface FrontPrefs {
  listOrder: string[];
  hiddenLists: string[];
  listColors: Record<string, string>;
  defaultList: string | null;
  quickAddList: string | null;
  /** An accelerator such as "Ctrl+Alt+N", or "off". */
  shortcut: string;
  /** null: the calendars Google marks as selected. */
  calendars: string[] | null;
  /** The sidebar narrowed to its icons and list dots. */
  sidebarCollapsed: boolean;
}

export const defaultPrefs: FrontPrefs = {
  listOrder: [],
  hiddenLists: [],
  listColors: {},
  defaultList: null,
  quickAddList: null,
  shortcut: DEFAULT_SHORTCUT,
  calendars: null,
  sidebarCollapsed: false,
};

export const LIST_PALETTE = ['#1688ed', '#e0795f', '#3a9d78', '#9b6fd0', '#cc9a1f', '#2aa7a0', '#d45d8a', '#6b7fa6'];

function textList(value: string | undefined): string[] | null {
  if (value === undefined) return null;
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === 'string') : null;
  } catch {
    return null;
  }
}

function colorMap(value: string | undefined): Record<string, string> {
  if (value === undefined) return {};
  try {
    const parsed: unknown = JSON.parse(value);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const out: Record<string, string> = {};
    for (const [id, color] of Object.entries(parsed as Record<string, unknown>)) {
      if (typeof color === 'string' && /^#[0-9a-fA-F]{6}$/.test(color)) out[id] = color;
    }
    return out;
  } catch {
    return {};
  }
}

function idText(value: string | undefined): string | null {
  return value && value.trim() ? value : null;
}

export function parsePrefs(stored: Record<string, string | null | undefined>): FrontPrefs {
  const get = (key: string) => stored[key] ?? undefined;
  const shortcut = get(PREF_KEYS.quickAddShortcut);
  return {
    listOrder: textList(get(PREF_KEYS.listOrder)) ?? [],
    hiddenLists: textList(get(PREF_KEYS.hiddenLists)) ?? [],
    listColors: colorMap(get(PREF_KEYS.listColors)),
    defaultList: idText(get(PREF_KEYS.defaultList)),
    quickAddList: idText(get(PREF_KEYS.quickAddList)),
    shortcut: shortcut && shortcut.trim() ? shortcut.trim() : DEFAULT_SHORTCUT,
    calendars: textList(get(PREF_KEYS.calendars)),
    sidebarCollapsed: get(PREF_KEYS.sidebarCollapsed) === 'true',
  };
}

/** The stored texts of the changed preferences (null deletes a key). */
export function storedPrefs(patch: Partial<FrontPrefs>): Array<[string, string | null]> {
  const out: Array<[string, string | null]> = [];
  if (patch.listOrder !== undefined) out.push([PREF_KEYS.listOrder, JSON.stringify(patch.listOrder)]);
  if (patch.hiddenLists !== undefined) out.push([PREF_KEYS.hiddenLists, JSON.stringify(patch.hiddenLists)]);
  if (patch.listColors !== undefined) out.push([PREF_KEYS.listColors, JSON.stringify(patch.listColors)]);
  if (patch.defaultList !== undefined) out.push([PREF_KEYS.defaultList, patch.defaultList]);
  if (patch.quickAddList !== undefined) out.push([PREF_KEYS.quickAddList, patch.quickAddList]);
  if (patch.shortcut !== undefined) out.push([PREF_KEYS.quickAddShortcut, patch.shortcut]);
  if (patch.calendars !== undefined) out.push([PREF_KEYS.calendars, patch.calendars === null ? null : JSON.stringify(patch.calendars)]);
  if (patch.sidebarCollapsed !== undefined) out.push([PREF_KEYS.sidebarCollapsed, patch.sidebarCollapsed ? 'true' : 'false']);
  return out;
}

/**
 * The lists in the user's order: those the user placed, in that order, then
 * the others in the snapshot's order (by title). Ids of lists that no longer
 * exist are skipped.
 */
export function orderedLists(lists: TaskListRecord[], prefs: Pick<FrontPrefs, 'listOrder'>): TaskListRecord[] {
  const byId = new Map(lists.map((l) => [l.id, l]));
  const placed: TaskListRecord[] = [];
  const seen = new Set<string>();
  for (const id of prefs.listOrder) {
    const list = byId.get(id);
    if (list && !seen.has(id)) {
      placed.push(list);
      seen.add(id);
    }
  }
  return [...placed, ...lists.filter((l) => !seen.has(l.id))];
}

/** The lists the sidebar shows: ordered, hidden ones left out. */
export function sidebarLists(lists: TaskListRecord[], prefs: Pick<FrontPrefs, 'listOrder' | 'hiddenLists'>): TaskListRecord[] {
  const hidden = new Set(prefs.hiddenLists);
  return orderedLists(lists, prefs).filter((l) => !hidden.has(l.id));
}

/** A list's colour: the user's choice, else a palette colour by its place in the snapshot. */
export function listColorOf(lists: TaskListRecord[], prefs: Pick<FrontPrefs, 'listColors'>, listId: string): string {
  const chosen = prefs.listColors[listId];
  if (chosen) return chosen;
  const index = Math.max(0, lists.findIndex((l) => l.id === listId));
  return LIST_PALETTE[index % LIST_PALETTE.length];
}

/** Moves one list up or down among the ordered lists; answers the new full order. */
export function moveList(lists: TaskListRecord[], prefs: Pick<FrontPrefs, 'listOrder'>, listId: string, delta: -1 | 1): string[] {
  const ids = orderedLists(lists, prefs).map((l) => l.id);
  const from = ids.indexOf(listId);
  const to = from + delta;
  if (from < 0 || to < 0 || to >= ids.length) return ids;
  [ids[from], ids[to]] = [ids[to], ids[from]];
  return ids;
}

/**
 * The list a new task goes to when the user has not picked one: the default
 * list the user chose, else the list last used for a quick task, else the
 * first list of the sidebar. Only lists that exist count.
 */
export function listForNewTask(lists: TaskListRecord[], prefs: FrontPrefs): string | null {
  const exists = (id: string | null): id is string => id !== null && lists.some((l) => l.id === id);
  if (exists(prefs.defaultList)) return prefs.defaultList;
  if (exists(prefs.quickAddList)) return prefs.quickAddList;
  const visible = sidebarLists(lists, prefs);
  return visible[0]?.id ?? lists[0]?.id ?? null;
}
