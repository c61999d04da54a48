// The idle pass's CPU in the harness process, as the page asks for it: the stand-in
// Google (a process of its own) holds a list of N tasks beside the seeded account; the
// harness is signed in over its HTTP door, runs a first pass, then idle passes, each
// `sync_google_now` with the long list's scope followed by `sync_queue_status`, posted to
// /__harness/ipc/ as the page's bridge posts them, with the page's event stream open.
// Per idle pass: the harness's CPU (user + system of all its threads, /proc/PID/stat,
// which keeps the time of threads that have ended), the stand-in's apart, and the wall
// time; at each size every build gets a clean state (new stand-in, harness, cache), the
// builds taking turns. The exponent is fitted from 10k to 200k. Usage (in a private HOME
// with a session bus and keyring, as the browser tests run: inside dev.sh's run_isolated):
//   VORNU_BUILD_DIR=build/release node bench/idle_pass_harness.mjs [--tasks 1000,10000,100000,200000]
//     [--passes N] [--rounds N] [--before HARNESS] [--out FILE] [--perf DIR]
// --perf DIR records each build's idle passes with `perf record -g` into DIR/SIZE-BUILD.data.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { FAKE_GOOGLE, HARNESS, missing, startEnvironment } from '../tests/e2e/support/environment.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && args[i + 1] ? args[i + 1] : fallback;
};
const sizes = option('--tasks', '1000,10000,100000,200000').split(',').map(Number);
const rounds = Number(option('--rounds', '1'));
const before = option('--before', '');
const out = option('--out', '');
const perfDir = option('--perf', '');
const LIST = 'e2e-long';

const why = missing();
if (why || (before && !fs.existsSync(before))) {
  console.error(why || `no harness at ${before}`);
  process.exit(1);
}
if (perfDir) fs.mkdirSync(perfDir, { recursive: true });

// Small accounts are measured over more passes: the kernel counts CPU in clock ticks.
const passesFor = (n) => Number(option('--passes', n <= 10_000 ? '10' : '3'));
const TICK_S = 0.01; // USER_HZ
const QUIET_S = 5;

/** The process ids under `root` (itself included). */
function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      /* ended meanwhile */
    }
  }
  const all = [];
  const walk = (pid) => {
    all.push(pid);
    for (const c of children.get(pid) ?? []) walk(c);
  };
  walk(root);
  return all;
}

/** The pid of this process's descendant whose executable is `file`. */
function pidOf(file) {
  const real = fs.realpathSync(file);
  for (const pid of descendants(process.pid)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) === real) return pid;
    } catch {
      /* not ours to read, or ended */
    }
  }
  throw new Error(`no process of ${file}`);
}

/** Seconds of CPU (user + system) a process has used, its ended threads included. */
function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // Fields 14 and 15 of stat (utime, stime); the slice starts at field 3.
  return (Number(fields[11]) + Number(fields[12])) * TICK_S;
}

async function ipc(env, command, body) {
  const res = await fetch(`${env.url}/__harness/ipc/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Vornu-Label': 'main' },
    body: JSON.stringify(body),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${command}: ${res.status} ${text.slice(0, 300)}`);
  return { text, value: () => JSON.parse(text) };
}

/** The page's event stream, read and dropped, as an open page keeps it. */
function openEvents(env) {
  const controller = new AbortController();
  const done = fetch(`${env.url}/__harness/events?window=main`, { signal: controller.signal })
    .then(async (res) => {
      for await (const chunk of res.body) void chunk;
    })
    .catch(() => undefined);
  return { close: () => (controller.abort(), done) };
}

async function pass(env, trigger) {
  const answer = await ipc(env, 'sync_google_now', { trigger, taskListId: LIST });
  await ipc(env, 'sync_queue_status', {});
  const result = answer.value();
  if (result.status !== 'ok') throw new Error(`the ${trigger} pass: ${result.status} ${result.message ?? ''}`);
  return { tasks: result.snapshot?.tasks?.length ?? 0, bytes: answer.text.length };
}

function startPerf(pid, file) {
  const perf = spawn('perf', ['record', '-g', '-F', '499', '-o', file, '-p', String(pid)], { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  perf.stderr.on('data', (d) => (err += d));
  perf.on('error', (e) => (err += String(e)));
  return {
    stop: () =>
      new Promise((resolve, reject) => {
        const done = () => (fs.existsSync(file) ? resolve(err) : reject(new Error(`perf recorded nothing: ${err}`)));
        if (perf.exitCode !== null || perf.signalCode !== null || perf.pid === undefined) return done();
        perf.once('exit', done);
        perf.kill('SIGINT');
      }),
  };
}

async function measure(build, harness, n) {
  const env = await startEnvironment({ googleArgs: ['--long-list', String(n)], harness });
  const events = openEvents(env);
  try {
    const harnessPid = pidOf(harness);
    const googlePid = pidOf(FAKE_GOOGLE);
    // A sign-in that did not take fails the first pass below.
    await ipc(env, 'google_oauth_login', {});
    let t = performance.now();
    const first = await pass(env, 'startup');
    const firstWall = (performance.now() - t) / 1000;
    if (first.tasks < n) throw new Error(`the first pass's answer holds ${first.tasks} tasks, not ${n}`);
    const perf = perfDir ? startPerf(harnessPid, path.join(perfDir, `${n}-${build}.data`)) : null;
    const passes = passesFor(n);
    const h0 = cpuSeconds(harnessPid);
    const g0 = cpuSeconds(googlePid);
    t = performance.now();
    let bytes = 0;
    for (let i = 0; i < passes; i++) bytes = (await pass(env, 'interval')).bytes;
    const wall = (performance.now() - t) / 1000 / passes;
    const harnessCpu = (cpuSeconds(harnessPid) - h0) / passes;
    const googleCpu = (cpuSeconds(googlePid) - g0) / passes;
    if (perf) await perf.stop();
    // What the harness spends while nothing is asked of it (its timers and waiting
    // threads): the share of a pass's CPU that follows its wall time, not its work.
    const q0 = cpuSeconds(harnessPid);
    await new Promise((r) => setTimeout(r, QUIET_S * 1000));
    const quietCpu = (cpuSeconds(harnessPid) - q0) / QUIET_S;
    return { build, tasks: n, passes, harnessCpu, googleCpu, wall, firstWall, answerBytes: bytes, quietCpu };
  } finally {
    await events.close();
    await env.stop();
  }
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

const builds = [{ name: 'after', harness: HARNESS }, ...(before ? [{ name: 'before', harness: before }] : [])];
const rows = [];
console.error(`load at the start: ${load()}`);
for (let round = 0; round < rounds; round++) {
  for (const n of sizes) {
    // The builds take turns, the first one alternating between rounds.
    const order = round % 2 ? [...builds].reverse() : builds;
    for (const b of order) {
      const row = await measure(b.name, b.harness, n);
      rows.push({ ...row, round, load: os.loadavg()[0] });
      console.error(
        `${b.name} ${n}: harness ${row.harnessCpu.toFixed(3)} s CPU a pass, stand-in ${row.googleCpu.toFixed(3)} s, ` +
          `wall ${row.wall.toFixed(2)} s (first pass ${row.firstWall.toFixed(2)} s), answer ${(row.answerBytes / 1e6).toFixed(1)} MB, ` +
          `idle harness ${(row.quietCpu * 1000).toFixed(1)} ms CPU a second; load ${load()}`,
      );
    }
  }
}
console.error(`load at the end: ${load()}`);
if (out) fs.writeFileSync(out, JSON.stringify(rows, null, 1));

console.log('| build | ' + sizes.map((n) => `${n / 1000}k: harness CPU a pass (µs a task); stand-in; wall`).join(' | ') + ' | exponent 10k → 200k |');
console.log('|---|' + sizes.map(() => '---|').join('') + '---|');
for (const b of builds) {
  const m = Object.fromEntries(
    sizes.map((n) => {
      const of = (key) => median(rows.filter((r) => r.build === b.name && r.tasks === n).map((r) => r[key]));
      return [n, { cpu: of('harnessCpu'), google: of('googleCpu'), wall: of('wall') }];
    }),
  );
  const exponent = m[10000] && m[200000] ? (Math.log(m[200000].cpu / m[10000].cpu) / Math.log(20)).toFixed(2) : '—';
  const cells = sizes.map((n) => `${m[n].cpu.toFixed(3)} s (${((m[n].cpu * 1e6) / n).toFixed(1)}); ${m[n].google.toFixed(3)} s; ${m[n].wall.toFixed(2)} s`);
  console.log(`| ${b.name} | ${cells.join(' | ')} | ${exponent} |`);
}
