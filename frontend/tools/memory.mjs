// What the page holds and how long it takes to draw a signed-in start with a large
// cache, in headless Chromium: the built front end behind the shell's own bridge
// script, every command answered on the page's ipc address by this script (a
// generated account shaped like the start-up bench's: 20 lists, Chinese and English
// titles, notes, subtasks, a third completed; a question with a list id answers that
// list's tasks and every list's counts, as the core does; the start's pass fails and
// answers the same snapshot again, as it does on loopback).
//
//   node tools/memory.mjs [TASKS ...]     (default: 0 10000; build first)
//
// Per account size: when the first task row is drawn (ms after navigation), the
// JavaScript heap one second (WAIT_MS) after the pass's answer, then after a forced collection,
// and the largest kinds of object still held. V8 is not the window's engine, but the
// page's own objects are the same in both. Nothing here is asserted.
import fs from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import { chromium } from 'playwright-core';
import { CHROMIUM } from '../test/support/browser.mjs';
import { dist, frontendRoot } from '../test/support/served-build.mjs';
import { startStaticServer } from '../test/support/static-server.mjs';

const bridgeScript = fs.readFileSync(path.join(frontendRoot, '../src/shell/bridge.js'), 'utf8');

// A small deterministic generator (not the C++ one's exact texts, the same shape).
function account(total) {
  let seed = 42;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = (a) => a[Math.floor(rnd() * a.length)];
  const english = ['Buy groceries', 'Call the dentist', 'Review pull request', 'Pay electricity bill', 'Book flights', 'Plan team offsite', 'Write weekly report', 'Renew passport', 'Fix bike tyre', 'Prepare slides', 'Email landlord', 'Water the plants'];
  const chinese = ['买菜', '给牙医打电话', '审阅合并请求', '交电费', '订机票', '安排团队团建', '写周报', '续签护照', '修自行车胎', '准备幻灯片', '给房东发邮件', '给植物浇水'];
  const notes = ['', 'Bring the receipt from last time.', '记得带上次的收据，顺便问一下保修期。', 'Steps: 1) check the draft 2) ask Li for numbers 3) send before Friday noon. Keep it under two pages.', '会议室已经订好，下午三点开始。需要提前准备投影仪和茶水，并通知所有参会人员。', 'Link: https://example.com/docs/plan — see section 4 for the budget table and the open questions.'];
  const lists = [];
  const tasks = [];
  const listCount = total >= 10000 ? 20 : 10;
  let serial = 0;
  for (let l = 0; l < listCount; l++) {
    const list = { id: `list-${l}-MTIzNDU2Nzg5MA`, title: (l % 2 === 0 ? '工作 ' : 'Personal ') + l };
    lists.push(list);
    let lastParent = '';
    for (let t = 0; t < Math.floor(total / listCount); t++) {
      const id = `task-${l}-${t}-ZGVmYXVsdA`;
      const note = pick(notes);
      const completed = rnd() < 0.3;
      const parent = lastParent && rnd() < 0.2 ? lastParent : null;
      if (!parent) lastParent = id;
      tasks.push({
        id,
        task_list_id: list.id,
        title: `${rnd() < 0.5 ? pick(chinese) : pick(english)} #${++serial}`,
        notes: note || null,
        due: rnd() < 0.4 ? `2026-12-${10 + Math.floor(rnd() * 18)}T00:00:00.000Z` : null,
        status: completed ? 'completed' : 'needsAction',
        parent,
        position: String(t * 1000).padStart(20, '0'),
        completed,
        completed_at: completed ? `2026-12-0${1 + Math.floor(rnd() * 9)}T08:30:00.000Z` : null,
      });
    }
  }
  return { task_lists: lists, tasks, last_synced_at: String(Math.floor(Date.now() / 1000) - 120), pending_count: 0, offline: false };
}

function answers(total) {
  const whole = account(total);
  const snapshot = JSON.stringify(whole);
  const scoped = new Map();
  const snapshotOf = (args) => {
    const id = args?.taskListId;
    if (typeof id !== 'string') return snapshot;
    if (!scoped.has(id)) {
      const counts = Object.fromEntries(whole.task_lists.map((l) => [l.id, { open: 0, completed: 0 }]));
      for (const t of whole.tasks) if (counts[t.task_list_id]) counts[t.task_list_id][t.completed ? 'completed' : 'open']++;
      scoped.set(id, JSON.stringify({ ...whole, tasks: whole.tasks.filter((t) => t.task_list_id === id), task_counts: counts }));
    }
    return scoped.get(id);
  };
  const auth = { configured: true, signed_in: true, user_hint: null, user_name: 'Bench User', user_email: 'bench@example.com', user_picture: null };
  let listenId = 0;
  const texts = {
    sync_app_settings: () => JSON.stringify({ pelmarinthLanguage: 'zh' }),
    google_auth_status: () => JSON.stringify(auth),
    sync_cached_snapshot: (args) => snapshotOf(args),
    sync_google_now: (args) => `{"status":"auth_required","message":"登录已失效，请重新登录。详情：refused","snapshot":${snapshotOf(args)},"summary":{"result":"failure","processed_count":0,"pending_count":0}}`,
    sync_queue_status: () => JSON.stringify({ items: [], waiting_count: 0, syncing_count: 0, completed_count: 0, failed_count: 0 }),
    'plugin:event|listen': () => String(++listenId),
    analytics_status: () => JSON.stringify({ enabled: false }),
  };
  return { size: snapshot.length, text: (command, args) => (texts[command] ? texts[command](args) : 'null') };
}

async function heapSummary(cdp) {
  const chunks = [];
  const onChunk = (e) => chunks.push(e.chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
  const snap = JSON.parse(chunks.join(''));
  const meta = snap.snapshot.meta;
  const width = meta.node_fields.length;
  const typeAt = meta.node_fields.indexOf('type');
  const nameAt = meta.node_fields.indexOf('name');
  const sizeAt = meta.node_fields.indexOf('self_size');
  const types = meta.node_types[typeAt];
  const groups = new Map();
  for (let i = 0; i < snap.nodes.length; i += width) {
    const type = types[snap.nodes[i + typeAt]];
    const name = type === 'object' || type === 'closure' || type === 'native' ? snap.strings[snap.nodes[i + nameAt]] : '';
    const key = `${type} ${name}`.trim().slice(0, 60);
    const g = groups.get(key) ?? { count: 0, size: 0 };
    g.count++;
    g.size += snap.nodes[i + sizeAt];
    groups.set(key, g);
  }
  return [...groups].sort((a, b) => b[1].size - a[1].size).slice(0, 14);
}

// The page's ipc address, http://ipc.localhost/, is mapped to this server.
let served = null;
let passAnswered = null;
const ipc = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const command = decodeURIComponent(new URL(req.url, 'http://ipc.localhost').pathname.slice(1));
    let args = null;
    try {
      args = JSON.parse(Buffer.concat(chunks).toString('utf8') || 'null');
    } catch {
      // A body that is not JSON carries no arguments these answers read.
    }
    const body = served.text(command, args);
    if (command === 'sync_google_now') passAnswered = Date.now();
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*' });
    res.end(body);
  });
});
await new Promise((r) => ipc.listen(0, '127.0.0.1', r));

async function measure(browser, server, total) {
  served = answers(total);
  passAnswered = null;
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.addInitScript(() => {
    window.__VORNU_BRIDGE__ = { label: 'main', ipc: 'http://ipc.localhost/', events: '' };
    // The moment the first task row is in the document.
    new MutationObserver((_, observer) => {
      if (document.querySelector('.merl-task-row')) {
        window.__rowsAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await page.addInitScript(bridgeScript);
  const cdp = await page.context().newCDPSession(page);
  // PROFILE=1: where the page's time and allocations go from navigation to one second after the pass.
  const profiling = Boolean(process.env.PROFILE);
  if (profiling) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
    await cdp.send('HeapProfiler.enable');
    await cdp.send('HeapProfiler.startSampling', { samplingInterval: 4096, includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: true });
  }
  await page.goto(`${server.url}/`);
  if (total > 0) await page.locator('.merl-task-row').first().waitFor({ timeout: 60_000 });
  else await page.locator('.merl-sidebar').waitFor();
  while (passAnswered === null) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => setTimeout(r, Number(process.env.WAIT_MS ?? 1000)));
  const rowsAt = await page.evaluate(() => window.__rowsAt ?? null);
  if (profiling) {
    const { profile } = await cdp.send('Profiler.stop');
    const self = new Map();
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    const counts = new Map();
    for (const s of profile.samples) counts.set(s, (counts.get(s) ?? 0) + 1);
    const dt = (profile.endTime - profile.startTime) / 1000 / Math.max(1, profile.samples.length);
    for (const [id, c] of counts) {
      const f = byId.get(id).callFrame;
      const key = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`;
      self.set(key, (self.get(key) ?? 0) + c * dt);
    }
    console.log('  self time (ms):');
    for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`    ${v.toFixed(1).padStart(7)}  ${k}`);
    const { profile: heap } = await cdp.send('HeapProfiler.getSamplingProfile');
    const alloc = new Map();
    const walk = (node, stack) => {
      const f = node.callFrame;
      const key = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`;
      if (node.selfSize) alloc.set(key, (alloc.get(key) ?? 0) + node.selfSize);
      for (const c of node.children) walk(c, stack);
    };
    walk(heap.head, []);
    console.log('  allocated (MiB, collected or not):');
    for (const [k, v] of [...alloc].sort((a, b) => b[1] - a[1]).slice(0, 20)) console.log(`    ${(v / 1048576).toFixed(2).padStart(7)}  ${k}`);
    await cdp.send('HeapProfiler.stopSampling');
  }
  const rows = await page.locator('.merl-task-row').count();
  const before = await cdp.send('Runtime.getHeapUsage');
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.collectGarbage');
  const after = await cdp.send('Runtime.getHeapUsage');
  const top = await heapSummary(cdp);
  await page.close();
  return { total, snapshotBytes: served.size, rowsAt, rows, before, after, top };
}

const sizes = process.argv.slice(2).map(Number);
const server = await startStaticServer(dist);
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', `--host-resolver-rules=MAP ipc.localhost 127.0.0.1:${ipc.address().port}`],
});
const MiB = (n) => (n / 1048576).toFixed(1);
try {
  const results = [];
  for (const total of sizes.length ? sizes : [0, 10000]) {
    const r = await measure(browser, server, total);
    results.push(r);
    console.log(`${r.total} tasks (${MiB(r.snapshotBytes)} MiB of snapshot text): first row at ${r.rowsAt?.toFixed(0) ?? '-'} ms, ${r.rows} rows drawn`);
    console.log(`  heap ${Number(process.env.WAIT_MS ?? 1000) / 1000} s after the pass: ${MiB(r.before.usedSize)} MiB used of ${MiB(r.before.totalSize)}; after a collection ${MiB(r.after.usedSize)} of ${MiB(r.after.totalSize)}`);
    for (const [key, g] of r.top) console.log(`    ${MiB(g.size).padStart(7)} MiB ${String(g.count).padStart(8)}  ${key}`);
  }
  if (results.length > 1) {
    const [a, b] = [results[0], results[results.length - 1]];
    const per = (b.after.usedSize - a.after.usedSize) / Math.max(1, b.total - a.total);
    console.log(`held per task: ${per.toFixed(0)} bytes (after a collection)`);
  }
} finally {
  await browser.close();
  await server.close();
  ipc.close();
}
