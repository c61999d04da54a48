// What every modal dialog of the main window shares: the focus moves into it,
// Tab and Shift+Tab stay inside it, Escape closes it, and on closing the focus
// goes back to where it was.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.offsetParent !== null || el === document.activeElement);
}

// The open traps, innermost last: only the innermost one handles keys.
const open: object[] = [];

/** Keeps keyboard focus inside `ref` while mounted; see the file's comment. */
export function useFocusTrap(ref: { current: HTMLElement | null }, onClose: () => void): void {
  const close = useRef(onClose);
  close.current = onClose;
  // A layout effect, not a plain one: the focus moves in and keys are trapped in the
  // same turn the dialog is drawn, so a key pressed right after it shows never reaches
  // the page behind it.
  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = ref.current;
    if (root && !root.contains(document.activeElement)) (focusables(root)[0] ?? root).focus();
    const token = {};
    open.push(token);
    const onKey = (e: KeyboardEvent) => {
      const panel = ref.current;
      if (!panel || open[open.length - 1] !== token) return;
      // A control that has used Escape itself keeps it.
      if (e.key === 'Escape' && !e.defaultPrevented) {
        e.preventDefault();
        close.current();
        return;
      }
      if (e.key !== 'Tab') return;
      const items = focusables(panel);
      if (items.length === 0) {
        e.preventDefault();
        panel.focus();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      const inside = active instanceof Node && panel.contains(active);
      if (e.shiftKey && (active === first || !inside)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (active === last || !inside)) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      open.splice(open.indexOf(token), 1);
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);
}

interface ModalProps {
  label: string;
  onClose: () => void;
  class?: string;
  children: ComponentChildren;
  testId?: string;
}

/** A centred dialog over a backdrop; a press on the backdrop closes it. */
export function Modal({ label, onClose, class: className = '', children, testId }: ModalProps) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref, onClose);
  return (
    <div class="app-modal-backdrop fixed inset-0 z-50 flex items-center justify-center p-md" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={ref} tabIndex={-1} class={`app-modal-panel shadow-panel w-full overflow-hidden outline-none ${className}`} role="dialog" aria-modal="true" aria-label={label} data-testid={testId}>
        {children}
      </div>
    </div>
  );
}
