// What the detail panel keeps, in Chromium with a scripted core: what is typed is
// saved at a rest and as the page goes, Escape keeps a rename and Ctrl+Z takes it
// back, a newer value from another device never replaces what is being typed, the
// panel's waiting line reads as the rest of the window, and the keyboard's place
// after an undo and in the date picker.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { cannotRun, openWithFakeCore, servedBuild } from '../support/served-build.mjs';

const session = servedBuild();

const open = (options) => openWithFakeCore(session, options);

const calls = (page, command) => page.evaluate((c) => window.__vornuCalls.filter((x) => x.command === c).map((x) => x.args), command);
const updates = async (page) => (await calls(page, 'sync_update_task')).map((c) => c.input);
const cached = (page, id) => page.evaluate((i) => window.vornu.invoke('sync_cached_snapshot', {}).then((s) => s.tasks.find((t) => t.id === i)), id);
const panel = (page) => page.locator('[data-testid=detail-panel]');

async function openTask(page, id) {
  await page.locator(`.merl-task-row[data-task-id="${id}"] .merl-task-open`).click();
  await panel(page).waitFor();
}

/** A pass run without moving the keyboard (a click on the sync button would blur the field). */
async function passBehindThePage(page) {
  const before = (await calls(page, 'sync_google_now')).length;
  await page.evaluate(() => document.querySelector('[data-testid=sync-now]').click());
  await page.waitForFunction((n) => window.__vornuCalls.filter((c) => c.command === 'sync_google_now').length > n, before);
  await page.waitForSelector('[data-testid=sync-now][aria-busy=false]');
}

describe('what the detail panel keeps', { skip: cannotRun }, () => {
  it('saves what is typed after a rest of 800 ms, without leaving the field', async () => {
    const { page, problems } = await open({ clock: true });
    await openTask(page, 't2');
    await page.click('.merl-detail-notes');
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.keyboard.type('typed and left to rest');
    const sent = async (notes) => (await updates(page)).some((u) => u.notes === notes);
    await page.clock.runFor(799);
    assert.equal(await sent('typed and left to rest'), false, 'not before the rest is over');
    await page.clock.runFor(1);
    assert.equal(await sent('typed and left to rest'), true, 'once it is');
    await page.clock.runFor(50);
    // No blur, no Escape: the field still has the keyboard.
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('merl-detail-notes')), true);
    // Going on typing sends the rest at the next pause, counted from the last key; the title was never touched.
    await page.keyboard.type(', and');
    await page.clock.runFor(500);
    await page.keyboard.type(' more');
    await page.clock.runFor(799);
    assert.equal(await sent('typed and left to rest, and more'), false);
    await page.clock.runFor(1);
    assert.equal(await sent('typed and left to rest, and more'), true);
    assert.equal(await sent('typed and left to rest, and'), false, 'a pause shorter than the rest saves nothing');
    assert.ok((await updates(page)).every((u) => u.title === null));
    await page.clock.resume();
    assert.equal((await cached(page, 't2')).notes, 'typed and left to rest, and more');
    assert.deepEqual(problems, []);
    await page.close();
  });

  for (const field of ['title', 'notes']) {
    it(`keeps every key of the ${field} typed just after the rest has saved it`, async () => {
      const { page, problems } = await open({ clock: true });
      await openTask(page, 't2');
      const box = page.locator(field === 'title' ? '.merl-detail-title' : '.merl-detail-notes');
      await box.click();
      await page.keyboard.press('Control+a');
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      await page.keyboard.type('Ty');
      // The rest saves "Ty"; the page draws the saved task, and before anything else runs
      // the next key comes.
      await page.clock.runFor(800);
      assert.ok((await updates(page)).some((u) => u[field] === 'Ty'), 'the rest saved what was typed');
      await page.keyboard.type('p');
      await page.clock.runFor(10);
      await page.keyboard.type('ed');
      await page.clock.runFor(2000);
      assert.equal(await box.inputValue(), 'Typed', 'the field keeps every key');
      assert.equal((await updates(page)).at(-1)[field], 'Typed');
      await page.clock.resume();
      assert.equal((await cached(page, 't2'))[field], 'Typed');
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it('saves what is typed as the page goes, and when the shell asks before the program ends', async () => {
    const { page, problems } = await open();
    await openTask(page, 't2');
    await page.click('.merl-detail-notes');
    await page.keyboard.type('before the page goes');
    await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));
    await page.waitForFunction(() => window.__vornuCalls.some((c) => c.command === 'sync_update_task' && c.args.input.notes === 'before the page goes'), null, { timeout: 500 });
    // The shell's hook settles once the core has answered what was typed since.
    await page.click('.merl-detail-title');
    await page.keyboard.press('End');
    await page.keyboard.type(' (quit)');
    await page.evaluate(() => window.vornuSaveTyped());
    assert.equal((await cached(page, 't2')).title, '回复客户邮件 (quit)');
    // Nothing typed since: asked again, it sends nothing more.
    const sent = (await updates(page)).length;
    await page.evaluate(() => window.vornuSaveTyped());
    assert.equal((await updates(page)).length, sent);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps a rename on Escape and closes the panel; Ctrl+Z brings the old title back', async () => {
    const { page, problems } = await open();
    await openTask(page, 't2');
    await page.waitForFunction(() => document.activeElement?.classList.contains('merl-detail-title'));
    await page.keyboard.press('Control+a');
    await page.keyboard.type('Answer the client today');
    await page.keyboard.press('Escape');
    await panel(page).waitFor({ state: 'detached' });
    await page.locator('.merl-task-row[data-task-id=t2]', { hasText: 'Answer the client today' }).waitFor();
    assert.equal((await cached(page, 't2')).title, 'Answer the client today');
    await page.waitForFunction(() => document.activeElement?.closest('.merl-task-row')?.getAttribute('data-task-id') === 't2');
    assert.match(await page.locator('[data-testid=undo-toast]').innerText(), /Renamed to “Answer the client today”/);
    await page.keyboard.press('Control+z');
    await page.locator('.merl-task-row[data-task-id=t2]', { hasText: '回复客户邮件' }).waitFor();
    await page.waitForFunction(() => window.__vornuCalls.filter((c) => c.command === 'sync_update_task').at(-1)?.args.input.title === '回复客户邮件');
    assert.equal((await cached(page, 't2')).title, '回复客户邮件');
    // The notes too keep what was typed when Escape closes the panel.
    await openTask(page, 't2');
    await page.click('.merl-detail-notes');
    await page.keyboard.type('kept on Escape');
    await page.keyboard.press('Escape');
    await panel(page).waitFor({ state: 'detached' });
    assert.equal((await cached(page, 't2')).notes, 'kept on Escape');
    assert.deepEqual(problems, []);
    await page.close();
  });

  for (const field of ['title', 'notes']) {
    it(`keeps the ${field} being typed when another device's change to it arrives, and saves it`, async () => {
      const { page, problems } = await open();
      await openTask(page, 't1');
      const box = page.locator(field === 'title' ? '.merl-detail-title' : '.merl-detail-notes');
      await box.click();
      await page.keyboard.press('End');
      await page.keyboard.type(' typed here');
      const typed = await box.inputValue();
      // Another device's change comes with a pass, before the rest would save it.
      await page.evaluate((f) => (window.__remote = { t1: { [f]: 'changed elsewhere' } }), field);
      await passBehindThePage(page);
      assert.equal((await cached(page, 't1'))[field], 'changed elsewhere', 'the pass brought the other change');
      assert.equal(await box.inputValue(), typed, 'the field keeps what is being typed');
      await page.locator('.merl-detail-status').click();
      await page.waitForFunction(([f, v]) => window.__vornuCalls.some((c) => c.command === 'sync_update_task' && c.args.input[f] === v), [field, typed]);
      assert.equal((await cached(page, 't1'))[field], typed);
      // A field not typed in takes the other device's newer value.
      const other = field === 'title' ? 'notes' : 'title';
      await page.evaluate((f) => (window.__remote = { t1: { [f]: 'also elsewhere' } }), other);
      await passBehindThePage(page);
      await page.waitForFunction((f) => document.querySelector(f === 'title' ? '.merl-detail-title' : '.merl-detail-notes')?.value === 'also elsewhere', other);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it('says Google is busy, as the banner and the sync view do, while Google answers 503', async () => {
    const error = '更新 Google 任务失败：HTTP 503 Service Unavailable，{"error":{"code":503,"message":"The service is currently unavailable.","status":"UNAVAILABLE"}}';
    const { page, problems } = await open({
      init: (e) => {
        window.__passAnswer = { status: 'error', message: `同步失败：${e}` };
        window.__queueItems = [{ id: 7, operation: 'update_task', sync_status: 'failed', failure: 'transient', task_id: 't1', task_title: '准备季度汇报材料', last_error: e, attempt_count: 2 }];
      },
      arg: error,
    });
    await page.locator('[data-testid=sync-banner]').waitFor();
    assert.match(await page.locator('[data-testid=sync-banner-text]').innerText(), /busy/i);
    await openTask(page, 't1');
    const status = await page.locator('[data-testid=detail-status]').innerText();
    assert.match(status, /Google busy since \d\d:\d\d/);
    assert.doesNotMatch(status, /unreachable/);
    await page.click('.merl-view-tab[data-view=sync]');
    assert.match(await page.locator('[data-queue-id="7"] [data-testid=queue-note]').innerText(), /Google busy since/);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('the keyboard after an undo and in the date picker', { skip: cannotRun }, () => {
  it('gives the keyboard back to the restored row after Ctrl+Z, with the panel closed', async () => {
    const { page, problems } = await open();
    await page.locator('.merl-task-row[data-task-id=t2] .merl-task-open').focus();
    await page.keyboard.press('Delete');
    await page.locator('[data-testid=undo-toast]').waitFor();
    await page.keyboard.press('Control+z');
    const restored = page.locator('.merl-task-row', { hasText: '回复客户邮件' });
    await restored.waitFor();
    const id = await restored.getAttribute('data-task-id');
    await page.waitForFunction((i) => document.activeElement?.closest('.merl-task-row')?.getAttribute('data-task-id') === i, id);
    assert.equal(await panel(page).count(), 0, 'the panel stays closed');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('keeps the last action undoable with Ctrl+Z for a while after its toast has gone', async () => {
    const { page, problems } = await open();
    await page.locator('.merl-task-row[data-task-id=t2] .merl-completion').click();
    await page.locator('[data-testid=undo-toast]').waitFor();
    await page.locator('[data-testid=undo-toast]').waitFor({ state: 'detached', timeout: 10_000 });
    await page.locator('.merl-list-header, main').first().click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => window.__vornuCalls.filter((c) => c.command === 'sync_update_task').at(-1)?.args.input.status === 'needsAction');
    assert.equal((await cached(page, 't2')).completed, false);
    // Undone once, a second Ctrl+Z does nothing more.
    // Once the page has handled the key and every command it sent has its answer, nothing more went out.
    const sent = (await updates(page)).length;
    await page.evaluate(() => document.addEventListener('keydown', (e) => e.key === 'z' && (window.__secondUndoSeen = true)));
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => window.__secondUndoSeen && window.__vornuAnswered.length === window.__vornuCalls.length);
    assert.equal((await updates(page)).length, sent);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('takes the keyboard to the chosen day when the date picker opens, and closes it when Tab goes past it', async () => {
    const { page, problems } = await open();
    await openTask(page, 't1');
    const due = (await cached(page, 't1')).due.slice(0, 10);
    await page.locator('[data-testid=date-trigger]').focus();
    await page.keyboard.press('Enter');
    await page.locator('.merl-date-popover').waitFor();
    await page.waitForFunction((d) => document.activeElement?.getAttribute('data-date') === d, due);
    // From the grid, Tab reaches the footer and then leaves the picker, which closes.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('.merl-date-footer'))), true);
    await page.keyboard.press('Tab');
    await page.locator('.merl-date-popover').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('[data-testid=detail-panel]'))), true, 'the keyboard goes on within the panel');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
