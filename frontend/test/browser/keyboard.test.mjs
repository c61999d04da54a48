// The keyboard's place, read from the page, with a scripted core: the detail panel
// takes the focus and gives it back, deleting moves it on to the next row, the undo
// toast is announced and answers Ctrl+Z, arrows walk the sidebar and the date grid;
// and what the panel holds when it goes, and the queue's words for what Google did
// not take.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { addTaskOffline, cannotRun, openWithFakeCore, servedBuild } from '../support/served-build.mjs';

const session = servedBuild();

const open = (options) => openWithFakeCore(session, options);

const calls = (page, command) => page.evaluate((c) => window.__vornuCalls.filter((x) => x.command === c).map((x) => x.args), command);
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return { cls: el?.className ?? '', row: el?.closest('.merl-task-row')?.getAttribute('data-task-id') ?? null, panel: Boolean(el?.closest('[data-testid=detail-panel]')), date: el?.getAttribute('data-date') ?? null };
});

describe('the keyboard', { skip: cannotRun }, () => {
  it('goes into the panel at its title, back to the row on Escape, and on to the next row after a delete', async () => {
    const { page, problems } = await open();
    const row = (id) => page.locator(`.merl-task-row[data-task-id="${id}"] .merl-task-open`);
    await row('t2').focus();
    await page.keyboard.press('Enter');
    await page.locator('[data-testid=detail-panel]').waitFor();
    await page.waitForFunction(() => document.activeElement?.classList.contains('merl-detail-title'));
    await page.keyboard.press('Escape');
    await page.locator('[data-testid=detail-panel]').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.closest('.merl-task-row')?.getAttribute('data-task-id') === 't2');

    // Deleting from the panel: the next row takes the keyboard, not the page.
    const ids = await page.locator('.merl-task-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-task-id')));
    const next = ids[ids.indexOf('t2') + 1];
    await page.keyboard.press('Enter');
    await page.click('[data-testid=delete-task]');
    await page.locator('[data-testid=undo-toast]').waitFor();
    await page.waitForFunction((id) => document.activeElement?.closest('.merl-task-row')?.getAttribute('data-task-id') === id, next);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('deletes the focused row with Delete, announces the undo toast and undoes it with Ctrl+Z', async () => {
    const { page } = await open();
    const live = page.locator('[aria-live=polite]');
    assert.equal(await live.count(), 1, 'the toast region is in the page before any toast');
    await page.locator('.merl-task-row[data-task-id=t1] .merl-task-open').focus();
    await page.keyboard.press('Delete');
    await live.locator('[data-testid=undo-toast]').waitFor();
    assert.match(await live.innerText(), /Ctrl\+Z/);
    assert.equal(await page.locator('.merl-task-row[data-task-id=t1]').count(), 0);
    await page.waitForFunction(() => document.activeElement?.closest('.merl-task-row') !== null, null, { timeout: 2000 });
    assert.deepEqual((await calls(page, 'sync_delete_task')).map((c) => c.taskId), ['t1']);
    await page.keyboard.press('Control+z');
    await page.locator('[data-testid=undo-toast]').waitFor({ state: 'detached' });
    await page.locator('.merl-task-row', { hasText: '准备季度汇报材料' }).waitFor();
    assert.equal((await calls(page, 'sync_create_task')).length, 1, 'the deletion undone');
    // In a text field Ctrl+Z stays the field's own.
    await page.locator('.merl-task-row', { hasText: '回复客户邮件' }).locator('.merl-completion').click();
    await page.locator('[data-testid=undo-toast]').waitFor();
    await page.focus('[data-testid=new-task-input]');
    await page.keyboard.press('Control+z');
    await page.waitForTimeout(100);
    assert.equal(await page.locator('[data-testid=undo-toast]').count(), 1);
    await page.close();
  });

  it('walks the sidebar lists and the date grid with the arrow keys, and names the new-task shortcut', async () => {
    const { page } = await open();
    const lists = page.locator('#sidebar-list-scroll .merl-nav-item');
    await lists.first().focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await lists.nth(1).evaluate((el) => el === document.activeElement), true);
    await page.keyboard.press('ArrowUp');
    assert.equal(await lists.nth(0).evaluate((el) => el === document.activeElement), true);
    assert.match(await page.getAttribute('[data-testid=new-task-input]', 'placeholder'), /Ctrl\+N/);

    await page.locator('.merl-task-row[data-task-id=t6], .merl-task-row').first().locator('.merl-task-open').click();
    await page.click('[data-testid=detail-panel] [data-testid=date-trigger]');
    const grid = page.locator('[data-testid=date-grid]');
    await grid.waitFor();
    assert.ok((await grid.getAttribute('aria-label')).length > 0, 'the grid is labelled');
    assert.equal(await grid.locator('[role=row]').count(), 6);
    assert.equal(await grid.locator('button[tabindex="0"]').count(), 1, 'one Tab stop in the grid');
    await grid.locator('button[tabindex="0"]').focus();
    const start = (await focused(page)).date;
    const plus = (key, days) => {
      const [y, m, d] = key.split('-').map(Number);
      const date = new Date(y, m - 1, d + days);
      return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
    };
    // key → days moved from the start
    for (const [key, days] of [['ArrowRight', 1], ['ArrowDown', 8], ['ArrowLeft', 7], ['ArrowUp', 0], ['ArrowDown', 7], ['ArrowDown', 14], ['ArrowDown', 21], ['ArrowDown', 28], ['ArrowDown', 35], ['ArrowDown', 42]]) {
      await page.keyboard.press(key);
      await page.waitForFunction((d) => document.activeElement?.getAttribute('data-date') === d, plus(start, days), { timeout: 2000 }).catch(() => undefined);
      assert.equal((await focused(page)).date, plus(start, days), `${key} reaches ${plus(start, days)}`);
    }
    await page.keyboard.press('Enter');
    await page.locator('[data-testid=date-grid]').waitFor({ state: 'detached' });
    const due = (await calls(page, 'sync_update_task')).at(-1).input.due;
    assert.ok(due.startsWith(plus(start, 42)), `the chosen day is set (${due})`);
    await page.close();
  });
});

describe('what the panel holds when it goes', { skip: cannotRun }, () => {
  it('saves notes when the panel closes by Escape or by opening another task, and keeps them through a new id', async () => {
    const { page } = await open({ init: () => (window.__googleIds = true) });
    const panelNotes = page.locator('[data-testid=detail-panel] .merl-detail-notes');
    await page.locator('.merl-task-row[data-task-id=t2] .merl-task-open').click();
    await panelNotes.click();
    await page.keyboard.type('call back on Monday');
    await page.keyboard.press('Escape');
    await page.locator('[data-testid=detail-panel]').waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__vornuCalls.some((c) => c.command === 'sync_update_task' && c.args.input.notes === 'call back on Monday'));

    await page.locator('.merl-task-row[data-task-id=t3] .merl-task-open').click();
    await panelNotes.click();
    await page.keyboard.type('agenda first');
    // Another task by pointer: the panel changes task, the notes typed go with the first.
    await page.evaluate(() => document.querySelector('.merl-task-row[data-task-id=t1] .merl-task-open').click());
    await page.waitForFunction(() => window.__vornuCalls.some((c) => c.command === 'sync_update_task' && c.args.input.task_id === 't3' && c.args.input.notes === 'agenda first'));
    assert.equal(await panelNotes.inputValue(), '包含销售数据', 'the other task shows its own notes');

    // A new task takes Google's id at its first pass: the panel and its typing stay.
    // Created while Google is away, it takes Google's id at a retry, with nothing else moving the focus.
    await page.keyboard.press('Escape');
    const fresh = await addTaskOffline(page, 'Fresh one');
    await fresh.locator('.merl-task-open').click();
    await panelNotes.click();
    await page.keyboard.type('typed before');
    await page.evaluate(() => (window.__offline = false));
    await page.waitForFunction(() => [...document.querySelectorAll('.merl-task-row')].some((r) => r.textContent.includes('Fresh one') && r.getAttribute('data-task-id').startsWith('g')));
    assert.equal(await panelNotes.evaluate((el) => el === document.activeElement), true, 'the keyboard stays in the notes');
    await page.keyboard.type(' and after');
    assert.equal(await panelNotes.inputValue(), 'typed before and after');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__vornuCalls.some((c) => c.command === 'sync_update_task' && c.args.input.task_id.startsWith('g') && c.args.input.notes === 'typed before and after'));
    assert.equal((await calls(page, 'sync_update_task')).filter((c) => c.input.notes !== null && c.input.notes.startsWith('typed')).length, 1, 'sent once');
    await page.close();
  });
});

describe('what Google did not take', { skip: cannotRun }, () => {
  it('is told once as a notice, and in red in its queue row with what the user can do; waiting rows stay neutral', async () => {
    const init = () => {
      window.__queueItems = [
        { id: 9, operation: 'update_task', sync_status: 'completed', failure: 'refused', task_id: 't1', task_title: 'Quarter report', attempt_count: 2, last_error: 'Invalid value for due.' },
        { id: 8, operation: 'create_task', sync_status: 'completed', failure: 'list_deleted', task_id: null, task_title: 'Lost list task', attempt_count: 1, last_error: '列表已删除' },
        { id: 7, operation: 'create_task', sync_status: 'failed', failure: 'transient', task_id: 't2', task_title: 'Reply', attempt_count: 16, last_error: '新增 Google 任务失败：HTTP 503 Service Unavailable，{"error":{"code":503}}' },
      ];
      window.__rejected = [{ id: 9, operation: 'update_task', task_title: 'Quarter report', task_list_id: 'l1', task_id: 't1', reason: 'Invalid value for due.', failure: 'refused' }];
    };
    const { page } = await open({ init });
    const notice = page.locator('[data-testid=notice]');
    await notice.waitFor();
    // Google's own words stay under "Details".
    assert.match(await notice.innerText(), /^Google did not accept the change to “Quarter report”\. Google’s version was kept/);
    assert.doesNotMatch((await notice.innerText()).split('\n')[0], /Invalid value/);
    await notice.locator('summary').click();
    assert.match(await notice.locator('details p').innerText(), /Invalid value for due\./);
    await page.locator('.merl-view-tab[data-view=sync]').click();
    const row = (id) => page.locator(`[data-queue-id="${id}"]`);
    await row(9).waitFor();
    assert.equal(await row(9).getAttribute('data-state'), 'refused');
    assert.match(await row(9).locator('[data-testid=queue-note]').innerText(), /^Google did not accept the change to “Quarter report”\. Google’s version was kept/);
    assert.equal(await row(9).locator('.text-error').count() > 0, true);
    assert.equal(await row(8).getAttribute('data-state'), 'listDeleted');
    assert.match(await row(8).locator('[data-testid=queue-note]').innerText(), /^The list of “Lost list task” was deleted elsewhere: the new task “Lost list task” was not kept\./);
    assert.equal(await row(7).getAttribute('data-state'), 'waiting');
    assert.equal(await row(7).locator('.text-error').count(), 0);
    assert.doesNotMatch(await row(7).innerText(), /16 attempts|Failed/);
    assert.deepEqual(await page.locator('.merl-sync-counts dd').allInnerTexts(), ['1', '0', '0', '2']);
    await page.locator('.merl-view-tab[data-view=list]').click();
    await page.locator('.merl-task-row[data-task-id=t1] .merl-task-open').click();
    assert.match(await page.locator('[data-testid=detail-status]').innerText(), /Not accepted by Google/);
    await page.close();
  });
});

describe('one Tab stop per list', { skip: cannotRun }, () => {
  /** What has the keyboard: a task row (its id), a sidebar list or its options (the list's title), or another control. */
  const where = (page) =>
    page.evaluate(() => {
      const el = document.activeElement;
      const row = el?.closest('.merl-task-row')?.getAttribute('data-task-id');
      if (row) return `row ${row}`;
      if (el?.classList.contains('merl-nav-item') && el.closest('#sidebar-list-scroll')) return `list ${el.getAttribute('title')}`;
      if (el?.matches('[data-testid=list-menu]')) return `options ${el.getAttribute('aria-label')}`;
      return el?.getAttribute('data-testid') ?? el?.getAttribute('aria-label') ?? el?.textContent?.trim() ?? null;
    });

  it('leaves a long list with one Tab and comes back with Shift+Tab to the row it left', async () => {
    const { page, problems } = await open({ init: () => (window.__vornuLongList = 2000) });
    await page.click('#sidebar-list-scroll .merl-nav-item[title=Long]');
    await page.locator('.merl-task-row[data-task-id=long0]').waitFor();
    await page.focus('[data-testid=new-task-input]');
    // Tab from the add field reaches the list at one row; arrows walk it.
    let seen = [];
    for (let i = 0; i < 6 && !(seen.at(-1) ?? '').startsWith('row'); i++) {
      await page.keyboard.press('Tab');
      seen.push(await where(page));
    }
    assert.equal(seen.at(-1), 'row long0', `Tab reaches the list's first row (${seen})`);
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.activeElement?.closest('.merl-task-row')?.getAttribute('data-task-id') === 'long5');
    assert.equal(await page.locator('.merl-task-row .merl-task-open[tabindex="0"]').count(), 1, 'one row is the Tab stop');
    // One Tab leaves the 2,000 rows; Shift+Tab comes back to the row left.
    await page.keyboard.press('Tab');
    const after = await where(page);
    assert.ok(!String(after).startsWith('row'), `one Tab leaves the list (now at ${after})`);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await where(page), 'row long5');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('walks the sidebar lists with the arrows as one Tab stop, their options beside each', async () => {
    const { page, problems } = await open({ init: () => (window.__vornuLongList = 5) });
    await page.focus('[data-testid=search-input]');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await where(page), 'list 工作', 'Tab past the add-list button reaches the current list');
    await page.keyboard.press('ArrowDown');
    assert.equal(await where(page), 'list 生活');
    await page.keyboard.press('ArrowRight');
    assert.equal(await where(page), 'options List options: 生活', 'its options are beside it');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await where(page), 'list 生活');
    // One Tab leaves the lists, for the sidebar's foot; Shift+Tab comes back to the list left.
    await page.keyboard.press('Tab');
    assert.equal(await where(page), 'Settings');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await where(page), 'list 生活');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
