// Bundles each unit test (TypeScript) with esbuild and runs them all with
// Node's test runner.
import * as esbuild from 'esbuild';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, '..', 'node_modules', '.unit-build');
fs.rmSync(out, { recursive: true, force: true });
const entries = fs.readdirSync(path.join(here, 'unit')).filter((f) => f.endsWith('.test.ts')).map((f) => path.join(here, 'unit', f));
await esbuild.build({
  entryPoints: entries,
  outdir: out,
  bundle: true,
  platform: 'node',
  format: 'esm',
  target: 'node20',
  outExtension: { '.js': '.mjs' },
  jsx: 'automatic',
  jsxImportSource: 'preact',
  logLevel: 'warning',
  // The page's code runs in the web view, whose global Web Crypto Node 18 has only
  // behind a flag: each test bundle gets Node's own where the global is missing.
  banner: { js: "import { webcrypto as nodeWebCrypto } from 'node:crypto';\nif (!globalThis.crypto) globalThis.crypto = nodeWebCrypto;" },
});
// Tests written as plain modules (of the build's own scripts) run as they are.
const plain = fs.readdirSync(path.join(here, 'unit')).filter((f) => f.endsWith('.test.mjs')).map((f) => path.join(here, 'unit', f));
const files = [...fs.readdirSync(out).filter((f) => f.endsWith('.mjs')).map((f) => path.join(out, f)), ...plain];
const run = spawnSync(process.execPath, ['--test', ...files], { stdio: 'inherit' });
process.exit(run.status ?? 1);
