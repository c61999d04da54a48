// Hooks and helpers the components share. Each component gets the model as
// a property: the tree is shallow, and a property keeps the dependency visible.
import { useEffect, useState } from 'preact/hooks';
import type { AppModel, State } from '../lib/model';

/** Re-renders the caller whenever the model's state changes. */
export function useAppState(model: AppModel): State {
  const [state, setState] = useState(model.state);
  useEffect(() => {
    setState(model.state);
    return model.subscribe(() => setState(model.state));
  }, [model]);
  return state;
}

/** Whether the system asks for dark colours, following a change while the window is open. */
export function useSystemDark(): boolean {
  const query = typeof window !== 'undefined' && window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  const [dark, setDark] = useState(query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const onChange = () => setDark(query.matches);
    onChange();
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, []);
  return dark;
}

/** Today's date key, refreshed each minute so labels roll over at midnight. */
export function useToday(): string {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(timer);
  }, []);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export const LIST_COLORS = ['#1688ed', '#e0795f', '#3a9d78', '#9b6fd0', '#cc9a1f', '#2aa7a0', '#d45d8a', '#6b7fa6'];

export function listColor(index: number): string {
  return LIST_COLORS[((index % LIST_COLORS.length) + LIST_COLORS.length) % LIST_COLORS.length];
}
