// What the core says of the data folder and the keyring that the user must know:
// a damaged cache set aside, a folder that cannot be written, a folder another
// process holds, a keyring that could not be reached. Each is shown once, until
// the user closes it.

import type { Lang } from './i18n';
import { st } from './surfaceTexts';

export type StorageNoticeKind = 'cache_set_aside' | 'read_only' | 'folder_in_use' | 'keyring';

export interface StorageNotice {
  kind: StorageNoticeKind;
  /** The file that keeps the damaged cache; the core's own text for the keyring. */
  file: string | null;
}

const kinds: readonly string[] = ['cache_set_aside', 'read_only', 'folder_in_use', 'keyring'] satisfies readonly StorageNoticeKind[];

export function storageNoticeText(lang: Lang, notice: StorageNotice): string {
  return st(lang, `storage_${notice.kind}`, { file: notice.file ?? '' });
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
    const { kind, file } = item as { kind?: unknown; file?: unknown };
    if (typeof kind !== 'string' || !kinds.includes(kind) || closed.has(kind)) continue;
    if (out.some((n) => n.kind === kind)) continue;
    out = [...out, { kind: kind as StorageNoticeKind, file: typeof file === 'string' ? file : null }];
  }
  return out;
}
