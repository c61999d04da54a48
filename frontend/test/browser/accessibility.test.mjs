// axe-core over the main surfaces in both themes, with a scripted core: the
// main list, the task detail panel, the settings, the calendar (with events of
// Google's own colours, and a busy day's list opened) and the quick-add window. No serious or critical
// violation may remain.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { seriousViolations } from '../support/axe.mjs';
import { cannotRun, fakeCore, servedBuild } from '../support/served-build.mjs';

const session = servedBuild();
const skip = cannotRun;

/** Calendars in Google's palette, with all-day and timed events on this month's days. */
function calendars() {
  const now = new Date();
  const day = (n) => `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(n).padStart(2, '0')}`;
  const lists = [
    { id: 'c1', name: 'Ada', color: '#039be5', selected: true, primary: true },
    { id: 'c2', name: 'Family', color: '#33b679', selected: true, primary: false },
    { id: 'c3', name: 'Holidays', color: '#f6bf26', selected: true, primary: false },
    { id: 'c4', name: 'Sport', color: '#e67c73', selected: true, primary: false },
  ];
  const event = (id, calendar, title, start, end, allDay) => ({ id, calendar_id: calendar, calendar_name: calendar, title, description: null, location: null, start, end, all_day: allDay, color: null });
  const events = [
    event('e1', 'c1', 'Conference', day(3), day(5), true),
    event('e2', 'c2', 'Birthday', day(9), day(10), true),
    event('e3', 'c3', 'Winter holiday', day(21), day(23), true),
    event('e4', 'c4', 'Climbing', `${day(12)}T18:00:00`, `${day(12)}T19:30:00`, false),
    event('e5', 'c1', 'Review', `${day(15)}T10:00:00`, `${day(15)}T11:00:00`, false),
    // A busy day: more than its cell shows, behind "N more".
    ...[8, 9, 10, 11].map((h) => event(`b${h}`, 'c2', `Session ${h}`, `${day(12)}T${String(h).padStart(2, '0')}:00:00`, `${day(12)}T${String(h).padStart(2, '0')}:45:00`, false)),
  ];
  return { lists, events };
}

async function open({ theme, label = 'main', path = '/', width = 1440, height = 900, init = () => undefined, arg = null }) {
  // axe runs in a page of its own context; without motion, so that a toast is read as it rests.
  const context = await session.browser.newContext({ viewport: { width, height }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.addInitScript(
    ([t, l, c]) => {
      window.__vornuSettings = { pelmarinthTheme: t, pelmarinthLanguage: 'en' };
      window.__vornuLabel = l;
      window.__vornuCalendars = c;
      // A preview build, so that the top bar's preview label is read too.
      window.__vornuVersion = '0.1.48';
    },
    [theme, label, calendars()],
  );
  await page.addInitScript(init, arg);
  await page.addInitScript({ path: fakeCore });
  await page.goto(`${session.server.url}${path}`);
  await page.waitForFunction((dark) => document.documentElement.classList.contains('dark') === dark, theme === 'dark');
  return { page, problems };
}

const serious = (page, include, rules) => seriousViolations(page, { include, rules });

describe('accessibility', { skip }, () => {
  for (const theme of ['light', 'dark']) {
    it(`the main list and the detail panel pass axe in the ${theme} theme`, async () => {
      const { page, problems } = await open({ theme });
      await page.waitForSelector('.merl-task-row');
      await page.locator('[data-testid=preview-label]').waitFor();
      assert.deepEqual(await serious(page), [], 'main list');
      await page.locator('.merl-task-row', { hasText: '准备季度汇报材料' }).locator('.merl-task-open').click();
      await page.locator('[data-testid=detail-panel]').waitFor();
      assert.deepEqual(await serious(page), [], 'detail panel');
      await page.click('[data-testid=date-trigger]');
      await page.locator('.merl-date-popover').waitFor();
      // The date grid's colours, and its days named by what they show (axe leaves that rule out unless asked).
      assert.deepEqual(await serious(page, '.merl-date-popover', ['color-contrast', 'label-content-name-mismatch']), [], 'date picker');
      assert.deepEqual(problems, []);
      await page.context().close();
    });

    it(`the settings pass axe in the ${theme} theme`, async () => {
      const { page, problems } = await open({ theme });
      await page.waitForSelector('.merl-sidebar');
      await page.click('.merl-topbar-actions button:nth-child(2)');
      await page.locator('.merl-settings-shell').waitFor();
      for (const section of await page.locator('.merl-settings-nav button').all()) {
        await section.click();
        // Read once the section is current and has drawn what it asked the core for:
        // axe reads colours over a while, and a redraw within it mixes two states.
        await section.evaluate((button) => new Promise((resolve) => {
          const settled = () => button.getAttribute('aria-current') === 'page' && window.__vornuAnswered.length === window.__vornuCalls.length;
          // Looked at two frames on: a section's effects ask the core after it draws.
          const check = () => requestAnimationFrame(() => requestAnimationFrame(() => (settled() ? resolve() : setTimeout(check, 10))));
          check();
        }));
        assert.deepEqual(await serious(page, '.merl-settings-shell'), [], `settings: ${await section.innerText()}`);
      }
      assert.deepEqual(problems, []);
      await page.context().close();
    });

    it(`the calendar with its events and the panel passes axe in the ${theme} theme`, async () => {
      const { page, problems } = await open({ theme });
      await page.waitForSelector('.merl-sidebar');
      await page.locator('.merl-view-tab').nth(2).click();
      await page.locator('.merl-calendar-grid [data-event-id=e3]').first().waitFor();
      assert.deepEqual(await serious(page), [], 'calendar');
      await page.locator('[data-testid=calendar-more]').first().click();
      await page.locator('[data-testid=calendar-day-list]').waitFor();
      assert.deepEqual(await serious(page), [], 'calendar with a busy day’s list');
      await page.keyboard.press('Escape');
      await page.locator('[data-testid=calendar-day-list]').waitFor({ state: 'detached' });
      await page.locator('.merl-calendar-day.is-today button', { hasText: '准备季度汇报材料' }).click();
      await page.locator('[data-testid=detail-panel]').waitFor();
      assert.deepEqual(await serious(page), [], 'calendar with the panel');
      assert.deepEqual(problems, []);
      await page.context().close();
    });

    it(`the states met every day pass axe in the ${theme} theme: a toast, the banner, a refused row, the lists dialog`, async () => {
      const busy = '更新 Google 任务失败：HTTP 503 Service Unavailable，{"error":{"code":503,"message":"The service is currently unavailable.","status":"UNAVAILABLE"}}';
      const denied = '更新 Google 任务失败：HTTP 403 Forbidden，{"error":{"code":403,"message":"The caller does not have permission","status":"PERMISSION_DENIED"}}';
      const { page, problems } = await open({
        theme,
        init: ([b, d]) => {
          window.__passAnswer = { status: 'error', message: `同步失败：${b}` };
          window.__queueItems = [
            { id: 9, operation: 'update_task', sync_status: 'failed', failure: 'transient', task_id: 't1', task_title: '准备季度汇报材料', task_list_id: 'l1', last_error: b, attempt_count: 3 },
            { id: 8, operation: 'update_task', sync_status: 'failed', failure: 'refused', refusal: 'read_only', task_id: 't2', task_title: '回复客户邮件', task_list_id: 'l1', last_error: d, attempt_count: 1 },
            { id: 7, operation: 'create_task', sync_status: 'completed', failure: 'list_deleted', refusal: 'list_deleted', task_id: 'local-9', task_title: 'Unsent idea', task_list_id: 'gone', last_error: 'list gone', attempt_count: 1, payload: { title: 'Unsent idea', notes: 'kept notes', due: null } },
          ];
        },
        arg: [busy, denied],
      });
      // The banner up, its details open.
      await page.locator('[data-testid=sync-banner] summary').click();
      assert.deepEqual(await serious(page, '[data-testid=sync-banner]'), [], 'banner with its details');
      // A toast with its undo, shown.
      await page.locator('.merl-task-row[data-task-id=t2] .merl-completion').click();
      await page.locator('[data-testid=undo-toast]').waitFor();
      assert.deepEqual(await serious(page, '[data-testid=undo-toast]'), [], 'undo toast');
      // A refusal's notice, its details open.
      await page.evaluate((d) => {
        window.__passAnswer = null;
        window.__rejected = [{ id: 6, operation: 'update_task', task_title: '整理会议纪要', task_list_id: 'l1', task_id: 't3', reason: d, failure: 'refused', refusal: 'read_only', payload: null }];
      }, denied);
      await page.click('[data-testid=sync-now]');
      await page.locator('[data-testid=notice] summary').click();
      assert.deepEqual(await serious(page, '[data-testid=notice]'), [], 'notice with its details');
      // The sync view with a refused row and an ended create opened.
      await page.click('.merl-view-tab[data-view=sync]');
      for (const summary of await page.locator('[data-testid=queue-rows] summary').all()) await summary.click();
      await page.locator('[data-testid=unsent-add-to]').click();
      assert.deepEqual(await serious(page, '[data-testid=queue-rows]'), [], 'refused rows opened');
      // The lists dialog, its active entry's counts.
      await page.click('[data-testid=create-list]');
      await page.locator('[data-testid=manage-lists]').waitFor();
      await page.locator('[data-testid=manage-lists] .merl-nav-item').first().click();
      assert.deepEqual(await serious(page, '[data-testid=manage-lists]'), [], 'lists dialog');
      assert.deepEqual(problems, []);
      await page.context().close();
    });

    it(`the sync view with a change being sent passes axe in the ${theme} theme`, async () => {
      const { page, problems } = await open({
        theme,
        init: () => {
          window.__queueItems = [
            { id: 5, operation: 'update_task', sync_status: 'syncing', task_id: 't1', task_title: '准备季度汇报材料', task_list_id: 'l1', last_error: null, attempt_count: 1 },
            { id: 4, operation: 'create_task', sync_status: 'waiting', task_id: 'local-4', task_title: 'Waiting idea', task_list_id: 'l1', last_error: null, attempt_count: 0 },
          ];
        },
      });
      await page.waitForSelector('.merl-task-row');
      await page.click('.merl-view-tab[data-view=sync]');
      await page.locator('[data-queue-id="5"][data-state=syncing]').waitFor();
      assert.deepEqual(await serious(page, '.merl-sync-workspace'), [], 'sync view');
      assert.deepEqual(problems, []);
      await page.context().close();
    });

    it(`the first screens with their language switch pass axe in the ${theme} theme`, async () => {
      for (const noClient of [false, true]) {
        const { page, problems } = await open({ theme, init: (none) => ((window.__vornuSignedOut = true), (window.__vornuNoClient = none)), arg: noClient });
        await page.locator('[data-testid=signin-language]').waitFor();
        await page.locator(noClient ? '.merl-account-connect' : '[data-testid=signin-button]').waitFor();
        assert.deepEqual(await serious(page), [], noClient ? 'client set-up' : 'sign-in');
        assert.deepEqual(problems, []);
        await page.context().close();
      }
    });

    it(`the quick-add window passes axe in the ${theme} theme`, async () => {
      const { page, problems } = await open({ theme, label: 'quick-add', path: '/quick-add', width: 640, height: 420 });
      await page.locator('[data-testid=quick-add]').waitFor();
      assert.deepEqual(await serious(page), [], 'quick-add');
      assert.deepEqual(problems, []);
      await page.context().close();
    });
  }
});
