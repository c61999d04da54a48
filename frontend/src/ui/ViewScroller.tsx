// The workspace's scroller, shared by the views: each view (and each list in the
// list view and the board) keeps its own scroll position for as long as the window
// is open. A view opened for the first time starts at its top, with the element
// it marks data-scroll-start (the calendar's today) in view; search results start
// at their top for every new query, and clearing the search goes back to where the
// list was.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { View } from '../lib/model';

const positions = new Map<string, number>();
const SEARCH = 'search\n';

/** Which scroll position the workspace shows: the view's, the list's, or a query's (never kept). */
export function scrollKey(state: { view: View; listId: string | null; query: string }): string {
  if (state.view === 'list' && state.query.trim()) return SEARCH + state.query.trim();
  if (state.view === 'list' || state.view === 'board') return `${state.view}\n${state.listId ?? ''}`;
  return state.view;
}

/** Brings the view's starting element into the scroller's visible part, from the top. */
function startAtTop(scroller: HTMLElement): void {
  scroller.scrollTop = 0;
  const start = scroller.querySelector('[data-scroll-start]');
  if (!start) return;
  const box = scroller.getBoundingClientRect();
  const r = start.getBoundingClientRect();
  if (r.bottom > box.bottom) scroller.scrollTop = Math.min(r.top - box.top - 16, r.bottom - box.bottom + 16);
}

export function ViewScroller({ memoryKey, children }: { memoryKey: string; children: ComponentChildren }) {
  const ref = useRef<HTMLDivElement>(null);
  const shown = useRef<{ key: string | null; top: number }>({ key: null, top: 0 });
  // The position left behind is read as another view is about to be drawn, while the
  // old one is still in the scroller: reading it on every scroll event would lay the
  // page out again in the middle of each frame of a scroll.
  if (ref.current && shown.current.key !== null && shown.current.key !== memoryKey) shown.current.top = ref.current.scrollTop;
  // After the views' own layout effects, so their content is there to scroll.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const before = shown.current;
    if (before.key !== null && !before.key.startsWith(SEARCH)) positions.set(before.key, before.top);
    const saved = positions.get(memoryKey);
    if (saved !== undefined) el.scrollTop = saved;
    else startAtTop(el);
    shown.current = { key: memoryKey, top: el.scrollTop };
  }, [memoryKey]);
  return (
    <div ref={ref} class="flex-1 min-w-0 overflow-y-auto app-scrollbar" data-view-scroller>
      {children}
    </div>
  );
}
