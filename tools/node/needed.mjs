// Prints the lowest Node.js version that the packages pinned in a package-lock.json
// accept, and the package that asks for it: "22.12.0 @axe-core/playwright".
//   node needed.mjs LOCKFILE              every package installed on this machine
//   node needed.mjs LOCKFILE NAME...      only NAME... and what they depend on
//   node needed.mjs --satisfies VERSION MIN   exits 0 when VERSION >= MIN
// Each package's `engines.node` range gives the lowest version it allows (the lowest
// of its alternatives); what the packages need together is the highest of those.
// Runs on old Nodes too (Debian 12's 18), since it decides whether that one will do.
import fs from 'node:fs';

const parse = (text) => {
  const m = /^v?(\d+)(?:\.(\d+|x|\*))?(?:\.(\d+|x|\*))?/i.exec(text);
  if (!m) return null;
  const part = (s) => (s === undefined || /^[x*]$/i.test(s) ? 0 : Number(s));
  return [Number(m[1]), part(m[2]), part(m[3])];
};
const compare = (a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
const show = (v) => v.join('.');

// The lowest version one alternative of a range allows ("<" bounds never raise it).
const alternativeFloor = (alternative) => {
  let floor = [0, 0, 0];
  const comparators = alternative.replace(/(>=|<=|>|<|=|\^|~)\s+/g, '$1').trim().split(/\s+/);
  for (let i = 0; i < comparators.length; i++) {
    const c = comparators[i];
    if (c === '' || c === '*' || c.startsWith('<')) continue;
    if (comparators[i + 1] === '-') { // "1.2.3 - 2.3.4"
      const v = parse(c);
      if (v && compare(v, floor) > 0) floor = v;
      i += 2;
      continue;
    }
    const v = parse(c.replace(/^(>=|>|=|\^|~)/, ''));
    if (v && compare(v, floor) > 0) floor = v;
  }
  return floor;
};
const rangeFloor = (range) =>
  String(range).split('||').map(alternativeFloor).reduce((low, v) => (compare(v, low) < 0 ? v : low));

const args = process.argv.slice(2);
if (args[0] === '--satisfies') {
  const have = parse(args[1]);
  const need = parse(args[2]);
  process.exit(have && need && compare(have, need) >= 0 ? 0 : 1);
}
if (args.length < 1) {
  console.error('usage: needed.mjs LOCKFILE [NAME...] | --satisfies VERSION MIN');
  process.exit(2);
}

const lock = JSON.parse(fs.readFileSync(args[0], 'utf8'));
const packages = lock.packages ?? {};
// An entry's `os`/`cpu` lists ("linux", "!win32"): is it installed on this machine?
const allows = (list, value) => {
  if (list === undefined) return true;
  const items = Array.isArray(list) ? list : [list];
  if (items.includes(`!${value}`)) return false;
  const wanted = items.filter((x) => !x.startsWith('!'));
  return wanted.length === 0 || wanted.includes(value);
};
const installedHere = (entry) => allows(entry.os, process.platform) && allows(entry.cpu, process.arch);

// Where Node would find `name` from the package at `from` (its own node_modules, then
// each folder above it).
const resolve = (from, name) => {
  let base = from;
  for (;;) {
    const candidate = `${base ? `${base}/` : ''}node_modules/${name}`;
    if (packages[candidate]) return candidate;
    if (!base) return null;
    const cut = base.lastIndexOf('/node_modules/');
    base = cut < 0 ? '' : base.slice(0, cut);
  }
};

let chosen;
if (args.length > 1) {
  chosen = new Set();
  const queue = args.slice(1).map((name) => resolve('', name)).filter(Boolean);
  while (queue.length > 0) {
    const at = queue.pop();
    if (chosen.has(at) || !installedHere(packages[at])) continue;
    chosen.add(at);
    const entry = packages[at];
    for (const name of Object.keys({ ...entry.dependencies, ...entry.optionalDependencies })) {
      const found = resolve(at, name);
      if (found) queue.push(found);
    }
  }
} else {
  chosen = new Set(Object.keys(packages).filter((at) => at !== '' && installedHere(packages[at])));
}

let need = [0, 0, 0];
let by = '(none)';
for (const at of chosen) {
  const range = packages[at].engines?.node;
  if (range === undefined) continue;
  const floor = rangeFloor(range);
  if (compare(floor, need) > 0) {
    need = floor;
    by = at.slice(at.lastIndexOf('node_modules/') + 'node_modules/'.length);
  }
}
console.log(`${show(need)} ${by}`);
