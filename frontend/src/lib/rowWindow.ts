// The arithmetic of a windowed list: where each row stands, which rows meet the
// viewport, and what stands in for the rows left undrawn.

/**
 * The top of each row and, at `count`, the end of the last row plus one gap:
 * tops[i] = the heights and gaps of the rows before it.
 */
export function rowTops(count: number, heightOf: (index: number) => number, gap: number): Float64Array {
  const tops = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) tops[i + 1] = tops[i] + heightOf(i) + gap;
  return tops;
}

/** The first row whose top is at or below `y` (`count` when none is). */
function firstTopAtOrBelow(tops: Float64Array, y: number): number {
  let lo = 0;
  let hi = tops.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] < y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export interface RowRange {
  start: number;
  /** One past the last row. */
  end: number;
}

/** The rows that meet the span [from, to) of the list (in the list's own pixels). */
export function rowRange(tops: Float64Array, gap: number, from: number, to: number): RowRange {
  const count = tops.length - 1;
  if (count <= 0 || to <= from) return { start: 0, end: 0 };
  // A row ends where the next one's top is, less the gap between them.
  let start = firstTopAtOrBelow(tops, from + gap);
  if (start > 0 && tops[start] - gap > from) start -= 1;
  start = Math.min(Math.max(0, start), count);
  const end = Math.max(start, Math.min(count, firstTopAtOrBelow(tops, to)));
  return { start, end };
}

export type DrawnPart = { kind: 'row'; index: number } | { kind: 'gap'; from: number; to: number; height: number };

/**
 * What to draw, in order: the rows of `range` and the `pinned` ones (the focused,
 * the selected, the dragged row, wherever they stand), and between them one filler
 * per run of undrawn rows, as tall as those rows and the gaps between them. With
 * the container's gap between every part, the whole is as tall as every row drawn.
 */
export function drawnParts(tops: Float64Array, gap: number, range: RowRange, pinned: number[]): DrawnPart[] {
  const count = tops.length - 1;
  const shown = new Set<number>();
  for (let i = range.start; i < range.end; i++) shown.add(i);
  for (const i of pinned) if (i >= 0 && i < count) shown.add(i);
  const indices = [...shown].sort((a, b) => a - b);
  const parts: DrawnPart[] = [];
  let next = 0;
  const filler = (from: number, to: number) => {
    if (to > from) parts.push({ kind: 'gap', from, to, height: Math.max(0, tops[to] - tops[from] - gap) });
  };
  for (const index of indices) {
    filler(next, index);
    parts.push({ kind: 'row', index });
    next = index + 1;
  }
  filler(next, count);
  return parts;
}

/**
 * The row a page key moves to from `index`: the one that then stands a viewport's
 * height further on (or back), at least one row, within the list.
 */
export function pageTarget(tops: Float64Array, index: number, pageHeight: number, direction: -1 | 1): number {
  const count = tops.length - 1;
  if (count <= 0) return -1;
  const y = tops[index] + direction * Math.max(1, pageHeight);
  let target = Math.min(count - 1, firstTopAtOrBelow(tops, y));
  if (direction < 0 && tops[target] > y && target > 0) target -= 1;
  if (target === index) target += direction;
  return Math.min(count - 1, Math.max(0, target));
}

/**
 * The rows to draw on the way to `want` when at most `budget` of them may be drawn anew
 * (not in `drawn`, the rows drawn now): the rows of `view` first (what the viewport shows),
 * then on into the rest of `want`, below and above by turns. Rows already drawn cost
 * nothing; the answer is one run of rows, `want` itself when it fits the budget.
 */
export function growRange(drawn: RowRange, view: RowRange, want: RowRange, budget: number): RowRange {
  const isNew = (i: number) => i < drawn.start || i >= drawn.end;
  const fresh = (r: RowRange) => {
    let n = 0;
    for (let i = r.start; i < r.end; i++) if (isNew(i)) n++;
    return n;
  };
  if (fresh(want) <= budget) return want;
  // Start from the rows of the view that are drawn already (else from the view's top).
  let start = Math.max(view.start, drawn.start);
  let end = Math.min(view.end, drawn.end);
  if (start >= end) start = end = view.start;
  let left = budget;
  const grow = (from: RowRange) => {
    for (let moved = true; moved; ) {
      moved = false;
      if (end < from.end && (!isNew(end) || left > 0)) {
        if (isNew(end)) left--;
        end++;
        moved = true;
      }
      if (start > from.start && (!isNew(start - 1) || left > 0)) {
        if (isNew(start - 1)) left--;
        start--;
        moved = true;
      }
    }
  };
  grow(view);
  grow(want);
  return { start, end };
}
