// Due dates. Google keeps a task's due as a calendar date at midnight UTC, so
// the date and clock fields of a due text are read as the user's own calendar
// date and wall time, never shifted across time zones.

import type { Lang } from './i18n';

export interface DueParts {
  date: string; // YYYY-MM-DD
  time: string | null; // HH:MM, or null for a date without a time
}

const DUE_PATTERN = /^\s*(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?(?:Z|[+-]\d{2}:?\d{2})?\s*$/;

export function parseDue(due: string | null | undefined): DueParts | null {
  if (!due || !due.trim()) return null;
  const m = DUE_PATTERN.exec(due);
  if (!m) return null;
  const [, y, mo, d, h, mi] = m;
  if (!isValidDate(Number(y), Number(mo), Number(d))) return null;
  const date = `${y}-${mo}-${d}`;
  if (h === undefined || (h === '00' && mi === '00')) return { date, time: null };
  if (Number(h) > 23 || Number(mi) > 59) return { date, time: null };
  return { date, time: `${h}:${mi}` };
}

export function composeDue(date: string, time: string | null): string {
  return `${date}T${time ?? '00:00'}:00.000Z`;
}

function isValidDate(y: number, m: number, d: number): boolean {
  if (m < 1 || m > 12 || d < 1) return false;
  return d <= daysInMonth(y, m - 1);
}

export function daysInMonth(year: number, month0: number): number {
  return new Date(year, month0 + 1, 0).getDate();
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

/** The local calendar date of an instant, as YYYY-MM-DD. */
export function dateKey(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function keyToDate(key: string): Date {
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y, m - 1, d);
}

export function addDays(key: string, days: number): string {
  const d = keyToDate(key);
  d.setDate(d.getDate() + days);
  return dateKey(d);
}

/** Whole days from `from` to `to` (both YYYY-MM-DD). */
export function dayDiff(from: string, to: string): number {
  const a = keyToDate(from);
  const b = keyToDate(to);
  return Math.round((Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) - Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / 86400000);
}

export type DueState = 'none' | 'overdue' | 'today' | 'soon' | 'later';

export function dueState(due: string | null, today: string): DueState {
  const parts = parseDue(due);
  if (!parts) return 'none';
  const diff = dayDiff(today, parts.date);
  if (diff < 0) return 'overdue';
  if (diff === 0) return 'today';
  if (diff <= 7) return 'soon';
  return 'later';
}

const EN_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const EN_MONTHS_LONG = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const EN_WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const ZH_WEEKDAYS = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];

export function formatDate(key: string, today: string, lang: Lang): string {
  const [y, m, d] = key.split('-').map(Number);
  const diff = dayDiff(today, key);
  if (diff === 0) return lang === 'zh' ? '今天' : 'Today';
  if (diff === 1) return lang === 'zh' ? '明天' : 'Tomorrow';
  if (diff === -1) return lang === 'zh' ? '昨天' : 'Yesterday';
  const sameYear = y === Number(today.slice(0, 4));
  if (lang === 'zh') return sameYear ? `${m}月${d}日` : `${y}年${m}月${d}日`;
  return sameYear ? `${EN_MONTHS[m - 1]} ${d}` : `${EN_MONTHS[m - 1]} ${d}, ${y}`;
}

/**
 * A day of a date grid as a screen reader names it: the date the cell shows, in full,
 * with the relative word for the days next to today ("December 18, 2026, Today").
 */
export function dayCellName(key: string, today: string, lang: Lang): string {
  const [y, m, d] = key.split('-').map(Number);
  const date = lang === 'zh' ? `${y}年${m}月${d}日` : `${EN_MONTHS_LONG[m - 1]} ${d}, ${y}`;
  const diff = dayDiff(today, key);
  if (Math.abs(diff) > 1) return date;
  return lang === 'zh' ? `${date}，${formatDate(key, today, lang)}` : `${date}, ${formatDate(key, today, lang)}`;
}

/** A day of the shown month with its weekday: "12月18日 周五", "Fri, Dec 18". */
export function formatDay(key: string, lang: Lang): string {
  const [, m, d] = key.split('-').map(Number);
  const weekday = keyToDate(key).getDay();
  return lang === 'zh' ? `${m}月${d}日 ${ZH_WEEKDAYS[weekday]}` : `${EN_WEEKDAYS[weekday]}, ${EN_MONTHS[m - 1]} ${d}`;
}

/** The label of a due text: the date relative to today, then the time if set. */
export function formatDue(due: string | null, today: string, lang: Lang): string {
  const parts = parseDue(due);
  if (!parts) return '';
  const date = formatDate(parts.date, today, lang);
  return parts.time ? `${date} ${parts.time}` : date;
}

export function monthTitle(year: number, month0: number, lang: Lang): string {
  return lang === 'zh' ? `${year}年${month0 + 1}月` : `${EN_MONTHS_LONG[month0]} ${year}`;
}

export function monthName(month0: number, lang: Lang): string {
  return lang === 'zh' ? `${month0 + 1}月` : EN_MONTHS[month0];
}

/** A day of the week as ISO numbers it: 1 Monday … 7 Sunday. */
export type IsoWeekday = 1 | 2 | 3 | 4 | 5 | 6 | 7;

interface WeekInfo {
  firstDay?: number;
}

/**
 * The first day of the week in `locale` (a BCP 47 tag, the system's by default):
 * Monday in most of the world, Sunday in the United States, Saturday in parts of
 * the Middle East. Engines without week data count from Monday.
 */
export function firstDayOfWeek(locale?: string): IsoWeekday {
  try {
    const tag = locale ?? (typeof navigator !== 'undefined' ? navigator.language : undefined) ?? 'zh-CN';
    const loc = new Intl.Locale(tag) as Intl.Locale & { getWeekInfo?: () => WeekInfo; weekInfo?: WeekInfo };
    const info = typeof loc.getWeekInfo === 'function' ? loc.getWeekInfo() : loc.weekInfo;
    const day = info?.firstDay;
    if (typeof day === 'number' && day >= 1 && day <= 7) return day as IsoWeekday;
  } catch {
    /* an unknown tag, or an engine without Intl.Locale */
  }
  return 1;
}

/** The locale whose week the interface's language keeps (see weekStart). */
export function weekLocale(lang: Lang, systemLocale?: string): string {
  if (lang === 'zh') return 'zh-CN';
  try {
    const system = systemLocale ?? (typeof navigator !== 'undefined' ? navigator.language : '');
    const region = system ? new Intl.Locale(system).maximize().region : undefined;
    if (region) return `en-${region}`;
  } catch {
    /* an unknown tag: the English default */
  }
  return 'en-US';
}

/** Week starts found, by language and system locale: the locale data is slow to reach the first time. */
const weekStarts = new Map<string, IsoWeekday>();

/**
 * The first day of the week that the board, the calendar and the date picker share,
 * from the interface's language: Monday for the Chinese interface, as in China,
 * whatever the system's locale; for the English one, the week of English where the
 * system is set (Sunday in the United States, Monday in Britain or Germany).
 */
export function weekStart(lang: Lang, systemLocale?: string): IsoWeekday {
  if (lang === 'zh') return 1;
  const system = systemLocale ?? (typeof navigator !== 'undefined' ? navigator.language : '');
  const key = `${lang}/${system}`;
  let day = weekStarts.get(key);
  if (day === undefined) {
    day = firstDayOfWeek(weekLocale(lang, system));
    weekStarts.set(key, day);
  }
  return day;
}

/** Days from the week's first day to the day of `key` (0 on the first day). */
export function dayOfWeek(key: string, firstDay: IsoWeekday): number {
  return (keyToDate(key).getDay() - (firstDay % 7) + 7) % 7;
}

/** The first day of next week. */
export function nextWeekStart(today: string, firstDay: IsoWeekday): string {
  return addDays(today, 7 - dayOfWeek(today, firstDay));
}

/** Weekday names from the week's first day. */
export function weekdayNames(lang: Lang, firstDay: IsoWeekday = 1): string[] {
  const names = lang === 'zh' ? ZH_WEEKDAYS.map((n) => n.slice(1)) : EN_WEEKDAYS.map((n) => n.slice(0, 2));
  return Array.from({ length: 7 }, (_, i) => names[(firstDay + i) % 7]);
}

export interface GridDay {
  key: string;
  day: number;
  outside: boolean;
}

/** Six weeks starting on the week's first day on or before the first of the month. */
export function monthGrid(year: number, month0: number, firstDay: IsoWeekday = 1): GridDay[] {
  const first = new Date(year, month0, 1);
  const lead = (first.getDay() - (firstDay % 7) + 7) % 7;
  const start = new Date(year, month0, 1 - lead);
  const days: GridDay[] = [];
  for (let i = 0; i < 42; i++) {
    const d = new Date(start.getFullYear(), start.getMonth(), start.getDate() + i);
    days.push({ key: dateKey(d), day: d.getDate(), outside: d.getMonth() !== month0 });
  }
  return days;
}

/**
 * Reads a typed time: "9", "930", "9:30", "09:30", "21.05", "9pm", "9:30 am",
 * "下午3点", "15点30". Answers "HH:MM", or null when it is not a time.
 */
export function parseTimeInput(text: string): string | null {
  let s = text.trim().toLowerCase().replace(/\s+/g, '');
  if (!s) return null;
  let meridiem: 'am' | 'pm' | null = null;
  const zhPrefix = /^(上午|早上|凌晨|下午|晚上|中午)/.exec(s);
  if (zhPrefix) {
    meridiem = ['下午', '晚上', '中午'].includes(zhPrefix[1]) ? 'pm' : 'am';
    s = s.slice(zhPrefix[1].length);
  }
  const suffix = /(am|pm|a|p)$/.exec(s);
  if (suffix) {
    meridiem = suffix[1].startsWith('p') ? 'pm' : 'am';
    s = s.slice(0, -suffix[1].length);
  }
  s = s.replace(/点半$/, ':30').replace(/[点时]$/, '').replace(/[点时]/, ':').replace(/分$/, '').replace('.', ':');
  let hours: number;
  let minutes: number;
  let m: RegExpExecArray | null;
  if ((m = /^(\d{1,2}):(\d{2})$/.exec(s))) {
    hours = Number(m[1]);
    minutes = Number(m[2]);
  } else if ((m = /^(\d{1,2})$/.exec(s))) {
    hours = Number(m[1]);
    minutes = 0;
  } else if ((m = /^(\d{1,2})(\d{2})$/.exec(s))) {
    hours = Number(m[1]);
    minutes = Number(m[2]);
  } else {
    return null;
  }
  if (meridiem) {
    if (hours < 1 || hours > 12) return null;
    if (meridiem === 'pm' && hours !== 12) hours += 12;
    if (meridiem === 'am' && hours === 12) hours = 0;
  }
  if (hours > 23 || minutes > 59) return null;
  return `${pad(hours)}:${pad(minutes)}`;
}

/** "刚刚", "5 分钟前", … for the last synchronisation (Unix seconds text). */
export function formatSyncedAt(unixSeconds: string | null, nowMs: number, lang: Lang): string {
  if (!unixSeconds || !/^\d+$/.test(unixSeconds)) return lang === 'zh' ? '尚未同步' : 'Not synced yet';
  const seconds = Math.max(0, Math.floor(nowMs / 1000) - Number(unixSeconds));
  if (seconds < 60) return lang === 'zh' ? '刚刚同步' : 'Synced just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return lang === 'zh' ? `${minutes} 分钟前同步` : `Synced ${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return lang === 'zh' ? `${hours} 小时前同步` : `Synced ${hours} h ago`;
  const d = new Date(Number(unixSeconds) * 1000);
  const key = dateKey(d);
  return lang === 'zh' ? `${formatDate(key, dateKey(new Date(nowMs)), lang)}同步` : `Synced ${formatDate(key, dateKey(new Date(nowMs)), lang)}`;
}
