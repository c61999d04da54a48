// Windowing for the long lists of the views (the list's rows, the board's columns,
// the calendar's side list): only the rows near the viewport of the workspace's
// scroller are in the DOM, with fillers as tall as the rows they stand for. The
// focused, the selected and the dragged row stay drawn wherever they are (with a
// neighbour either side, so the next row by keyboard is there), keys can move the
// focus to a row outside the window, and a drag near the scroller's top or bottom
// edge scrolls it. Where the rows stand comes from their known heights; layout is read
// at most once a frame (the scroll position, and the container's place only after a
// size changed), never on each scroll event or after each drawing.
import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { drawnParts, growRange, pageTarget, rowRange, rowTops, type DrawnPart, type RowRange } from '../lib/rowWindow';

/** Pixels drawn beyond the viewport on either side: a few rows, so a wheel step finds them drawn. */
const OVERSCAN = 320;
/** How near the scroller's edge a drag scrolls it, and how far each move over it scrolls. */
const DRAG_EDGE = 56;
const DRAG_STEP = 36;
/** What a frame may spend on drawing new rows (ms), at least so many rows, and a row's cost until measured. */
const FRAME_BUDGET = 20;
const MIN_NEW_ROWS = 4;
const FIRST_ROW_COST = 0.5;
/** How far beyond the viewport the drawn rows must still reach for the window to stay as it is. */
const KEEP_MARGIN = 120;
/** How long after the last scroll the rows take the pointer again (ms). */
const SCROLL_CALM = 120;

export interface RowWindowOptions {
  /** One key per row, in order (a task's id). */
  keys: string[];
  /** A row's height until it has been drawn and measured (one for all, or by row). */
  estimate: number | ((index: number) => number);
  /** Rows to keep drawn wherever they stand (the selected task, …). */
  pinned?: Array<string | null | undefined>;
  /** Where the focus goes in a drawn row that a key moved to. */
  focusTarget?: (row: HTMLElement) => HTMLElement | null;
}

export interface RowWindow {
  /** The rows and fillers to draw, in order. */
  parts: DrawnPart[];
  /** For the container: its ref and the focus and drag listeners. */
  container: {
    ref: (el: HTMLElement | null) => void;
    onFocusIn: (e: FocusEvent) => void;
    onFocusOut: (e: FocusEvent) => void;
    onDragStart: () => void;
    onDragEnd: () => void;
    onDrop: () => void;
  };
  /** Props of a drawn row's element. */
  rowProps: (index: number) => { 'data-window-index': number };
  /**
   * The tabIndex of a drawn row's focus target: the list is one Tab stop, at the row
   * that last had the keyboard (else the first row drawn), and arrows walk it.
   */
  tabStop: (index: number) => 0 | -1;
  /** A filler's element for a run of undrawn rows, of the container's element kind. */
  filler: (part: Extract<DrawnPart, { kind: 'gap' }>, tag: 'li' | 'div') => JSX.Element;
  /** Scrolls row `index` into view, draws it and moves the focus to it. */
  focusIndex: (index: number) => void;
  /**
   * Handles a key pressed on row `index`: up and down arrows go to the next row,
   * Home and End to the ends, Page Up and Page Down a viewport's height back or on.
   * Answers whether it moved the focus.
   */
  moveFocusByKey: (e: KeyboardEvent, index: number) => boolean;
}

/** The element that scrolls `el`: the workspace's scroller, else its nearest ancestor whose content scrolls vertically. */
function scrollerOf(el: HTMLElement): HTMLElement {
  const workspace = el.closest<HTMLElement>('[data-view-scroller]');
  if (workspace) return workspace;
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

/** Whether two lists of keys are the same, in the same order. */
function sameKeys(a: string[], b: string[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export function useRowWindow({ keys, estimate: estimated, pinned = [], focusTarget }: RowWindowOptions): RowWindow {
  const estimateOf = typeof estimated === 'number' ? () => estimated : estimated;
  const estimate = typeof estimated === 'number' ? estimated : keys.length ? estimated(0) : 50;
  const containerRef = useRef<HTMLElement | null>(null);
  const scrollerRef = useRef<HTMLElement | null>(null);
  const heights = useRef(new Map<string, number>());
  const gapRef = useRef(0);
  const [, redraw] = useState(0);
  // The focused row, and the row the keyboard was last in (kept drawn as the list's Tab stop
  // once the focus has left): a focus moving between drawn rows is taken into the next
  // drawing, and draws nothing itself, so a held arrow key does not draw the list per press.
  const focused = useRef<string | null>(null);
  const active = useRef<string | null>(null);
  const [targetKey, setTargetKey] = useState<string | null>(null);
  const pendingFocus = useRef<string | null>(null);
  const dragging = useRef(false);
  // Before the first layout tells where the list stands: as many rows as the window holds.
  const initialRows = Math.ceil((typeof window !== 'undefined' && window.innerHeight > 0 ? window.innerHeight : 800) / estimate) + 1;
  const [range, setRange] = useState<RowRange>({ start: 0, end: Math.min(keys.length, initialRows) });

  const gap = gapRef.current;
  // Where the rows stand, worked out again only when the rows, a measured height or the gap
  // changed: a focus moving from row to row draws the list again without it.
  const heightsSeen = useRef(0);
  const topsMemo = useRef<{ keys: string[]; gap: number; heights: number; tops: Float64Array; places: { map: Map<string, number> | null } } | null>(null);
  const memo = topsMemo.current;
  const sameRows = memo !== null && sameKeys(memo.keys, keys);
  const tops =
    memo && sameRows && memo.gap === gap && memo.heights === heightsSeen.current
      ? memo.tops
      : rowTops(keys.length, (i) => heights.current.get(keys[i]) ?? estimateOf(i), gap);
  // Each key's row, made once for these rows when first asked.
  const places = memo && sameRows ? memo.places : { map: null as Map<string, number> | null };
  topsMemo.current = { keys, gap, heights: heightsSeen.current, tops, places };
  const latest = useRef({ keys, tops, gap, estimateOf });
  latest.current = { keys, tops, gap, estimateOf };

  // Where the window stands, as last read: the scroller's position and height, the container's
  // top in the scroller's content and the scroller's box on the screen (for a drag near its edges).
  const place = useRef({ scrollTop: 0, viewHeight: 0, containerTop: 0, boxTop: 0, boxBottom: 0 });
  // The container's place is read again only after a size changed (or at the start).
  const stale = useRef(true);
  const frame = useRef(0);
  const dragDelta = useRef(0);

  // What drawing a new row has cost lately (script, style and layout, in ms), and the rows
  // drawn anew since the last frame began: a frame draws as many new rows as fit in
  // FRAME_BUDGET at that cost, the viewport's first, and the rest in the frames after, so
  // that a fling on a slow machine shows rows left to draw rather than holding the window.
  const cost = useRef({ perRow: FIRST_ROW_COST, drawnAt: 0, drawn: 0, thisFrame: 0 });
  const rangeNow = useRef(range);
  rangeNow.current = range;

  /** The rows to draw for where the window stands, from the rows' known heights: no layout read. */
  const compute = () => {
    const { tops, gap, keys } = latest.current;
    const { scrollTop, viewHeight, containerTop } = place.current;
    const from = scrollTop - containerTop;
    const want = rowRange(tops, gap, from - OVERSCAN, from + viewHeight + OVERSCAN);
    const view = rowRange(tops, gap, from, from + viewHeight);
    const prev = rangeNow.current;
    const drawn = { start: Math.min(prev.start, keys.length), end: Math.min(prev.end, keys.length) };
    // The rows drawn stay while they still reach a little beyond the viewport on both sides:
    // a scroll of a row or two (a held arrow key, a slow wheel) draws nothing, and the window
    // moves on by the whole margin at once when it must.
    const near = rowRange(tops, gap, from - KEEP_MARGIN, from + viewHeight + KEEP_MARGIN);
    if (prev.end <= keys.length && near.start >= drawn.start && near.end <= drawn.end && drawn.end - drawn.start <= want.end - want.start + 2) return;
    const c = cost.current;
    const budget = Math.max(MIN_NEW_ROWS, Math.floor(FRAME_BUDGET / c.perRow)) - c.thisFrame;
    const next = growRange(drawn, view, want, Math.max(0, budget));
    if (next.start === prev.start && next.end === prev.end) {
      if (next.start !== want.start || next.end !== want.end) schedule();
      return;
    }
    let fresh = 0;
    for (let i = next.start; i < next.end; i++) if (i < drawn.start || i >= drawn.end) fresh++;
    c.thisFrame += fresh;
    // Measured on a drawing of several rows at once (a row or two a key press tells little).
    if (fresh >= 3) {
      c.drawnAt = performance.now();
      c.drawn = fresh;
    }
    rangeNow.current = next;
    setRange(next);
    // Rows left for the next frames.
    if (next.start !== want.start || next.end !== want.end) schedule();
  };

  /** Reads layout: the scroll position, and the container's place when it may have moved. */
  const read = (scroller: HTMLElement, container: HTMLElement) => {
    if (dragDelta.current) {
      scroller.scrollTop += dragDelta.current;
      dragDelta.current = 0;
    }
    const scrollTop = scroller.scrollTop;
    if (stale.current) {
      stale.current = false;
      const box = scroller.getBoundingClientRect();
      const offset = container.getBoundingClientRect().top - box.top - scroller.clientTop;
      place.current = { scrollTop, viewHeight: scroller.clientHeight, containerTop: offset + scrollTop, boxTop: box.top, boxBottom: box.bottom };
    } else {
      place.current.scrollTop = scrollTop;
    }
  };

  /** Once a frame at most: read where the window stands and draw the rows for it. */
  const schedule = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      cost.current.thisFrame = 0;
      const container = containerRef.current;
      if (!container || !container.isConnected) return;
      read((scrollerRef.current ??= scrollerOf(container)), container);
      compute();
    });
  };

  const indexOf = (key: string | null | undefined) => {
    if (!key) return -1;
    places.map ??= new Map(keys.map((k, i) => [k, i]));
    return places.map.get(key) ?? -1;
  };
  const pins: number[] = [];
  for (const key of [...pinned, focused.current, targetKey, active.current]) {
    const i = indexOf(key);
    if (i >= 0) pins.push(i - 1, i, i + 1);
  }
  const clamped = { start: Math.min(range.start, keys.length), end: Math.min(range.end, keys.length) };
  const parts = drawnParts(tops, gap, clamped, pins);
  const activeIndex = indexOf(active.current);
  const stopIndex = activeIndex >= 0 ? activeIndex : (parts.find((p) => p.kind === 'row') as { index: number } | undefined)?.index ?? -1;
  const stopNow = useRef(stopIndex);
  stopNow.current = stopIndex;

  // Drawn rows are measured as the engine lays them out (a resize observer reads the sizes
  // layout found, without laying out again), and new heights draw the window again.
  const observer = useRef<ResizeObserver | null>(null);
  if (!observer.current && typeof ResizeObserver !== 'undefined') {
    observer.current = new ResizeObserver((entries) => {
      // Delivered once the new rows are laid out: what they cost, a row, smoothed.
      const c = cost.current;
      if (c.drawn) c.perRow = 0.7 * c.perRow + 0.3 * Math.max(0.05, (performance.now() - c.drawnAt) / c.drawn);
      c.drawn = 0;
      let changed = false;
      for (const entry of entries) {
        const el = entry.target as HTMLElement;
        if (!el.isConnected) {
          observer.current?.unobserve(el);
          continue;
        }
        const index = Number(el.dataset.windowIndex);
        const key = latest.current.keys[index];
        const h = entry.borderBoxSize?.[0]?.blockSize ?? el.getBoundingClientRect().height;
        if (key !== undefined && Math.abs((heights.current.get(key) ?? latest.current.estimateOf(index)) - h) > 0.5) {
          heights.current.set(key, h);
          changed = true;
        }
      }
      if (changed) {
        heightsSeen.current++;
        redraw((n) => n + 1);
      }
    });
  }
  useEffect(() => () => observer.current?.disconnect(), []);

  // After each drawing: watch the drawn rows, move the focus a key asked for, and check the window.
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    for (const child of container.children) {
      if ((child as HTMLElement).dataset.windowIndex !== undefined) observer.current?.observe(child);
    }
    if (pendingFocus.current) {
      const i = keys.indexOf(pendingFocus.current);
      const row = i >= 0 ? container.querySelector<HTMLElement>(`:scope > [data-window-index="${i}"]`) : null;
      if (row) {
        pendingFocus.current = null;
        // Already scrolled to it by its known place.
        (focusTarget ? focusTarget(row) : row)?.focus({ preventScroll: true });
      }
    }
    // Heights measured since may draw other rows; where the window stands is known.
    compute();
  });

  // The gap between rows, read once the container is laid out (and again at another width).
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const gapNow = parseFloat(getComputedStyle(container).rowGap) || 0;
    if (gapNow !== gapRef.current) {
      gapRef.current = gapNow;
      redraw((n) => n + 1);
    }
  }, []);

  // The scroller's scrolling and the window's resizing move the window (listened to from
  // the first drawing on, so that a scroll position restored with it is seen).
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const scroller = (scrollerRef.current ??= scrollerOf(container));
    // While the wheel scrolls the list (not in a drag, whose drop needs the rows under the
    // pointer), the rows take no pointer: the rows passing under a still pointer would each
    // be hovered, restyled and repainted on the way, frame after frame. Only the wheel's
    // scrolling: a position the page sets (a view's scroll put back, the keys' focus) must
    // leave the row under the pointer ready for the click that follows.
    let calm = 0;
    let lastScroll = 0;
    let lastWheel = -Infinity;
    const onWheel = () => {
      lastWheel = performance.now();
    };
    const settle = () => {
      const left = lastScroll + SCROLL_CALM - performance.now();
      if (left > 0) {
        calm = window.setTimeout(settle, left);
        return;
      }
      calm = 0;
      delete container.dataset.scrolling;
    };
    const onScroll = () => {
      schedule();
      if (dragging.current) return;
      const now = performance.now();
      if (now - lastWheel > SCROLL_CALM) return;
      lastScroll = now;
      if (!calm) {
        container.dataset.scrolling = '';
        calm = window.setTimeout(settle, SCROLL_CALM);
      }
    };
    // Rows that wrap anew at another width are measured again by the observer.
    const onResize = () => {
      stale.current = true;
      schedule();
    };
    // The scroller's or the list's surroundings changing size may move the list within it.
    const sizes = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(onResize) : null;
    sizes?.observe(scroller);
    if (container.parentElement) sizes?.observe(container.parentElement);
    // A drag that began in this list scrolls the scroller near its edges, once a frame.
    const onDragOver = (e: DragEvent) => {
      if (!dragging.current) return;
      const { boxTop, boxBottom } = place.current;
      if (e.clientY < boxTop + DRAG_EDGE) dragDelta.current = -DRAG_STEP;
      else if (e.clientY > boxBottom - DRAG_EDGE) dragDelta.current = DRAG_STEP;
      else return;
      schedule();
    };
    scroller.addEventListener('scroll', onScroll, { passive: true });
    scroller.addEventListener('wheel', onWheel, { passive: true });
    scroller.addEventListener('dragover', onDragOver);
    window.addEventListener('resize', onResize);
    schedule();
    return () => {
      sizes?.disconnect();
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
      scroller.removeEventListener('scroll', onScroll);
      scroller.removeEventListener('wheel', onWheel);
      if (calm) window.clearTimeout(calm);
      scroller.removeEventListener('dragover', onDragOver);
      window.removeEventListener('resize', onResize);
    };
  }, []);

  const focusIndex = (index: number) => {
    const container = containerRef.current;
    const { keys, tops, gap } = latest.current;
    if (!container || index < 0 || index >= keys.length) return;
    const scroller = (scrollerRef.current ??= scrollerOf(container));
    if (stale.current) read(scroller, container);
    // The row's place from the known heights; the scroller is moved, never read, here.
    const { scrollTop, viewHeight, containerTop } = place.current;
    const from = scrollTop - containerTop;
    const top = tops[index];
    const bottom = tops[index + 1] - gap;
    let by = 0;
    if (top < from) by = top - from - 8;
    else if (bottom > from + viewHeight) by = bottom - from - viewHeight + 8;
    // A row already drawn (the next one, for a held arrow key) takes the focus at once,
    // before anything is drawn anew, so that each press of a held key reaches its row even
    // while frames come slower than the presses; the rows the scroll brings are drawn once
    // a frame, for however many presses came in it.
    const drawn = container.querySelector<HTMLElement>(`:scope > [data-window-index="${index}"]`);
    const target = drawn && (focusTarget ? focusTarget(drawn) : drawn);
    if (target) {
      pendingFocus.current = null;
      target.focus({ preventScroll: true });
    }
    if (by) {
      const next = Math.max(0, scrollTop + by);
      scroller.scrollTop = next;
      place.current.scrollTop = next;
      if (target) schedule();
      else compute();
    }
    if (target) return;
    pendingFocus.current = keys[index];
    setTargetKey(keys[index]);
    redraw((n) => n + 1);
  };

  const moveFocusByKey = (e: KeyboardEvent, index: number): boolean => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return false;
    const count = latest.current.keys.length;
    const page = place.current.viewHeight || 600;
    const target =
      e.key === 'ArrowDown' ? index + 1
      : e.key === 'ArrowUp' ? index - 1
      : e.key === 'Home' ? 0
      : e.key === 'End' ? count - 1
      : e.key === 'PageDown' ? pageTarget(latest.current.tops, index, page, 1)
      : e.key === 'PageUp' ? pageTarget(latest.current.tops, index, page, -1)
      : null;
    if (target === null) return false;
    e.preventDefault();
    if (target >= 0 && target < count && target !== index) focusIndex(target);
    return true;
  };

  return {
    parts,
    container: {
      ref: (el) => {
        containerRef.current = el;
      },
      onFocusIn: (e) => {
        const container = containerRef.current;
        const row = (e.target as HTMLElement).closest<HTMLElement>('[data-window-index]');
        if (!container || !row || row.parentElement !== container) return;
        const index = Number(row.dataset.windowIndex);
        const key = latest.current.keys[index];
        if (key === undefined || (key === focused.current && key === active.current)) return;
        if (key !== active.current && index !== stopNow.current) {
          // The Tab stop goes with the focus at once (a Tab straight after an arrow leaves
          // the list); the drawing of the next frame says the same.
          const stopOf = (el: HTMLElement | null) => (el && focusTarget ? focusTarget(el) : el);
          const old = stopOf(container.querySelector<HTMLElement>(`:scope > [data-window-index="${stopNow.current}"]`));
          if (old) old.tabIndex = -1;
          const now = stopOf(row);
          if (now) now.tabIndex = 0;
          stopNow.current = index;
        }
        focused.current = key;
        active.current = key;
      },
      onFocusOut: (e) => {
        const next = e.relatedTarget as Node | null;
        // A focus leaving the list for good (not to another of its rows, and not by the row's
        // own removal) lets the row go with the window.
        if (next && !containerRef.current?.contains(next)) {
          focused.current = null;
          setTargetKey(null);
        }
      },
      onDragStart: () => {
        dragging.current = true;
      },
      onDragEnd: () => {
        dragging.current = false;
      },
      onDrop: () => {
        dragging.current = false;
      },
    },
    rowProps: (index) => ({ 'data-window-index': index }),
    tabStop: (index) => (index === stopIndex ? 0 : -1),
    filler: (part, tag) => {
      const Tag = tag;
      return <Tag key={`filler-${part.from}`} aria-hidden="true" class="merl-row-filler" style={{ height: `${part.height}px` }} data-testid="row-filler" />;
    },
    focusIndex,
    moveFocusByKey,
  };
}
