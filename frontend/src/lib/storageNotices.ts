// What the core says of the data folder and the keyring that the user must know:
// a damaged cache set aside (and what of its queue came back), a cache found damaged
// beyond repair, a later release's cache, a folder that cannot be written, a folder
// another process holds or whose lock cannot be taken, a keyring that could not be
// reached. Each is shown once, until the user closes it.

import type { Lang } from './i18n';
import { st } from './surfaceTexts';

export type StorageNoticeKind =
  | 'cache_set_aside'
  | 'cache_damaged'
  | 'cache_newer'
  | 'read_only'
  | 'folder_in_use'
  | 'folder_lock_failed'
  | 'keyring';

export interface StorageNotice {
  kind: StorageNoticeKind;
  /** The file that keeps the damaged cache; the core's own text for the keyring and the lock. */
  file: string | null;
  /** A set-aside cache: its unsynced changes queued again, and the rows that could not be read. */
  recovered?: number;
  unreadable?: number;
  /** A set-aside cache older than its own log (a backup restored): later changes may be missing. */
  backup?: boolean;
}

const kinds: readonly string[] = [
  'cache_set_aside',
  'cache_damaged',
  'cache_newer',
  'read_only',
  'folder_in_use',
  'folder_lock_failed',
  'keyring',
] satisfies readonly StorageNoticeKind[];

export function storageNoticeText(lang: Lang, notice: StorageNotice): string {
  const text = st(lang, `storage_${notice.kind}`, { file: notice.file ?? '', recovered: notice.recovered ?? 0, unreadable: notice.unreadable ?? 0 });
  if (notice.kind !== 'cache_set_aside' || notice.backup !== true) return text;
  return `${text}${lang === 'zh' ? '' : ' '}${st(lang, 'storage_cache_set_aside_backup')}`;
}

export function storageNoticeClose(lang: Lang): string {
  return st(lang, 'storageClose');
}

/**
 * The notices shown after an answer: those shown already, then the answer's new ones
 * (unknown kinds skipped); a kind the user has closed does not come back.
 */
export function mergeStorageNotices(shown: StorageNotice[], closed: ReadonlySet<string>, incoming: unknown): StorageNotice[] {
  if (!Array.isArray(incoming)) return shown;
  let out = shown;
  for (const item of incoming) {
    if (!item || typeof item !== 'object') continue;
    const { kind, file, recovered, unreadable, backup } = item as { kind?: unknown; file?: unknown; recovered?: unknown; unreadable?: unknown; backup?: unknown };
    if (typeof kind !== 'string' || !kinds.includes(kind) || closed.has(kind)) continue;
    if (out.some((n) => n.kind === kind)) continue;
    const notice: StorageNotice = { kind: kind as StorageNoticeKind, file: typeof file === 'string' ? file : null };
    if (typeof recovered === 'number') notice.recovered = recovered;
    if (typeof unreadable === 'number') notice.unreadable = unreadable;
    if (backup === true) notice.backup = true;
    out = [...out, notice];
  }
  return out;
}
