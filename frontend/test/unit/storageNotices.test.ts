import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { setBridge } from '../../src/lib/bridge';
import { AppModel } from '../../src/lib/model';
import { mergeStorageNotices, storageNoticeText, type StorageNoticeKind } from '../../src/lib/storageNotices';
import type { CachedSnapshot } from '../../src/lib/types';
import { ManualTimers, ScriptedBridge } from './fakes';

const lists = [{ id: 'L', title: 'Inbox' }];

function snapshot(notices?: Array<{ kind: string; file: string | null }>): CachedSnapshot {
  return { task_lists: lists, tasks: [], last_synced_at: null, pending_count: 0, offline: false, ...(notices ? { storage_notices: notices } : {}) };
}

describe('storage notices', () => {
  it('adds each new kind once, skips unknown kinds and closed ones', () => {
    const closed = new Set(['read_only']);
    const one = mergeStorageNotices([], closed, [{ kind: 'cache_set_aside', file: 'f.damaged-1' }, { kind: 'read_only', file: null }, { kind: 'later', file: null }, 'x']);
    assert.deepEqual(one, [{ kind: 'cache_set_aside', file: 'f.damaged-1' }]);
    assert.equal(mergeStorageNotices(one, closed, [{ kind: 'cache_set_aside', file: 'other' }]), one);
    assert.equal(mergeStorageNotices(one, closed, undefined), one);
  });

  it('names the kept file in both languages', () => {
    const notice = { kind: 'cache_set_aside' as const, file: 'google_tasks_cache.sqlite3.damaged-1700000000' };
    for (const lang of ['zh', 'en'] as const) assert.match(storageNoticeText(lang, notice), /google_tasks_cache\.sqlite3\.damaged-1700000000/);
    // A path is shown as it is, replacement patterns included.
    const odd = { kind: 'cache_set_aside' as const, file: "/home/a$&b/$'x$$.damaged-1" };
    for (const lang of ['zh', 'en'] as const) assert.ok(storageNoticeText(lang, odd).includes(odd.file), lang);
    assert.match(storageNoticeText('zh', { kind: 'read_only', file: null }), /只读/);
    // What a set-aside cache gave back, in both languages.
    const counted = { kind: 'cache_set_aside' as const, file: 'k.damaged-1', recovered: 7, unreadable: 2 };
    assert.match(storageNoticeText('zh', counted), /恢复了 7 项.*2 项无法读取/);
    assert.match(storageNoticeText('en', counted), /7 changes not yet synced were recovered.*2 could not be read/);
    // A backup restored under its own log: both languages say later changes may be missing.
    const restored = mergeStorageNotices([], new Set(), [{ kind: 'cache_set_aside', file: 'k', recovered: 1, unreadable: 0, backup: true }]);
    assert.equal(restored[0]?.backup, true);
    assert.match(storageNoticeText('zh', restored[0]!), /恢复了 1 项.*备份之后所做的更改可能缺失/);
    assert.match(storageNoticeText('en', restored[0]!), /1 changes not yet synced.*changes made after that backup may be missing/);
    assert.doesNotMatch(storageNoticeText('en', counted), /backup/);
    assert.deepEqual(mergeStorageNotices([], new Set(), [{ kind: 'cache_set_aside', file: 'k', recovered: 3, unreadable: 0 }]), [
      { kind: 'cache_set_aside', file: 'k', recovered: 3, unreadable: 0 },
    ]);
    // Each kind says its own thing: a text of one kind given to another fails here.
    const says: Record<StorageNoticeKind, Record<'zh' | 'en', RegExp>> = {
      cache_set_aside: { zh: /^本机缓存文件已损坏，已另存为 x: No locks available 并新建了缓存/, en: /^The local cache file was damaged\. It was kept as x: No locks available and a new cache was started/ },
      cache_damaged: { zh: /^本机缓存文件已损坏，无法修复：下次启动时会另存该文件并新建缓存/, en: /^The local cache file is damaged beyond repair: at the next start it is kept aside/ },
      cache_newer: { zh: /^本机缓存由更新版本的应用写入：.*请使用更新的版本。$/, en: /^The local cache was written by a newer version of the app: .*Use the newer version\.$/ },
      read_only: { zh: /^数据文件夹只读：可以查看已缓存的任务，但更改无法保存，也不会同步。$/, en: /^The data folder is read-only: cached tasks can be viewed, but changes cannot be saved or synced\.$/ },
      folder_in_use: { zh: /^另一个程序正在使用同一个数据文件夹：.*请关闭另一个后重新打开。$/, en: /^Another program is using the same data folder: .*Close the other one and open this again\.$/ },
      folder_lock_failed: { zh: /^无法锁定数据文件夹（x: No locks available）：此窗口只显示缓存/, en: /^The data folder could not be locked \(x: No locks available\): this window only shows the cache/ },
      keyring: { zh: /^无法访问系统钥匙串（解锁提示可能已被关闭）/, en: /^The system keyring could not be reached \(its unlock prompt may have been dismissed\)/ },
    };
    for (const lang of ['zh', 'en'] as const) {
      for (const [kind, patterns] of Object.entries(says) as Array<[StorageNoticeKind, Record<'zh' | 'en', RegExp>]>) {
        const text = storageNoticeText(lang, { kind, file: 'x: No locks available' });
        assert.match(text, patterns[lang], `${kind} ${lang}`);
        for (const [other, theirs] of Object.entries(says)) if (other !== kind) assert.doesNotMatch(text, theirs[lang], `${kind} ${lang} reads as ${other}`);
      }
    }
    assert.match(storageNoticeText('en', { kind: 'folder_lock_failed', file: '/d/google_tasks_cache.lock: Is a directory' }), /Is a directory/);
    assert.match(storageNoticeText('en', { kind: 'folder_in_use', file: null }), /Another program/);
  });

  it('shows what the core says at start and keeps a closed notice closed', async () => {
    const bridge = new ScriptedBridge();
    let notices: Array<{ kind: string; file: string | null }> | undefined = [{ kind: 'folder_in_use', file: null }];
    bridge
      .on('sync_app_settings', () => ({}))
      .on('google_auth_status', () => {
        throw '无法访问系统安全凭据存储；未使用明文文件保存凭据，请稍后重试。';
      })
      .on('sync_cached_snapshot', () => snapshot(notices));
    setBridge(bridge);
    const model = new AppModel({ timers: new ManualTimers() });
    await model.init();
    assert.equal(model.state.phase, 'signin');
    assert.deepEqual(model.state.storageNotices.map((n) => n.kind).sort(), ['folder_in_use', 'keyring']);
    model.closeStorageNotice('folder_in_use');
    notices = [{ kind: 'folder_in_use', file: null }, { kind: 'read_only', file: null }];
    await model.init();
    assert.deepEqual(model.state.storageNotices.map((n) => n.kind).sort(), ['keyring', 'read_only']);
    model.dispose();
  });
});
