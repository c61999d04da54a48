import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { queueRows } from '../../src/lib/queueRows';
import { refusalOf, refusalSentence } from '../../src/lib/refusals';
import { syncSummary } from '../../src/lib/syncStatus';
import type { QueueItem, QueueStatus } from '../../src/lib/types';

const forbidden = '更新 Google 任务失败：HTTP 403 Forbidden，{"error":{"code":403,"message":"The caller does not have permission","status":"PERMISSION_DENIED"}}';
const snapshot = { task_lists: [], tasks: [], last_synced_at: null, pending_count: 0, offline: false };

function queue(items: QueueItem[]): QueueStatus {
  const count = (s: string) => items.filter((i) => i.sync_status === s).length;
  return { items, waiting_count: count('waiting'), syncing_count: count('syncing'), completed_count: count('completed'), failed_count: count('failed') };
}

const refusedRow = (id: number, extra: Partial<QueueItem> = {}): QueueItem => ({
  id, operation: 'update_task', sync_status: 'failed', failure: 'refused', refusal: 'read_only', task_id: 't1', task_title: 'Shared plan', task_list_id: 'L', last_error: forbidden, attempt_count: 1, ...extra,
});

describe('a pass that failed only on a change Google refused', () => {
  const cases: Array<{ name: string; status: string; items: QueueItem[]; en: RegExp; zh: RegExp }> = [
    { name: 'one read-only change', status: 'error', items: [refusedRow(1)], en: /^This list is read-only for you: the change to “Shared plan” was not kept\./, zh: /^这个列表对你是只读的：对“Shared plan”的修改未被保留。/ },
    // An older core still named such a pass "forbidden": the row tells it is the change, not the sign-in.
    { name: 'one, under the older category', status: 'forbidden', items: [refusedRow(1)], en: /read-only for you/, zh: /只读/ },
    // The pass that ended the change: the row is done, the pass still failed on it.
    { name: 'one the pass ended', status: 'forbidden', items: [refusedRow(1, { sync_status: 'completed' })], en: /read-only for you/, zh: /只读/ },
    { name: 'two', status: 'error', items: [refusedRow(1), refusedRow(2, { task_title: 'Other', last_error: 'Invalid value', refusal: 'invalid' })], en: /^2 changes were not accepted by Google; see the Sync view\.$/, zh: /^2 项更改未被 Google 接受/ },
  ];
  for (const { name, status, items, en, zh } of cases) {
    it(`says what happened to which task, without sign-in advice (${name})`, () => {
      for (const [lang, want] of [['en', en], ['zh', zh]] as const) {
        const summary = syncSummary({ sync: { running: false, status, message: `同步失败：${forbidden}`, offline: false }, snapshot, queue: queue(items) }, 0, lang);
        assert.equal(summary.phase, 'idle', 'the rest synchronised');
        assert.match(summary.banner?.text ?? '', want);
        assert.doesNotMatch(summary.banner?.text ?? '', /sign in|登录|HTTP|PERMISSION_DENIED/i);
        assert.equal(summary.rejected, items.filter((i) => i.sync_status === 'failed').length);
        assert.match(summary.banner?.raw ?? '', /PERMISSION_DENIED/, 'Google\'s text stays behind the details');
      }
    });
  }

  it('keeps the sign-in advice where the account, not one change, is refused', () => {
    const summary = syncSummary({ sync: { running: false, status: 'forbidden', message: `Google Tasks 权限不足，请检查 OAuth scope 和授权账号。详情：${forbidden}`, offline: false }, snapshot, queue: queue([]) }, 0, 'en');
    assert.equal(summary.phase, 'failed');
    assert.match(summary.banner?.text ?? '', /Sign in again/);
  });
});

describe('the rows of changes Google did not take', () => {
  it('carry the refusal and an ended create\'s typing, and an older core\'s rows read as "other" or "list_deleted"', () => {
    const rows = queueRows([
      refusedRow(1),
      { id: 2, operation: 'create_task', sync_status: 'completed', failure: 'list_deleted', refusal: 'list_deleted', task_title: 'Buy milk', task_list_id: 'L', payload: { title: 'Buy milk', notes: '2 litres', due: null } },
      { id: 3, operation: 'delete_task', sync_status: 'completed', failure: 'refused', task_title: 'Old' },
      { id: 4, operation: 'create_task', sync_status: 'completed', failure: 'list_deleted', task_title: 'Older' },
      { id: 5, operation: 'update_task', sync_status: 'completed', failure: null, task_title: 'Sent' },
    ]);
    assert.deepEqual(rows.map((r) => [r.id, r.state, r.refusal, r.payload]), [
      [4, 'listDeleted', 'list_deleted', null],
      [3, 'refused', 'other', null],
      [2, 'listDeleted', 'list_deleted', { title: 'Buy milk', notes: '2 litres', due: null }],
      [1, 'refused', 'read_only', null],
    ]);
    assert.equal(refusalOf('something new', 'refused'), 'other');
    assert.equal(refusalOf(null, 'transient'), null);
  });

  it('name the change in each language without the core\'s words', () => {
    for (const refusal of ['read_only', 'invalid', 'not_found', 'list_deleted', 'other'] as const) {
      for (const op of ['create', 'update', 'delete', 'move', 'other'] as const) {
        const en = refusalSentence('en', refusal, op, 'X');
        assert.match(en, /“X”/);
        assert.doesNotMatch(en, /[\u3400-\u9fff]|\{/);
        assert.doesNotMatch(refusalSentence('zh', refusal, op, 'X'), /\{/);
      }
    }
  });
});
