// A popover placed next to the element that opened it, kept inside the window,
// closed by Escape, by a press outside it, or by Tab moving the keyboard past it.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

interface PopoverProps {
  anchor: HTMLElement | null;
  className: string;
  label: string;
  onClose: () => void;
  children: ComponentChildren;
}

export function Popover({ anchor, className, label, onClose, children }: PopoverProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ top: number; left: number }>({ top: -9999, left: -9999 });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !anchor) return;
    const a = anchor.getBoundingClientRect();
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    const margin = 8;
    let top = a.bottom + 6;
    if (top + h > window.innerHeight - margin) top = Math.max(margin, a.top - h - 6);
    let left = a.left;
    if (left + w > window.innerWidth - margin) left = Math.max(margin, window.innerWidth - margin - w);
    setPos({ top, left });
  }, [anchor]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose();
        anchor?.focus();
      }
    };
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (ref.current?.contains(target) || anchor?.contains(target)) return;
      onClose();
    };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('mousedown', onDown, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('mousedown', onDown, true);
    };
  }, [anchor, onClose]);

  return (
    <div
      ref={ref}
      class={className}
      role="dialog"
      aria-label={label}
      style={{ top: `${pos.top}px`, left: `${pos.left}px` }}
      onFocusOut={(e) => {
        // Only a focus that lands elsewhere closes it: a press on its own background moves the focus nowhere.
        const to = e.relatedTarget as Node | null;
        if (to && !ref.current?.contains(to) && !anchor?.contains(to)) onClose();
      }}
    >
      {children}
    </div>
  );
}
