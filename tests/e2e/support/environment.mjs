// The processes an end-to-end run needs: the stand-in Google server, a relay in
// front of it that the test can cut (to go offline without losing the
// stand-in's state), and the harness serving the real front end and core.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

/** The first executable file named one of `names` within a few levels of `dir`. */
function findExecutable(dir, names, depth = 4) {
  if (!dir || depth < 0 || !fs.existsSync(dir)) return '';
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return '';
  }
  for (const e of entries) {
    if (e.isFile() && names.includes(e.name)) {
      const file = path.join(dir, e.name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch {
        /* not executable */
      }
    }
  }
  for (const e of entries) {
    if (e.isDirectory() && !e.name.startsWith('.') && e.name !== 'CMakeFiles' && e.name !== '_deps') {
      const found = findExecutable(path.join(dir, e.name), names, depth - 1);
      if (found) return found;
    }
  }
  return '';
}

// Paths come from the environment, or are found in the build folder that
// VORNU_BUILD_DIR names.
const buildDir = process.env.VORNU_BUILD_DIR ?? '';
export const HARNESS = process.env.VORNU_HARNESS || findExecutable(buildDir, ['vornu_harness']);
export const FAKE_GOOGLE = process.env.VORNU_FAKE_GOOGLE || findExecutable(buildDir, ['vornu_fake_google', 'fake_google_server']);

/** Why the run cannot happen here, or false. */
export function missing() {
  if (!HARNESS) return `no vornu_harness: set VORNU_HARNESS, or VORNU_BUILD_DIR to a build folder that holds it${buildDir ? ` (searched ${buildDir})` : ''}`;
  if (!fs.existsSync(HARNESS)) return `VORNU_HARNESS names no file: ${HARNESS}`;
  if (!FAKE_GOOGLE) return `no stand-in Google server executable: set VORNU_FAKE_GOOGLE, or VORNU_BUILD_DIR to a build folder that holds vornu_fake_google${buildDir ? ` (searched ${buildDir})` : ''}`;
  if (!fs.existsSync(FAKE_GOOGLE)) return `VORNU_FAKE_GOOGLE names no file: ${FAKE_GOOGLE}`;
  return false;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function splitArgs(template, values) {
  return template
    .split(/\s+/)
    .filter(Boolean)
    .map((arg) => arg.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole)));
}

async function waitFor(check, what, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      if (await check()) return;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what} did not come up${last ? `: ${last.message ?? last}` : ''}`);
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

function startProcess(file, args, env, name) {
  const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  child.stdout.on('data', (d) => output.push(d.toString()));
  child.stderr.on('data', (d) => output.push(d.toString()));
  child.on('exit', (code, signal) => output.push(`[${name} exited: ${code ?? signal}]`));
  return {
    child,
    output: () => output.join(''),
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
        setTimeout(() => child.kill('SIGKILL'), 5000).unref();
      }),
  };
}

/** A TCP relay that can refuse connections for a while. */
export async function startRelay(targetPort) {
  const port = await freePort();
  const sockets = new Set();
  let server = null;
  const listen = () =>
    new Promise((resolve, reject) => {
      server = net.createServer((client) => {
        const upstream = net.connect(targetPort, '127.0.0.1');
        sockets.add(client);
        sockets.add(upstream);
        client.pipe(upstream).pipe(client);
        const drop = () => {
          client.destroy();
          upstream.destroy();
          sockets.delete(client);
          sockets.delete(upstream);
        };
        client.on('error', drop).on('close', drop);
        upstream.on('error', drop).on('close', drop);
      });
      server.once('error', reject);
      server.listen(port, '127.0.0.1', resolve);
    });
  await listen();
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    /** Google becomes unreachable: open connections drop, new ones are refused. */
    async cut() {
      await new Promise((r) => server.close(r));
      for (const s of sockets) s.destroy();
      sockets.clear();
    },
    restore: listen,
    async close() {
      await this.cut().catch(() => undefined);
    },
  };
}

/** A private HOME and XDG folders, so nothing touches the real ones. */
export function privateHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vornu-e2e-'));
  const env = { ...process.env, HOME: home };
  for (const [key, dir] of [['XDG_DATA_HOME', '.local/share'], ['XDG_CONFIG_HOME', '.config'], ['XDG_CACHE_HOME', '.cache'], ['XDG_STATE_HOME', '.local/state']]) {
    fs.mkdirSync(path.join(home, dir), { recursive: true });
    env[key] = path.join(home, dir);
  }
  return { home, env, remove: () => fs.rmSync(home, { recursive: true, force: true }) };
}

/**
 * Starts the stand-in, the relay and the harness. The argument templates may
 * use {port} (the stand-in's port), {google} (the relay's address, which the
 * harness must use as Google's base) and {http} (the harness's port).
 */
export async function startEnvironment() {
  const home = privateHome();
  const googlePort = await freePort();
  const googleArgs = splitArgs(process.env.VORNU_FAKE_GOOGLE_ARGS ?? '--port {port}', { port: googlePort });
  const google = startProcess(FAKE_GOOGLE, googleArgs, home.env, 'stand-in');
  await waitFor(() => portOpen(googlePort), `the stand-in Google server (${FAKE_GOOGLE} ${googleArgs.join(' ')})\n${google.output()}`);
  const relay = await startRelay(googlePort);
  const httpPort = await freePort();
  const harnessArgs = ['--http', String(httpPort), ...splitArgs(process.env.VORNU_HARNESS_ARGS ?? '--google {google}', { google: relay.url, port: googlePort, http: httpPort })];
  const harness = startProcess(HARNESS, harnessArgs, home.env, 'harness');
  const url = `http://127.0.0.1:${httpPort}`;
  await waitFor(async () => (await fetch(url + '/')).ok, `the harness (${HARNESS} ${harnessArgs.join(' ')})\n${harness.output()}`);
  return {
    url,
    googleUrl: `http://127.0.0.1:${googlePort}`,
    relay,
    logs: () => `--- harness ---\n${harness.output()}\n--- stand-in ---\n${google.output()}`,
    async stop() {
      await harness.stop();
      await relay.close();
      await google.stop();
      home.remove();
    },
  };
}

/**
 * Google's own view of the tasks, read from the stand-in through the Tasks API
 * paths. VORNU_FAKE_GOOGLE_TOKEN is the bearer the stand-in accepts.
 */
export async function googleTasks(googleUrl) {
  const headers = { Authorization: `Bearer ${process.env.VORNU_FAKE_GOOGLE_TOKEN ?? 'e2e-access-token'}` };
  const lists = await (await fetch(`${googleUrl}/tasks/v1/users/@me/lists?maxResults=100`, { headers })).json();
  const tasks = [];
  for (const list of lists.items ?? []) {
    const reply = await (await fetch(`${googleUrl}/tasks/v1/lists/${encodeURIComponent(list.id)}/tasks?maxResults=100&showCompleted=true&showHidden=true`, { headers })).json();
    for (const item of reply.items ?? []) tasks.push({ ...item, listId: list.id });
  }
  return tasks;
}

export async function eventually(check, what, timeoutMs = 30_000) {
  await waitFor(check, what, timeoutMs);
}
