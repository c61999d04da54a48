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
export const FAKE_GOOGLE = process.env.VORNU_FAKE_GOOGLE || findExecutable(buildDir, ['vornu_fake_google']);
export const FAKE_PRODUCT = process.env.VORNU_FAKE_PRODUCT || findExecutable(buildDir, ['vornu_fake_product']);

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
  let answer = null;
  const listen = () =>
    new Promise((resolve, reject) => {
      server = net.createServer((client) => {
        if (answer) {
          // Google answers every request itself with this status and body.
          client.once('data', () => {
            client.end(`HTTP/1.1 ${answer.status} Error\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: ${Buffer.byteLength(answer.body)}\r\nConnection: close\r\n\r\n${answer.body}`);
          });
          client.on('error', () => undefined);
          return;
        }
        const upstream = net.connect(targetPort, '127.0.0.1');
        // Small writes go on at once, as they would reach Google: waiting for the peer's
        // acknowledgement made each page of a listing cost a delayed-ACK pause.
        client.setNoDelay(true);
        upstream.setNoDelay(true);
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
      if (!server.listening) return;
      await new Promise((r) => server.close(r));
      for (const s of sockets) s.destroy();
      sockets.clear();
    },
    restore: () => (server.listening ? Promise.resolve() : listen()),
    /** Every new request gets this HTTP status and JSON body instead of reaching the stand-in; null ends it. */
    answerWith(status, body = '') {
      answer = status === null ? null : { status, body };
      for (const s of sockets) s.destroy();
      sockets.clear();
    },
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

/** The first stdout line of a process that holds {"port":N}. */
function portLine(proc) {
  return new Promise((resolve, reject) => {
    let buffer = '';
    const onData = (chunk) => {
      buffer += chunk.toString();
      for (const line of buffer.split('\n')) {
        try {
          const parsed = JSON.parse(line);
          if (typeof parsed.port === 'number') {
            proc.child.stdout.off('data', onData);
            return resolve(parsed.port);
          }
        } catch {
          /* not a whole JSON line yet */
        }
      }
    };
    proc.child.stdout.on('data', onData);
    proc.child.once('exit', () => reject(new Error(`the stand-in ended before naming its port\n${proc.output()}`)));
    setTimeout(() => reject(new Error(`the stand-in named no port\n${proc.output()}`)), 30_000).unref();
  });
}

/**
 * Acts as the system browser for the harness: each address the core "opens"
 * (printed as {"open": URL}) is fetched with its redirects followed, so the
 * stand-in's consent reaches the core's loopback listener.
 */
function followOpenedAddresses(proc, hold) {
  let buffer = '';
  proc.child.stdout.on('data', (chunk) => {
    buffer += chunk.toString();
    const lines = buffer.split('\n');
    buffer = lines.pop();
    for (const line of lines) {
      let parsed;
      try {
        parsed = JSON.parse(line);
      } catch {
        continue;
      }
      if (typeof parsed.open === 'string' && /^https?:\/\//.test(parsed.open)) {
        if (hold.on) hold.opened.push(parsed.open);
        else fetch(parsed.open, { redirect: 'follow' }).then((r) => r.text(), () => undefined);
      }
    }
  });
}

/**
 * The factor on the waits of the core's retries and the page's sync timers
 * (VORNU_TEST_TIME_SCALE, which the harness reads): the run's own value when it
 * sets one, else 0.05, so that no test sits through whole debounce and retry pauses.
 */
export const TIME_SCALE = Number(process.env.VORNU_TEST_TIME_SCALE || 0.05);

/**
 * Starts the stand-in, the relay and the harness (with a private data folder
 * and HOME). VORNU_HARNESS_ARGS may add arguments; {google} stands for the
 * relay's address, {data} for the data folder. `timeScale` overrides the factor
 * on the waits for a test that measures against them; `googleArgs` go to the stand-in
 * (`--long-list N` adds a list of N tasks); `harness` names another build's harness
 * (a benchmark's before and after).
 */
export async function startEnvironment({ timeScale = TIME_SCALE, googleArgs = [], harness: harnessFile = HARNESS } = {}) {
  const home = privateHome();
  const google = startProcess(FAKE_GOOGLE, [...splitArgs(process.env.VORNU_FAKE_GOOGLE_ARGS ?? '', {}), ...googleArgs], home.env, 'stand-in');
  const googlePort = await portLine(google);
  await waitFor(() => portOpen(googlePort), `the stand-in Google server (${FAKE_GOOGLE})\n${google.output()}`);
  const relay = await startRelay(googlePort);
  const httpPort = await freePort();
  const data = path.join(home.home, 'data');
  const harnessArgs = [
    '--data-dir', data,
    '--google-base', relay.url,
    '--http', String(httpPort),
    ...splitArgs(process.env.VORNU_HARNESS_ARGS ?? '', { google: relay.url, data }),
  ];
  const harnessEnv = {
    ...home.env,
    // The user's zone, shared in the product by the core and its page: a test whose
    // browser runs in a zone gives the core the same one.
    ...(process.env.VORNU_HARNESS_TZ ? { TZ: process.env.VORNU_HARNESS_TZ } : {}),
    GOOGLE_TASKS_CLIENT_ID: process.env.VORNU_E2E_CLIENT_ID ?? 'e2e-client-id.apps.googleusercontent.com',
    GOOGLE_TASKS_CLIENT_SECRET: process.env.VORNU_E2E_CLIENT_SECRET ?? 'e2e-client-secret',
    VORNU_TEST_TIME_SCALE: String(timeScale),
  };
  const harness = startProcess(harnessFile, harnessArgs, harnessEnv, 'harness');
  // While held, the addresses the core opens are kept instead of followed, as a user who has not consented yet.
  const hold = { on: false, opened: [] };
  followOpenedAddresses(harness, hold);
  const url = `http://127.0.0.1:${httpPort}`;
  await waitFor(async () => (await fetch(url + '/')).ok, `the harness (${harnessFile} ${harnessArgs.join(' ')})\n${harness.output()}`);
  return {
    url,
    googleUrl: `http://127.0.0.1:${googlePort}`,
    relay,
    googlePort,
    /** Keeps sign-in addresses unanswered until `consent` (true) or follows them at once again (false). */
    holdSignIn(on) {
      hold.on = on;
    },
    /** The sign-in addresses opened while held. */
    openedSignIns: () => [...hold.opened],
    /** Consents to one held sign-in address. */
    consent: (url) => fetch(url, { redirect: 'follow' }).then((r) => r.text()),
    /** Resolves when the harness process has ended. */
    exited: () => new Promise((resolve) => (harness.child.exitCode !== null ? resolve() : harness.child.once('exit', () => resolve()))),
    /** Sends one control input to the harness (tray clicks, window close, …). */
    control: (body) => fetch(`${url}/__harness/control`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }),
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
 * The stand-in product server (HTTPS under the product's host name) offering one
 * release; `args` are the harness arguments that reach it.
 */
export async function startProductServer() {
  if (!FAKE_PRODUCT || !fs.existsSync(FAKE_PRODUCT)) {
    throw new Error(`no stand-in product server: set VORNU_FAKE_PRODUCT, or VORNU_BUILD_DIR to a build folder that holds vornu_fake_product`);
  }
  const product = startProcess(FAKE_PRODUCT, [], process.env, 'product stand-in');
  const first = await new Promise((resolve, reject) => {
    let buffer = '';
    const onData = (chunk) => {
      buffer += chunk.toString();
      const end = buffer.indexOf('\n');
      if (end < 0) return;
      product.child.stdout.off('data', onData);
      try {
        resolve(JSON.parse(buffer.slice(0, end)));
      } catch (error) {
        reject(error);
      }
    };
    product.child.stdout.on('data', onData);
    product.child.once('exit', () => reject(new Error(`the product stand-in ended\n${product.output()}`)));
  });
  return {
    args: ['--product-base', first.origin, '--product-ca', first.ca, '--product-connect-to', first.connect_to],
    stop: () => product.stop(),
  };
}

/** Google's own view of the tasks, read from the stand-in through the Tasks API paths. */
export async function googleTasks(googleUrl) {
  // The stand-in accepts this reader's token (fake_google_main.cpp).
  const headers = { Authorization: 'Bearer e2e-reader' };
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

/**
 * The main window's page of `env` in `context`, signed in (through the welcome's button
 * when the account is not yet stored) and showing its lists. Page errors go to `errors`.
 */
export async function openSignedIn(env, context, errors) {
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(env.url + '/');
  await page.waitForSelector('[data-testid=signin-button], .merl-sidebar', { timeout: 30_000 });
  if (await page.locator('[data-testid=signin-button]').count()) await page.click('[data-testid=signin-button]');
  await page.waitForSelector('#sidebar-list-scroll .merl-nav-item', { timeout: 60_000 });
  return page;
}
