// What the core says of the data folder and the keyring that the user must know:
// a damaged cache set aside, a folder that cannot be written, a folder another
// process holds, a keyring that could not be reached. Each is shown once, until
// the user closes it. One table of texts per language; the English one must have
// every key of the Chinese one.

import type { Lang } from './i18n';

export type StorageNoticeKind = 'cache_set_aside' | 'read_only' | 'folder_in_use' | 'keyring';

export interface StorageNotice {
  kind: StorageNoticeKind;
  /** The file that keeps the damaged cache; the core's own text for the keyring. */
  file: string | null;
}

const zh = {
  cache_set_aside: '本机缓存文件已损坏，已另存为 {file} 并新建了缓存；下次同步会重新下载 Google 上的任务。尚未同步的更改保存在该文件中。',
  read_only: '数据文件夹只读：可以查看已缓存的任务，但更改无法保存，也不会同步。',
  folder_in_use: '另一个程序正在使用同一个数据文件夹：此窗口只显示缓存，不会同步更改。请关闭另一个后重新打开。',
  keyring: '无法访问系统钥匙串（解锁提示可能已被关闭），暂时无法读取登录信息。解锁钥匙串后重新打开窗口即可。',
  close: '关闭',
};

const en: Record<keyof typeof zh, string> = {
  cache_set_aside: 'The local cache file was damaged. It was kept as {file} and a new cache was started; the next sync downloads your tasks from Google again. Changes not yet synced are in that file.',
  read_only: 'The data folder is read-only: cached tasks can be viewed, but changes cannot be saved or synced.',
  folder_in_use: 'Another program is using the same data folder: this window only shows the cache and does not sync changes. Close the other one and open this again.',
  keyring: 'The system keyring could not be reached (its unlock prompt may have been dismissed), so the sign-in cannot be read for now. Unlock the keyring and open the window again.',
  close: 'Close',
};

const tables: Record<Lang, Record<keyof typeof zh, string>> = { zh, en };

export function storageNoticeText(lang: Lang, notice: StorageNotice): string {
  return tables[lang][notice.kind].replace('{file}', notice.file ?? '');
}

export function storageNoticeClose(lang: Lang): string {
  return tables[lang].close;
}

const kinds: readonly string[] = ['cache_set_aside', 'read_only', 'folder_in_use', 'keyring'];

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
