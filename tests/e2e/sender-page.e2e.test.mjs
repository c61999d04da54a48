// The sender page's script in Chromium: pages served through the real handler
// (vornu_sender_page_server), the stand-in tag library on a second port
// (tests/fakes/fake_tag_library.py), and a third port the page's policy must keep it
// from reaching. A test that cannot run here fails.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import { CHROMIUM, chromiumAvailable, launchChromium } from '../../frontend/test/support/browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.VORNU_BUILD_DIR ?? '';
const PAGE_SERVER =
  process.env.VORNU_SENDER_PAGE_SERVER || path.join(buildDir, 'tests', 'e2e', 'vornu_sender_page_server');

/** Starts a process that prints "PORT n"; resolves with the process and the port. */
function startWithPort(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${command} ended with ${code}`)));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^PORT (\d+)$/.exec(line);
      if (m) resolve({ child, port: Number(m[1]) });
    });
  });
}

let tag;
let pageServer;
let third;
let thirdHits = 0;
let browser;
let tagOrigin;
let pageUrl;

async function control(body) {
  const res = await fetch(`${tagOrigin}/__control`, { method: 'POST', body: JSON.stringify(body) });
  assert.equal(res.status, 204);
}

async function record() {
  return (await fetch(`${tagOrigin}/__record`)).json();
}

/** A fresh page; `bridge` is absent, or an invoke that 'rejects' or 'resolves'. */
async function openPage(bridge) {
  const context = await browser.newContext();
  if (bridge) {
    await context.addInitScript((mode) => {
      Object.defineProperty(window, 'vornu', {
        value: Object.freeze({
          invoke: () => (mode === 'resolves' ? Promise.resolve({ enabled: true }) : Promise.reject(new Error('refused'))),
        }),
      });
    }, bridge);
  }
  const page = await context.newPage();
  await page.goto(pageUrl);
  return { page, close: () => context.close() };
}

async function titleBecomes(page, title) {
  await page.waitForFunction((t) => document.title === t, title, { timeout: 10_000 });
}

async function deliver(page, envelope) {
  await page.evaluate((e) => window.__vornuDeliver(e), envelope);
}

/** Waits until the stand-in recorded `count` events, then gives them. */
async function eventsWhen(count) {
  for (let i = 0; i < 200; i++) {
    const { events } = await record();
    if (events.length >= count) return events;
    await new Promise((r) => setTimeout(r, 25));
  }
  return (await record()).events;
}

describe('the sender page in Chromium', () => {
  before(async () => {
    assert.ok(chromiumAvailable(), `Chromium is not installed at ${CHROMIUM}`);
    assert.ok(fs.existsSync(PAGE_SERVER), `no sender page server at ${PAGE_SERVER}: set VORNU_BUILD_DIR`);
    tag = await startWithPort('python3', [path.join(here, '..', 'fakes', 'fake_tag_library.py')]);
    tagOrigin = `http://127.0.0.1:${tag.port}`;
    pageServer = await startWithPort(PAGE_SERVER, [tagOrigin]);
    pageUrl = `http://127.0.0.1:${pageServer.port}/index.html`;
    third = http.createServer((req, res) => {
      thirdHits += 1;
      res.setHeader('Access-Control-Allow-Origin', '*');
      res.end('reached');
    });
    await new Promise((r) => third.listen(0, '127.0.0.1', r));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    third?.close();
    for (const p of [tag, pageServer]) {
      if (p) {
        p.child.removeAllListeners('exit');
        p.child.kill();
      }
    }
  });

  it('loads the library only once a command call fails, and becomes ready on a client id', async () => {
    for (const bridge of [undefined, 'rejects']) {
      await control({ client_id: '555.1234', library: 200 });
      const { page, close } = await openPage(bridge);
      await titleBecomes(page, 'vrn-ready');
      assert.equal((await record()).library_requests, 1, `bridge ${bridge}`);
      await close();
    }
  });

  it('stays inert when a command call succeeds', async () => {
    await control({ client_id: '555.1234', library: 200 });
    const { page, close } = await openPage('resolves');
    await titleBecomes(page, 'vrn-isolation-failed');
    await page.waitForTimeout(500);
    assert.equal(await page.title(), 'vrn-isolation-failed');
    assert.equal((await record()).library_requests, 0);
    await close();
  });

  it('reports a library that does not load, and never becomes ready without a client id', async () => {
    await control({ library: 404 });
    let opened = await openPage();
    await titleBecomes(opened.page, 'vrn-load-failed');
    await opened.close();

    await control({ client_id: null, library: 200 });
    opened = await openPage();
    await titleBecomes(opened.page, 'vrn-isolation-ok');
    await deliver(opened.page, { name: 'vrn_app_launch', params: { launch_mode: 'unknown' } });
    await opened.page.waitForTimeout(500);
    assert.equal(await opened.page.title(), 'vrn-isolation-ok');
    assert.deepEqual((await record()).events, [], 'a delivery before ready sends nothing');
    await opened.close();
  });

  it('forwards only well-named events, with its own parameters and the foreground time, and counts them', async () => {
    await control({ client_id: '555.1234', library: 200 });
    const { page, close } = await openPage();
    await titleBecomes(page, 'vrn-ready');
    const longest = 'vrn_' + 'a'.repeat(35);
    for (const name of ['vrn_' + 'a'.repeat(36), 'vrn_Upper', 'vrn_a1', 'vrn-app', 'vrn_', undefined]) {
      await deliver(page, { name, params: {} });
    }
    await page.evaluate(() => window.__vornuDeliver(null));
    await deliver(page, { name: longest, params: { send_to: 'G-OTHER', page_title: 'Mine', kept: 'yes' } });
    await titleBecomes(page, 'vrn-processed-1');
    await deliver(page, { name: 'vrn_app_launch', params: {} });
    await titleBecomes(page, 'vrn-processed-2');
    let events = await eventsWhen(2);
    assert.deepEqual(
      events.map((e) => e.name),
      [longest, 'vrn_app_launch'],
    );
    assert.equal(events[0].params.send_to, 'G-PAGETEST01');
    assert.equal(events[0].params.page_title, 'Vornu');
    assert.equal(events[0].params.page_location, 'https://vornu.app/desktop');
    assert.equal(events[0].params.kept, 'yes');
    assert.equal('debug_mode' in events[0].params, false);

    // Every integer of the range, counted in the page itself (the library's queue
    // stood in for), then the ends and the refusals through the stand-in.
    const wrong = await page.evaluate(() => {
      const seen = [];
      const queue = window.dataLayer.push;
      window.dataLayer.push = (args) => seen.push(args[2].engagement_time_msec);
      for (let ms = 1; ms <= 60000; ms++) window.__vornuDeliver({ name: 'vrn_active_time', params: { active_ms: ms } });
      window.dataLayer.push = queue;
      return seen.map((v, i) => (v === i + 1 ? null : i + 1)).filter((v) => v !== null).slice(0, 5);
    });
    assert.deepEqual(wrong, []);
    await page.evaluate(() => window.__vornuDeliver({ name: 'vrn_app_launch', params: {} }));  // ends the 60000 callbacks' count
    const counted = 2 + 1;

    const carried = [1, 60000];
    const none = [0, 60001, 1.5, '60', -5];
    await titleBecomes(page, `vrn-processed-${counted}`);
    await control({});
    for (const ms of [...carried, ...none]) await deliver(page, { name: 'vrn_active_time', params: { active_ms: ms } });
    await deliver(page, { name: 'vrn_app_active', params: { active_ms: 500 } });
    events = await eventsWhen(carried.length + none.length + 1);
    for (const e of events) {
      const ms = e.params.active_ms;
      if (e.name === 'vrn_active_time' && carried.includes(ms)) {
        assert.equal(e.params.engagement_time_msec, ms, `active_ms ${ms}`);
      } else {
        assert.equal('engagement_time_msec' in e.params, false, `${e.name} active_ms ${JSON.stringify(ms)}`);
      }
    }
    await titleBecomes(page, `vrn-processed-${counted + carried.length + none.length + 1}`);

    await page.evaluate(() => window.__vornuStop());
    await control({});
    await deliver(page, { name: 'vrn_app_launch', params: {} });
    await page.waitForTimeout(300);
    assert.deepEqual((await record()).events, [], 'nothing after the stop');
    assert.equal(await page.evaluate(() => window['ga-disable-G-PAGETEST01']), true);
    await close();
  });

  it('cannot reach a third port', async () => {
    const { page, close } = await openPage();
    await titleBecomes(page, 'vrn-ready');
    const outcome = await page.evaluate(
      (port) => fetch(`http://127.0.0.1:${port}/`).then(() => 'reached', () => 'blocked'),
      third.address().port,
    );
    assert.equal(outcome, 'blocked');
    assert.equal(thirdHits, 0);
    await close();
  });
});
