import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { dueForColumn } from '../../src/lib/board';
import type { TaskRecord } from '../../src/lib/types';

const task = (due: string | null): TaskRecord => ({ id: 't', task_list_id: 'L', title: 't', notes: null, due, status: 'needsAction', parent: null, position: '0', completed: false, completed_at: null });

describe('dropping a board card into a column', () => {
  it('gives the due date the column means, keeping the time of day', () => {
    const today = '2026-12-16';
    const rows: Array<[string | null, 'high' | 'medium' | 'other', string | null]> = [
      [null, 'high', '2026-12-16T00:00:00.000Z'],
      [null, 'medium', '2026-12-17T00:00:00.000Z'],
      ['2026-12-30T00:00:00.000Z', 'other', null],
      ['2026-12-10T00:00:00.000Z', 'high', null],
      ['2026-12-10T00:00:00.000Z', 'other', ''],
    ];
    for (const [due, column, want] of rows) assert.equal(dueForColumn(task(due), column, today), want, `${due} → ${column}`);
    const timed = dueForColumn(task('2026-12-30T09:30:00.000Z'), 'high', today);
    assert.ok(timed?.startsWith('2026-12-16'), String(timed));
  });
});
