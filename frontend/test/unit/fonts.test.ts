import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { installedStack, probedFamilies, splitFamilies } from '../../src/lib/fonts';

describe('font stacks', () => {
  it('reads the families of a stack as written, commas in quotes kept', () => {
    const cases: Array<[string, string[]]> = [
      ['"Segoe UI Variable","Segoe UI",system-ui,sans-serif', ['"Segoe UI Variable"', '"Segoe UI"', 'system-ui', 'sans-serif']],
      [` 'A, B' , "C" ,serif `, [`'A, B'`, '"C"', 'serif']],
      ['"It\'s" , x', ['"It\'s"', 'x']],
      ['', []],
    ];
    for (const [value, families] of cases) assert.deepEqual(splitFamilies(value), families, value);
    assert.deepEqual(probedFamilies('"Segoe UI", system-ui, Sans-Serif, monospace'), ['"Segoe UI"', 'system-ui']);
  });

  it('drops only the missing families and never empties a stack', () => {
    const stack = '"Segoe UI Variable", "Segoe UI", "Microsoft YaHei", system-ui, sans-serif';
    const cases: Array<[string[], string]> = [
      [[], stack],
      [['"Segoe UI Variable"', 'system-ui'], '"Segoe UI", "Microsoft YaHei", sans-serif'],
      [['"Segoe UI Variable"', '"Segoe UI"', '"Microsoft YaHei"', 'system-ui'], 'sans-serif'],
    ];
    for (const [missing, expected] of cases) assert.equal(installedStack(stack, new Set(missing)), expected, missing.join());
    assert.equal(installedStack('"A", "B"', new Set(['"A"', '"B"'])), '"A", "B"');
  });
});
