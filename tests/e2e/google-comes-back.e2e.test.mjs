// Google cut and restored at random moments, in Chromium against the harness and
// the stand-in Google: changes made meanwhile reach Google within seconds of its
// return (5 s in an outage's first minute, 60 s at any time, as the product's clock
// counts them), while away they read as waiting, never as failed, and a busy Google
// is told in the interface's language; notes typed into a new task survive its first
// pass and an Escape.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromiumAvailable, launchChromium } from '../../frontend/test/support/browser.mjs';
import { eventually, googleTasks, missing, openSignedIn, startEnvironment } from './support/environment.mjs';

// The product's waits run at a tenth here: an outage's first minute lasts 6 s.
const SCALE = 0.1;
// What a pass costs beside the scaled waits (its requests to the stand-in are not
// scaled): the arrival is the stand-in's own time of the insert, so no polling adds to it.
const MARGIN_MS = 300;
const artifacts = process.env.VORNU_ARTIFACTS ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../test-artifacts');
const stage = process.env.VORNU_SHOT_STAGE ?? 'after';
const skip = !chromiumAvailable() ? 'Chromium is not installed at /usr/bin/chromium' : missing();
if (skip) it('runs the outage checks end to end', () => assert.fail(skip));

let env;
let browser;
let page;
const errors = [];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The restore moments, drawn from a seed that the log tells (VORNU_TEST_SEED repeats a run).
const SEED = Number(process.env.VORNU_TEST_SEED ?? 56_2026) >>> 0;
let seedState = SEED;
function random() {
  // mulberry32
  seedState = (seedState + 0x6d2b79f5) >>> 0;
  let t = seedState;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const between = (low, high) => low + random() * (high - low);

async function shot(name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}-${stage}.png`) });
}

async function setLanguage(lang) {
  await page.click('.merl-topbar-actions button:nth-child(2)');
  await page.selectOption('#setting-language', lang);
  await page.keyboard.press('Escape');
  await page.locator('.merl-settings-shell').waitFor({ state: 'detached' });
}

async function addTask(title) {
  await page.locator('.merl-view-tab[data-view=list]').click();
  await page.fill('[data-testid=new-task-input]', title);
  await page.press('[data-testid=new-task-input]', 'Enter');
  await page.locator('.merl-task-row', { hasText: title }).waitFor();
}

async function onGoogle(title) {
  return (await googleTasks(env.googleUrl)).find((t) => t.title === title && !t.deleted);
}

/** The page's words without the user's data and without what is folded behind "Details". */
async function interfaceText() {
  return page.evaluate(() => {
    const clone = document.body.cloneNode(true);
    for (const el of clone.querySelectorAll('.merl-task-title, .merl-nav-item .truncate, h1, .merl-detail-title, details > :not(summary)')) el.remove();
    return clone.innerText;
  });
}

/**
 * The queue row of `title` read in one go at a moment between tries: during a try the
 * change reads as being sent, and tries come every few hundred milliseconds here, so
 * separate reads of its state, label and note can straddle one.
 */
async function rowBetweenTries(title) {
  const row = page.locator('[data-testid=queue-rows] li', { hasText: title });
  let seen;
  try {
    await eventually(async () => {
      seen = await row.evaluate((li) => ({
        state: li.dataset.state,
        label: li.querySelector('[data-testid=queue-state]')?.innerText,
        note: li.querySelector('[data-testid=queue-note]')?.innerText ?? '',
        red: li.querySelectorAll('.text-error').length,
      }));
      return seen.state === 'waiting';
    }, `${title} read between tries`, 10_000);
  } catch {
    // Never read as waiting: the caller's checks say what it read instead.
  }
  return seen;
}

/**
 * Waits from Google's return until `title` is on the stand-in, without any action of
 * the user's (no click, focus or network event), and checks the wait against the
 * bound the product's clock allows, scaled, with the margin.
 */
async function arrivalWithin(title, boundMs, what, back = Date.now()) {
  let made;
  await eventually(async () => Boolean((made = await onGoogle(title))), `${title} on the stand-in`, 120_000);
  // When the stand-in made it, by its own clock (the same machine's): the test's polling is not counted.
  const madeAt = Date.parse(made.updated);
  assert.ok(Number.isFinite(madeAt), `the stand-in's time of ${title}: ${made.updated}`);
  const waited = Math.max(0, madeAt - back);
  console.log(`${what}: arrived ${waited} ms after Google came back (${Math.round(waited / SCALE)} ms on the product's clock; bound ${boundMs} ms)`);
  assert.ok(waited <= boundMs * SCALE + MARGIN_MS, `${what}: ${waited} ms after Google came back, more than ${boundMs} ms scaled (${boundMs * SCALE} ms) and ${MARGIN_MS} ms`);
  return waited;
}

describe('when Google goes away and comes back', { skip: Boolean(skip), concurrency: false }, () => {
  before(async () => {
    env = await startEnvironment({ timeScale: SCALE });
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, locale: 'zh-CN' });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.url });
    page = await openSignedIn(env, context, errors);
    await page.locator('#sidebar-list-scroll .merl-nav-item', { hasText: 'Inbox' }).click();
    await setLanguage('en');
  });

  after(async () => {
    await browser?.close();
    if (env && process.env.VORNU_E2E_LOGS) console.log(env.logs());
    await env?.stop();
  });

  it('shows a change made offline as waiting, not failed, in the banner, header, counters and rows', async (t) => {
    t.after(() => env.relay.restore());
    const failures = [];
    const soft = async (check) => {
      try {
        await check();
      } catch (error) {
        failures.push(error);
      }
    };
    await env.relay.cut();
    await addTask('Written while away');
    const banner = page.locator('[data-testid=sync-banner]');
    await banner.waitFor({ timeout: 30_000 });
    // A few tries find Google still away (each counted on the change's queue row).
    const tries = async () => {
      const status = await page.evaluate(() => window.vornu.invoke('sync_queue_status'));
      return status.items.find((item) => item.task_title === 'Written while away')?.attempt_count ?? 0;
    };
    await eventually(async () => (await tries()) >= 3, 'three tries of the change while Google is away');
    await shot('offline-banner-en');
    await soft(async () => assert.equal(await page.locator('[data-testid=sync-banner-text]').innerText(), 'Can’t reach Google; working from the local copy.'));
    await soft(async () => assert.match(await banner.innerText(), /1 change waiting to sync/));
    await soft(async () => assert.equal(await page.locator('[data-testid=list-sync-line]').innerText(), 'Offline; changes sync when you are back online'));
    await soft(async () => assert.doesNotMatch(await interfaceText(), /fail/i, 'no "failed" while merely offline'));

    await page.locator('.merl-view-tab[data-view=sync]').click();
    await page.locator('[data-testid=queue-rows] li', { hasText: 'Written while away' }).waitFor();
    const en = await rowBetweenTries('Written while away');
    await shot('offline-rows-en');
    await soft(async () => assert.equal(en?.state, 'waiting'));
    await soft(async () => assert.equal(en?.label, 'Waiting to send'));
    await soft(async () => assert.match(en?.note ?? '', /^Google unreachable since \d\d:\d\d/));
    await soft(async () => assert.equal(en?.red, 0, 'nothing red in the row'));
    await soft(async () => assert.equal(await page.locator('[data-testid=queue-rows] .text-error').count(), 0, 'nothing red'));
    await soft(async () => assert.equal((await page.locator('.merl-sync-counts dd').allInnerTexts())[3], '0', 'nothing counted as not accepted'));
    await soft(async () => assert.doesNotMatch(await interfaceText(), /fail|attempt/i));

    await setLanguage('zh');
    const zh = await rowBetweenTries('Written while away');
    await shot('offline-rows-zh');
    await soft(async () => assert.equal(zh?.label, '等待发送'));
    await soft(async () => assert.match(zh?.note ?? '', /^自 \d\d:\d\d 起无法连接 Google/));
    await soft(async () => assert.doesNotMatch(await interfaceText(), /失败/));
    await page.locator('.merl-view-tab[data-view=list]').click();
    await shot('offline-banner-zh');
    await setLanguage('en');

    await env.relay.restore();
    await arrivalWithin('Written while away', 60_000, 'the change made while away');
    await banner.waitFor({ state: 'detached', timeout: 10_000 });
    if (failures.length) throw failures[0];
  });

  it('sends changes within 5 s of Google\'s return in an outage\'s first minute, and within 60 s later on', async () => {
    // Restores at random moments: two within the first minute, one after it.
    const plan = [
      ['short outage 1', between(4_000, 50_000), 5_000],
      ['short outage 2', between(4_000, 50_000), 5_000],
      ['long outage', between(70_000, 220_000), 60_000],
    ];
    for (const [name, restoreAtMs, boundMs] of plan) {
      await env.relay.cut();
      const cutAt = Date.now();
      await addTask(name);
      await page.locator('[data-testid=sync-banner]').waitFor({ timeout: 30_000 });
      const wait = cutAt + restoreAtMs * SCALE - Date.now();
      if (wait > 0) await sleep(wait);
      console.log(`${name}: Google restored ${Math.round((Date.now() - cutAt) / SCALE)} ms into the outage on the product's clock (seed ${SEED})`);
      await env.relay.restore();
      await arrivalWithin(name, boundMs, name, Date.now());
      await page.locator('[data-testid=sync-banner]').waitFor({ state: 'detached', timeout: 10_000 });
    }
  });

  it('words a busy Google in English, its reply reduced to the message, the raw text only to copy', async (t) => {
    const body = JSON.stringify({ error: { code: 503, message: 'The service is currently unavailable.', status: 'UNAVAILABLE' } });
    t.after(() => env.relay.answerWith(null));
    env.relay.answerWith(503, body);
    await addTask('Written while busy');
    const banner = page.locator('[data-testid=sync-banner]');
    await eventually(async () => (await page.locator('[data-testid=sync-banner-text]').innerText().catch(() => '')) === 'Google is busy or unavailable. Try again later.', 'the busy banner');
    await banner.locator('details summary').click();
    const details = await banner.locator('details p').innerText();
    assert.match(details, /HTTP 503.*The service is currently unavailable\. \(UNAVAILABLE\)/);
    assert.doesNotMatch(details, /[\u3400-\u9fff]|\{"/, 'no Chinese and no JSON in the English details');
    await banner.locator('[data-testid=copy-details]').click();
    await banner.locator('[data-testid=copy-details]', { hasText: 'copied' }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /\{"error":\{"code":503/, 'the technical details hold the raw reply');
    await page.locator('.merl-view-tab[data-view=sync]').click();
    await page.locator('[data-testid=queue-rows] li', { hasText: 'Written while busy' }).waitFor();
    const busy = await rowBetweenTries('Written while busy');
    assert.equal(busy?.state, 'waiting');
    assert.equal(busy.red, 0);
    assert.match(busy.note, /^Google busy since \d\d:\d\d/);
    await shot('busy-rows-en');
    env.relay.answerWith(null);
    await arrivalWithin('Written while busy', 60_000, 'the change made while Google was busy');
    await page.locator('.merl-view-tab[data-view=list]').click();
  });

  it('words a captive portal’s page as not Google’s, in English and Chinese, its Details without the JSON reader’s words', async (t) => {
    t.after(() => env.relay.answerWith(null));
    env.relay.answerWith(200, '<!DOCTYPE html><html><head><title>Sign in to the Wi-Fi</title></head><body><p>Accept the terms to go on.</p></body></html>');
    await addTask('Written behind a portal');
    const text = page.locator('[data-testid=sync-banner-text]');
    const said = async (re) => eventually(async () => re.test(await text.innerText().catch(() => '')), `the banner saying ${re}`);
    await said(/^The answer did not come from Google: a proxy, a gateway or a network sign-in page/);
    assert.doesNotMatch(await text.innerText(), /could not be read|sign in again/i);
    await page.locator('[data-testid=sync-banner] summary').click();
    const details = await page.locator('[data-testid=sync-banner] details p').innerText();
    assert.match(details, /the answer is not Google’s: <!DOCTYPE html>/);
    assert.doesNotMatch(details, /[\u3400-\u9fff]|parse_error|syntax error/);
    await setLanguage('zh');
    await said(/^收到的回复不是 Google 的：网络中的代理、网关或登录页面/);
    await setLanguage('en');
    env.relay.answerWith(null);
    await arrivalWithin('Written behind a portal', 60_000, 'the change made behind a portal');
  });

  it('keeps notes typed into a new task while its first pass gives it Google\'s id, and saves them on Escape', async (t) => {
    t.after(() => env.relay.restore());
    await env.relay.cut();
    await addTask('Typed into while new');
    const row = page.locator('.merl-task-row', { hasText: 'Typed into while new' });
    assert.match(await row.getAttribute('data-task-id'), /^local-/);
    await row.locator('.merl-task-open').click();
    const notes = page.locator('[data-testid=detail-panel] .merl-detail-notes');
    await notes.click();
    await page.keyboard.type('first half ');
    await env.relay.restore();
    await eventually(async () => !(await row.getAttribute('data-task-id')).startsWith('local-'), 'Google\'s id on the row');
    assert.equal(await notes.inputValue(), 'first half ', 'the field keeps what was typed');
    assert.equal(await notes.evaluate((el) => el === document.activeElement), true, 'and the keyboard stays in it');
    await page.keyboard.type('second half');
    await page.keyboard.press('Escape');
    await page.locator('[data-testid=detail-panel]').waitFor({ state: 'detached' });
    await eventually(async () => (await onGoogle('Typed into while new'))?.notes === 'first half second half', 'the notes on the stand-in', 30_000);
    assert.deepEqual(errors, []);
  });
});
