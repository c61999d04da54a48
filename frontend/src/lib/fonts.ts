// The font stacks name the fonts wanted where they are installed, then generic
// families. A family that is not installed still costs WebKit a font-matching
// lookup for every size and weight laid out, which made up over half of the main
// window's first layout where none of them is installed. So at start each stack
// is reduced to the families this system has. What is drawn does not change: the
// families dropped are ones no text could have been drawn in.

/** The custom properties (declared on :root in base.css) that hold the stacks. */
export const FONT_STACKS = ['--merl-font-ui', '--merl-font-body', '--merl-font-compact'];

// Families that always resolve to some font; never probed, never dropped.
const ALWAYS = new Set(['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'math', 'emoji', 'fangsong']);

/** The families of a font-family value, in order, as written (quotes kept). */
export function splitFamilies(value: string): string[] {
  const out: string[] = [];
  let current = '';
  let quote: string | null = null;
  for (const ch of value) {
    if (quote) {
      current += ch;
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      current += ch;
    } else if (ch === ',') {
      if (current.trim()) out.push(current.trim());
      current = '';
    } else {
      current += ch;
    }
  }
  if (current.trim()) out.push(current.trim());
  return out;
}

/** Families of a stack that may be missing: all but the generic ones. */
export function probedFamilies(value: string): string[] {
  return splitFamilies(value).filter((f) => !ALWAYS.has(f.toLowerCase()));
}

/** The stack without the `missing` families; a stack that would lose every family stays whole. */
export function installedStack(value: string, missing: Set<string>): string {
  const families = splitFamilies(value);
  const kept = families.filter((f) => !missing.has(f));
  return (kept.length > 0 ? kept : families).join(', ');
}

/**
 * The families that are not installed, measured in the page: text set in a
 * missing family falls back to the next one, so it measures as the fallback
 * alone does, with a monospace fallback and then with a proportional one (no
 * font measures as both). One layout for all families, and a second for those
 * that measured as the first fallback.
 */
export function missingFamilies(families: string[], doc: Document = document): Set<string> {
  const missing = new Set<string>();
  if (families.length === 0 || !doc.body) return missing;
  const box = doc.createElement('div');
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText = 'position:absolute;left:-9999px;top:0;visibility:hidden;white-space:nowrap;font-size:32px;font-weight:400;font-style:normal';
  const sample = 'mmmmmmmmmmlli WWW 0123456789';
  const matching = (candidates: string[], fallback: string): string[] => {
    const reference = doc.createElement('span');
    reference.textContent = sample;
    reference.style.fontFamily = fallback;
    const spans = candidates.map((family) => {
      const span = doc.createElement('span');
      span.textContent = sample;
      span.style.fontFamily = `${family}, ${fallback}`;
      return span;
    });
    box.replaceChildren(reference, ...spans);
    const width = reference.getBoundingClientRect().width;
    // A value the style cannot take (an empty font-family) tells nothing: kept.
    return candidates.filter((_, i) => spans[i].style.fontFamily !== '' && spans[i].getBoundingClientRect().width === width);
  };
  doc.body.appendChild(box);
  try {
    for (const family of matching(matching(families, 'monospace'), 'sans-serif')) missing.add(family);
  } finally {
    box.remove();
  }
  return missing;
}

/** Sets each stack on the root element to the families installed here. */
export function applyInstalledFonts(doc: Document = document): void {
  const root = doc.documentElement;
  const style = getComputedStyle(root);
  const stacks = FONT_STACKS.map((name) => [name, style.getPropertyValue(name).trim()] as const).filter(([, value]) => value);
  const missing = missingFamilies([...new Set(stacks.flatMap(([, value]) => probedFamilies(value)))], doc);
  if (missing.size === 0) return;
  for (const [name, value] of stacks) root.style.setProperty(name, installedStack(value, missing));
}
