// The class names the front end's sources can put on elements, so that the build
// writes only the utilities they use, and the check that the built stylesheet
// still has a rule for each of them.
//
// A class reaches an element as text the sources spell out: a `class` attribute,
// a string or template literal (maps of tones, conditional pieces). So every
// whitespace-separated word of every string in the sources counts as used. What
// this cannot see is a name glued together at run time (`bg-${tone}-100`,
// `'text-' + kind`); such pieces are reported as faults: write the names out in
// full, or add them to `keptUtilities` below.
import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';

// Utilities kept whether or not a source spells them out, for class names the
// sources can only compose at run time. Empty while every name is written out.
export const keptUtilities = [];

/** The front end's source files whose strings can become classes. */
export function sourceFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(ts|tsx|js|mjs)$/.test(entry.name)) out.push(full);
    }
  };
  walk(path.join(root, 'src'));
  return out.sort();
}

const words = (text) => text.split(/\s+/).filter(Boolean);

/**
 * The words of every string in one source text, and the places where a string
 * piece is glued to a value computed at run time in a way that could make a
 * utility's name (`names`, every name the full layer defines).
 */
export function sourceClasses(fileName, text, names) {
  const tokens = new Set();
  const composed = [];
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, fileName.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const all = [...names];
  const report = (node, piece) => {
    const { line } = source.getLineAndCharacterOfPosition(node.getStart(source));
    composed.push(`${fileName}:${line + 1}: ${piece}`);
  };
  // A word that can be part of a name: more than a lone separator (the `-` of a
  // date, the `:` of a time), and not a whole name itself (`min-w-0${on ? ' is-x' : ''}`
  // adds a class rather than lengthening one).
  const glued = (word) => word.length > 1 && !names.has(word);
  // The word of `text` touching a run-time value on its left (end of the text)
  // or on its right (start of the text), when no space separates them.
  const gluedEnd = (node, piece) => {
    const last = /\S+$/.exec(piece)?.[0];
    if (last && glued(last) && all.some((n) => n.length > last.length && n.startsWith(last))) report(node, `${last}\${…}`);
  };
  const gluedStart = (node, piece) => {
    const first = /^\S+/.exec(piece)?.[0];
    if (first && glued(first) && /[-/:]/.test(first) && all.some((n) => n.length > first.length && n.endsWith(first))) report(node, `\${…}${first}`);
  };
  const isText = (n) => ts.isStringLiteral(n) || ts.isNoSubstitutionTemplateLiteral(n);
  const visit = (node) => {
    if (isText(node)) {
      for (const w of words(node.text)) tokens.add(w);
    } else if (ts.isTemplateExpression(node)) {
      const pieces = [node.head, ...node.templateSpans.map((s) => s.literal)];
      pieces.forEach((p, i) => {
        for (const w of words(p.text)) tokens.add(w);
        if (i > 0) gluedStart(node, p.text);
        if (i < pieces.length - 1) gluedEnd(node, p.text);
      });
    } else if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken) {
      if (isText(node.left) && !isText(node.right)) gluedEnd(node, node.left.text);
      if (isText(node.right) && !isText(node.left)) gluedStart(node, node.right.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return { tokens, composed };
}

/** The class attributes of an HTML document. */
export function htmlClasses(html) {
  const tokens = new Set();
  for (const m of html.matchAll(/\sclass\s*=\s*("([^"]*)"|'([^']*)')/gi)) for (const w of words(m[2] ?? m[3])) tokens.add(w);
  return tokens;
}

/**
 * The utilities the sources use: the words of their strings (and `extra`, e.g.
 * the entry document's classes) that the full layer defines, plus the kept ones.
 * Throws on a run-time composed name, which would otherwise lose its rule.
 */
export function usedUtilities(root, names, extra = []) {
  const used = new Set(keptUtilities);
  const composed = [];
  for (const file of sourceFiles(root)) {
    const found = sourceClasses(path.relative(root, file), fs.readFileSync(file, 'utf8'), names);
    for (const t of found.tokens) if (names.has(t)) used.add(t);
    composed.push(...found.composed);
  }
  for (const t of extra) if (names.has(t)) used.add(t);
  if (composed.length) {
    throw new Error(`class names composed at run time would lose their utility rules; write them out in full or add them to keptUtilities in styles/classes.mjs:\n  ${composed.join('\n  ')}`);
  }
  return used;
}

/** Every class a stylesheet's selectors name, CSS escapes undone. */
export function stylesheetClasses(css) {
  const out = new Set();
  // Selectors only: comments, strings and the declaration blocks (the innermost
  // braces) emptied, so that `.5rem` or `url(a.svg)` in a value is not read as a class.
  const selectors = css
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'/g, '""')
    .replace(/\{[^{}]*\}/g, '{}');
  for (const m of selectors.matchAll(/\.((?:\\.|[\w-])+)/g)) {
    if (/^\d/.test(m[1])) continue; // a number such as `.5rem`, not a class
    out.add(m[1].replace(/\\(.)/g, '$1'));
  }
  return out;
}

/** The used utilities for which the built stylesheet has no rule. */
export function missingUtilities(used, css) {
  const present = stylesheetClasses(css);
  return [...used].filter((n) => !present.has(n)).sort();
}
