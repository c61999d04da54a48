// The selection of utilities from the sources' strings, and the check the build
// runs on its stylesheet: a used class without its rule must be reported.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { missingUtilities, sourceClasses, stylesheetClasses, usedUtilities } from '../../styles/classes.mjs';
import { alphaHex, buildUtilities } from '../../styles/utilities.mjs';

const frontendRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { names } = buildUtilities();

describe('utility selection', () => {
  it('takes every word of every string, however the class is put together', () => {
    const source = `
      const TONE = { waiting: 'text-warning', failed: "text-error" } as const;
      export function Row({ on, tone }: { on: boolean; tone: keyof typeof TONE }) {
        const extra = on ? 'bg-rose-50 dark:bg-rose-400/10' : '';
        const parts = ['cursor-grab'];
        if (on) parts.push('opacity-50');
        return <div class="flex items-center gap-xs" data-x={\`w-0.5 \${TONE[tone]}\`}>
          <span class={\`merl-x\${on ? ' md:grid-cols-3 hover:bg-primary/10' : ''} \${extra}\`}>text-[10px] in a text node</span>
        </div>;
      }`;
    const { tokens, composed } = sourceClasses('Row.tsx', source, names);
    for (const n of ['text-warning', 'text-error', 'bg-rose-50', 'dark:bg-rose-400/10', 'cursor-grab', 'opacity-50', 'flex', 'items-center', 'gap-xs', 'w-0.5', 'md:grid-cols-3', 'hover:bg-primary/10']) {
      assert.ok(tokens.has(n), n);
    }
    assert.ok(!tokens.has('text-[10px]'), 'text shown to the user is not a class');
    assert.deepEqual(composed, []);
  });

  it('reports a utility name glued together at run time, and only that', () => {
    const cases = [
      ['const a = `bg-${tone}-100`;', ['bg-${…}', '${…}-100']],
      ['const a = `p-sm ${x}-100`;', ['${…}-100']],
      ["const a = 'text-' + kind;", ['text-${…}']],
      ["const a = 'hover:' + name;", ['hover:${…}']],
      ["const a = kind + '/10';", ['${…}/10']],
      // Not names: a date, a selector of our own, a whole class before a conditional piece, a length.
      ['const a = `${y}-${m}-${d}`; const b = `merl-drop-${place}`; const c = `min-w-0${on ? " is-x" : ""}`; const d = `${top}px`;', []],
    ];
    for (const [source, expected] of cases) {
      const { composed } = sourceClasses('a.ts', source, names);
      assert.deepEqual(composed.map((c) => c.replace(/^a\.ts:\d+: /, '')), expected, source);
    }
  });

  it('finds a dropped rule in a bundled stylesheet, escaped names and width variants included', async () => {
    const used = new Set(['w-0.5', 'bg-primary/10', 'text-[10px]', 'md:grid-cols-3', 'dark:bg-surface-dark', 'hover:bg-primary/10', 'grid-cols-[1fr_180px]', 'animate-spin']);
    const bundle = async (keep) => {
      const { base, states } = buildUtilities({ used: keep });
      const out = await esbuild.transform(`${base}\n${states}`, { loader: 'css', minify: true });
      return out.code;
    };
    assert.deepEqual(missingUtilities(used, await bundle(used)), []);
    for (const dropped of used) {
      const css = await bundle(new Set([...used].filter((n) => n !== dropped)));
      assert.deepEqual(missingUtilities(used, css), [dropped], dropped);
    }
    assert.ok((await bundle(used)).includes('@keyframes spin'));
    assert.ok(!(await bundle(new Set(['flex']))).includes('@media'), 'no empty width blocks');
  });

  it('reads classes from selectors only, not from values', () => {
    const css = '.a{margin:.5rem;background:url(x.svg)}@media (min-width:640px){.sm\\:flex{display:flex}}.b:hover>.c{content:".d"}';
    assert.deepEqual([...stylesheetClasses(css)].sort(), ['a', 'b', 'c', 'sm:flex']);
  });

  it('selects from the real sources what they name and nothing they do not', () => {
    const used = usedUtilities(frontendRoot, names);
    // The due-date tones in the list, a variant in the board, the spinner of the sync button.
    for (const n of ['text-rose-700', 'dark:text-blue-200', 'ring-primary/10', 'animate-spin']) assert.ok(used.has(n), n);
    for (const n of ['bg-badge-pink/95', 'hover:border-warning/40', 'size-96']) assert.ok(!used.has(n), n);
    const { base, states } = buildUtilities({ used });
    assert.deepEqual(missingUtilities(used, `${base}\n${states}`), []);
  });
});

describe('opacity suffixes', () => {
  it('write NN × 2.55 rounded half up as two hex digits, also where floating point falls short of the half', () => {
    const rows = [[5, '0d'], [10, '1a'], [15, '26'], [30, '4d'], [50, '80'], [60, '99'], [70, 'b3'], [90, 'e6'], [95, 'f2']];
    for (const [percent, hex] of rows) assert.equal(alphaHex(percent), hex, `${percent} %`);
    const { base } = buildUtilities({ used: new Set(['bg-primary/50', 'text-ink/90']) });
    assert.match(base, /#0875d580/);
    assert.match(base, /#303238e6/);
  });
});
