import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { drawnParts, growRange, pageTarget, rowRange, rowTops } from '../../src/lib/rowWindow';

// Rows of 50 px with 4 px between them, the third one 100 px high.
const heights = [50, 50, 100, 50, 50, 50, 50, 50, 50, 50];
const GAP = 4;
const tops = rowTops(heights.length, (i) => heights[i], GAP);

describe('a windowed list', () => {
  it('places each row after the heights and gaps before it', () => {
    assert.deepEqual([...tops.slice(0, 5)], [0, 54, 108, 212, 266]);
    assert.equal(tops[heights.length] - GAP, heights.reduce((a, b) => a + b, 0) + GAP * (heights.length - 1), 'the list as tall as its rows and gaps');
  });

  it('finds the rows that meet a span, a row in a gap or at an edge left out', () => {
    const rows: Array<[number, number, number, number]> = [
      [0, 10, 0, 1],
      [0, 54, 0, 1], // the second row begins where the span ends
      [51, 53, 1, 1], // only the gap between the first two rows: none
      [60, 120, 1, 3],
      [150, 160, 2, 3], // inside the tall row
      [500, 2000, 8, 10],
      [-100, 0, 0, 0],
      [600, 700, 10, 10], // past the end
    ];
    for (const [from, to, start, end] of rows) assert.deepEqual(rowRange(tops, GAP, from, to), { start, end }, `${from}–${to}`);
    assert.deepEqual(rowRange(rowTops(0, () => 50, GAP), GAP, 0, 100), { start: 0, end: 0 });
  });

  it('draws the range and the pinned rows, with fillers exactly as tall as the rows between', () => {
    const parts = drawnParts(tops, GAP, { start: 4, end: 6 }, [0, 8, 8, 99, -1]);
    assert.deepEqual(parts, [
      { kind: 'row', index: 0 },
      { kind: 'gap', from: 1, to: 4, height: 50 + 100 + 50 + 2 * GAP },
      { kind: 'row', index: 4 },
      { kind: 'row', index: 5 },
      { kind: 'gap', from: 6, to: 8, height: 100 + GAP },
      { kind: 'row', index: 8 },
      { kind: 'gap', from: 9, to: 10, height: 50 },
    ]);
    // Laid out with the gap between every part, the whole is the list's height.
    const drawn = parts.reduce((sum, p) => sum + (p.kind === 'row' ? heights[p.index] : p.height), 0) + GAP * (parts.length - 1);
    assert.equal(drawn, tops[heights.length] - GAP);
    assert.deepEqual(drawnParts(tops, GAP, { start: 0, end: 0 }, []), [{ kind: 'gap', from: 0, to: 10, height: tops[10] - GAP }]);
  });

  it('moves a page on or back by the viewport, at least one row, within the list', () => {
    assert.equal(pageTarget(tops, 0, 200, 1), 3);
    assert.equal(pageTarget(tops, 3, 200, -1), 0);
    assert.equal(pageTarget(tops, 0, 10, 1), 1, 'a viewport lower than a row still moves one row');
    assert.equal(pageTarget(tops, 8, 1000, 1), 9);
    assert.equal(pageTarget(tops, 1, 1000, -1), 0);
    assert.equal(pageTarget(tops, 9, 200, 1), 9);
  });

  it('draws at most the budget of new rows, the viewport first, then on into the margins', () => {
    const cases: Array<[string, [number, number], [number, number], [number, number], number, [number, number]]> = [
      // name, drawn, view, want, budget, answer
      ['all of it fits', [0, 10], [12, 16], [8, 20], 10, [8, 20]],
      ['a jump: the viewport from its top, no further', [0, 10], [100, 116], [94, 122], 6, [100, 106]],
      ['a jump: the viewport, then below and above by turns', [0, 10], [100, 104], [94, 122], 8, [98, 106]],
      ['rows drawn already cost nothing', [0, 10], [5, 15], [0, 30], 4, [0, 14]],
      ['nothing new allowed: the drawn part of what is wanted', [0, 10], [5, 15], [3, 30], 0, [3, 10]],
    ];
    for (const [name, drawn, view, want, budget, answer] of cases) {
      const r = (x: [number, number]) => ({ start: x[0], end: x[1] });
      assert.deepEqual(growRange(r(drawn), r(view), r(want), budget), r(answer), name);
    }
  });
});
