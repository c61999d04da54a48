// Usage analytics as the front end reports it, against the harness built with a
// measurement id: the sender made ready through its page's titles, the events it
// is handed, and the settings switch turning analytics off and on again.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { chromiumAvailable, launchChromium } from '../../frontend/test/support/browser.mjs';
import { eventually, missing, openSignedIn, startEnvironment } from './support/environment.mjs';

const skip = !chromiumAvailable() ? 'Chromium is not installed at /usr/bin/chromium' : missing();
// A run that cannot happen here fails: it never passes by skipping.
if (skip) it('reports usage analytics end to end', () => assert.fail(skip));

const SENDER = 'analytics-sender';
let env;
let browser;
let page;
const pageErrors = [];

async function control(body) {
  return (await env.control({ id: 1, ...body })).json();
}

async function senderExists() {
  return (await control({ control: 'window-flags', window: SENDER })).flags !== null;
}

/** The events handed to the sender page so far, as {name, params}. */
async function delivered() {
  const { scripts } = await control({ control: 'scripts', window: SENDER });
  const prefix = 'window.__vornuDeliver && window.__vornuDeliver(';
  return scripts.filter((s) => s.startsWith(prefix)).map((s) => JSON.parse(s.slice(prefix.length, -2)));
}

async function named(name) {
  return (await delivered()).filter((e) => e.name === name);
}

async function makeSenderReady() {
  await eventually(senderExists, 'the sender window');
  for (const title of ['vrn-isolation-ok', 'vrn-ready']) await control({ control: 'title', window: SENDER, title });
  await eventually(async () => (await named('vrn_app_launch')).length > 0, 'the launch events of a ready sender');
}

async function analyticsSwitch() {
  return page.locator('#setting-analytics');
}

describe('usage analytics end to end', { skip: Boolean(skip), concurrency: false }, () => {
  before(async () => {
    process.env.VORNU_HARNESS_ARGS = `${process.env.VORNU_HARNESS_ARGS ?? ''} --analytics-measurement-id G-E2E0000001 --sender-after-page`;
    env = await startEnvironment();
    // The product's order: the page loads and reports while the sender's build still
    // waits for it to settle; only then is the sender built and made ready.
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1400, height: 860 }, locale: 'zh-CN' });
    // The workspace report, answered by the core before any sender exists.
    let reported = false;
    context.on('requestfinished', (request) => {
      if (request.url().includes('analytics_track') && (request.postData() ?? '').includes('vrn_workspace_ready')) reported = true;
    });
    page = await openSignedIn(env, context, pageErrors);
    await eventually(async () => reported, 'the page reporting its workspace');
    assert.equal(await senderExists(), false, 'no sender before the page has settled');
    await control({ control: 'page-settled' });
    await makeSenderReady();
  });

  after(async () => {
    await browser?.close();
    if (env) await env.stop();
  });

  it('reports the workspace once, a view change and one search with its count bucket', async () => {
    // Reported before the sender existed, it waited for it.
    await eventually(async () => (await named('vrn_workspace_ready')).length === 1, 'the workspace report');
    assert.equal((await named('vrn_workspace_ready'))[0].params.app_platform, 'linux');
    await page.locator('.merl-view-tab').nth(1).click();
    await eventually(async () => (await named('vrn_view_opened')).some((e) => e.params.view_name === 'board'), 'the board view');
    await page.locator('.merl-view-tab').nth(0).click();
    await page.fill('[data-testid=search-input]', 'passport');
    await eventually(async () => (await named('vrn_search_used')).length === 1, 'the search report');
    // It rested once: no second report for the same query.
    await new Promise((r) => setTimeout(r, 1500));
    const searches = await named('vrn_search_used');
    assert.deepEqual(searches.map((e) => e.params.result_count_bucket), ['1']);
    assert.doesNotMatch(JSON.stringify(await delivered()), /passport/);
    assert.equal((await named('vrn_workspace_ready')).length, 1);
    const ready = (await named('vrn_workspace_ready'))[0];
    assert.equal(ready.params.account_state, 'some');
    assert.equal(ready.params.surface, 'main');
    await page.fill('[data-testid=search-input]', '');
  });

  it('the settings switch turns analytics off and on again with a new sender', async () => {
    await page.click('.merl-topbar-actions button:nth-child(2)');
    await page.locator('.merl-settings-shell').waitFor();
    const toggle = await analyticsSwitch();
    await eventually(async () => (await toggle.isChecked()) && (await toggle.isEnabled()), 'the switch showing on');
    await toggle.click();
    await eventually(async () => !(await toggle.isChecked()) && (await toggle.isEnabled()), 'the switch showing off');
    await eventually(async () => !(await senderExists()), 'the sender window gone');
    const status = await page.evaluate(() => window.vornu.invoke('analytics_status'));
    assert.equal(status.enabled, false);

    await toggle.click();
    await eventually(async () => (await toggle.isChecked()) && (await toggle.isEnabled()), 'the switch showing on again');
    await eventually(senderExists, 'a new sender window');
    assert.equal((await page.evaluate(() => window.vornu.invoke('analytics_status'))).enabled, true);
    assert.deepEqual(pageErrors, []);
  });
});
