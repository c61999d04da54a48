import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { setBridge } from '../../src/lib/bridge';
import { AppModel } from '../../src/lib/model';
import { mergeStorageNotices, storageNoticeText } from '../../src/lib/storageNotices';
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
    for (const kind of ['cache_damaged', 'cache_newer', 'folder_lock_failed'] as const) {
      for (const lang of ['zh', 'en'] as const) assert.ok(storageNoticeText(lang, { kind, file: 'x: No locks available' }).length > 20, `${kind} ${lang}`);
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
