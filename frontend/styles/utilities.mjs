// Generates the utility layer from the design tokens: colours with opacity
// suffixes, tones, type, spacing, sizes, radii, shadows, layers and the state
// and width variants. The build feeds the text to esbuild as one CSS module,
// keeping only the utilities the front end's sources name (see classes.mjs):
// the full layer is thousands of rules the page would parse and hold for nothing.

export const colorTokens = {
  canvas: '#e9edf3', surface: '#f3f5f8', 'surface-soft': '#f3f5f8', 'surface-card': '#fcfcfd',
  'surface-strong': '#e8ecf3', 'surface-variant': '#edf1f8', 'surface-container-high': '#e5e9f0',
  'surface-tint': '#3b3e48', 'surface-dark': '#202227', 'surface-dark-elevated': '#2a2c33',
  primary: '#0875d5', 'primary-active': '#0665ba', secondary: '#0f766e', success: '#238564',
  error: '#ce454e', 'error-container': '#ffdad6', warning: '#f59e0b', ink: '#303238', body: '#454a54',
  muted: '#68717e', 'muted-soft': '#7b8492', 'on-dark': '#f1f2f5', 'on-dark-soft': '#aeb3bf',
  hairline: '#e3e6ed', 'hairline-soft': '#eef0f4', outline: '#747878', 'outline-variant': '#c4c7c7',
  'badge-emerald': '#34d399', 'badge-orange': '#fb923c', 'badge-pink': '#ec4899', 'badge-violet': '#8b5cf6',
  black: '#000000', white: '#ffffff', transparent: 'transparent',
};

// Light shades: bg 50, bg 100, border 200, text 700, text 950.
// Dark shades: bg 400 (at 10 %), bg 900 (at 60 %), bg 950 (at 30 %), border 400 (at 30 %), text 200, text 100.
export const tones = {
  amber: ['#fffbeb', '#fef3c7', '#fde68a', '#b45309', '#451a03', '#fbbf24', '#78350f', '#fef3c7'],
  blue: ['#eff6ff', '#dbeafe', '#bfdbfe', '#1d4ed8', '#172554', '#60a5fa', '#1e3a8a', '#dbeafe'],
  cyan: ['#ecfeff', '#cffafe', '#a5f3fc', '#0e7490', '#083344', '#22d3ee', '#164e63', '#cffafe'],
  emerald: ['#ecfdf5', '#d1fae5', '#a7f3d0', '#047857', '#022c22', '#34d399', '#064e3b', '#d1fae5'],
  orange: ['#fff7ed', '#ffedd5', '#fed7aa', '#c2410c', '#431407', '#fb923c', '#7c2d12', '#ffedd5'],
  pink: ['#fdf2f8', '#fce7f3', '#fbcfe8', '#be185d', '#500724', '#f472b6', '#831843', '#fce7f3'],
  rose: ['#fff1f2', '#ffe4e6', '#fecdd3', '#be123c', '#4c0519', '#fb7185', '#881337', '#ffe4e6'],
  violet: ['#f5f3ff', '#ede9fe', '#ddd6fe', '#6d28d9', '#2e1065', '#a78bfa', '#4c1d95', '#ede9fe'],
};

const opacitySteps = [5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 75, 80, 90, 95];

export function alphaHex(percent) {
  // In whole numbers: percent × 2.55 in floating point falls just short of the
  // half at 50 and 90 (127.49…, 229.49…) and would round those down.
  return Math.floor((percent * 255 + 50) / 100).toString(16).padStart(2, '0');
}

function esc(name) {
  return name.replace(/[:/.[\]%]/g, (c) => '\\' + c);
}

function withAlpha(hex, percent) {
  return hex === 'transparent' ? hex : hex + alphaHex(percent);
}

const spacing = { xxs: '4px', xs: '8px', sm: '12px', md: '16px', lg: '20px', xl: '24px' };
const sizeSteps = [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 72, 80, 96];

function rem(step) {
  return step === 0 ? '0px' : `${step * 0.25}rem`;
}

/**
 * The utility layer as two CSS texts: `base` (the plain utilities) and `states`
 * (the state and width variants, which the layer order puts later), and `names`,
 * every class the full layer defines. Given `used`, a set of class names, only
 * the rules for those classes are written; without it, all of them.
 */
export function buildUtilities({ used } = {}) {
  // Each entry is [class name, rule text]; the name decides whether it is kept.
  const base = [];   // plain utilities
  const states = []; // state variants, after the plain ones
  const rule = (name, body) => base.push([name, `.${esc(name)}{${body}}`]);

  // Colours.
  const colorKinds = {
    bg: (v) => `background-color:${v}`,
    text: (v) => `color:${v}`,
    border: (v) => `border-color:${v}`,
    ring: (v) => `--tw-ring-color:${v}`,
  };
  const colorRules = [];
  for (const [token, value] of Object.entries(colorTokens)) {
    for (const [kind, decl] of Object.entries(colorKinds)) {
      colorRules.push([`${kind}-${token}`, decl(value)]);
      if (value === 'transparent') continue;
      for (const step of opacitySteps) colorRules.push([`${kind}-${token}/${step}`, decl(withAlpha(value, step))]);
    }
  }
  for (const [tone, [b50, b100, br200, t700, t950, c400, c900, t100]] of Object.entries(tones)) {
    colorRules.push([`bg-${tone}-50`, `background-color:${b50}`]);
    colorRules.push([`bg-${tone}-100`, `background-color:${b100}`]);
    colorRules.push([`border-${tone}-200`, `border-color:${br200}`]);
    colorRules.push([`text-${tone}-700`, `color:${t700}`]);
    colorRules.push([`text-${tone}-950`, `color:${t950}`]);
    colorRules.push([`bg-${tone}-400/10`, `background-color:${c400}1a`]);
    colorRules.push([`bg-${tone}-900/60`, `background-color:${c900}99`]);
    colorRules.push([`bg-${tone}-950/30`, `background-color:${t950}4d`]);
    colorRules.push([`border-${tone}-400/30`, `border-color:${c400}4d`]);
    colorRules.push([`text-${tone}-200`, `color:${br200}`]);
    colorRules.push([`text-${tone}-100`, `color:${t100}`]);
  }
  colorRules.push(['bg-blue-500', 'background-color:#3b82f6'], ['bg-cyan-500', 'background-color:#06b6d4'], ['bg-rose-500', 'background-color:#f43f5e']);
  colorRules.push(['bg-zinc-50', 'background-color:#fafafa'], ['border-zinc-200', 'border-color:#e4e4e7'], ['text-zinc-700', 'color:#3f3f46']);
  colorRules.push(['bg-zinc-400/10', 'background-color:#a1a1aa1a'], ['border-zinc-400/30', 'border-color:#a1a1aa4d'], ['text-zinc-200', 'color:#e4e4e7']);
  colorRules.push(['bg-red-50', 'background-color:#fef2f2'], ['border-red-200', 'border-color:#fecaca'], ['border-red-200/80', 'border-color:#fecacacc']);
  colorRules.push(['text-red-600', 'color:#dc2626'], ['text-red-700', 'color:#b91c1c'], ['text-red-200', 'color:#fecaca']);
  colorRules.push(['bg-red-400/10', 'background-color:#f871711a'], ['border-red-400/20', 'border-color:#f8717133'], ['border-red-400/30', 'border-color:#f871714d']);
  for (const [name, body] of colorRules) rule(name, body);
  for (const t of ['muted', 'muted-soft']) base.push([`placeholder:text-${t}`, `.${esc('placeholder:text-' + t)}::placeholder{color:${colorTokens[t]}}`]);

  // Fonts and type.
  const sans = 'var(--merl-font-ui)';
  rule('font-sans', `font-family:${sans}`);
  rule('font-display', `font-family:${sans}`);
  rule('font-code', 'font-family:"JetBrains Mono",ui-monospace,monospace');
  rule('font-mono', 'font-family:ui-monospace,SFMono-Regular,Menlo,Monaco,Consolas,"Liberation Mono","Courier New",monospace');
  const scale = {
    'display-md': ['28px', '1.2', 700], 'display-sm': ['22px', '1.25', 700], 'title-lg': ['18px', '1.35', 600],
    'title-md': ['15px', '1.45', 600], 'body-md': ['14px', '1.5', 400], 'body-sm': ['13px', '1.45', 400],
    button: ['13px', '1', 600], caption: ['12px', '1.4', 500],
  };
  for (const [name, [size, lh, weight]] of Object.entries(scale)) {
    rule(`text-${name}`, `font-size:${size};line-height:${lh};font-weight:${weight};letter-spacing:0`);
  }
  rule('text-[10px]', 'font-size:10px');
  rule('text-[11px]', 'font-size:11px');
  rule('font-normal', 'font-weight:400');
  rule('font-medium', 'font-weight:500');
  rule('font-semibold', 'font-weight:600');
  rule('leading-none', 'line-height:1');
  rule('leading-relaxed', 'line-height:1.625');
  rule('tracking-wide', 'letter-spacing:.025em');
  rule('uppercase', 'text-transform:uppercase');
  rule('tabular-nums', 'font-variant-numeric:tabular-nums');
  rule('text-left', 'text-align:left');
  rule('text-center', 'text-align:center');
  rule('text-right', 'text-align:right');
  rule('line-through', 'text-decoration-line:line-through');
  rule('underline', 'text-decoration-line:underline');
  rule('truncate', 'overflow:hidden;text-overflow:ellipsis;white-space:nowrap');
  rule('whitespace-nowrap', 'white-space:nowrap');
  rule('whitespace-pre-wrap', 'white-space:pre-wrap');
  rule('break-all', 'word-break:break-all');
  rule('break-words', 'overflow-wrap:anywhere');

  // Spacing: padding, margin, offsets, gaps, vertical stacks.
  const sides = {
    p: ['padding'], px: ['padding-left', 'padding-right'], py: ['padding-top', 'padding-bottom'],
    pt: ['padding-top'], pb: ['padding-bottom'], pl: ['padding-left'], pr: ['padding-right'],
    m: ['margin'], mx: ['margin-left', 'margin-right'], my: ['margin-top', 'margin-bottom'],
    mt: ['margin-top'], mb: ['margin-bottom'], ml: ['margin-left'], mr: ['margin-right'],
    top: ['top'], right: ['right'], bottom: ['bottom'], left: ['left'],
  };
  const steps = { ...spacing, 0: '0px' };
  for (const [prefix, props] of Object.entries(sides)) {
    for (const [step, size] of Object.entries(steps)) {
      rule(`${prefix}-${step}`, props.map((p) => `${p}:${size}`).join(';'));
      if (!prefix.startsWith('p') && size !== '0px') rule(`-${prefix}-${step}`, props.map((p) => `${p}:-${size}`).join(';'));
    }
  }
  rule('mx-auto', 'margin-left:auto;margin-right:auto');
  rule('ml-auto', 'margin-left:auto');
  rule('mt-auto', 'margin-top:auto');
  for (const [step, size] of Object.entries(steps)) {
    rule(`gap-${step}`, `gap:${size}`);
    rule(`gap-x-${step}`, `column-gap:${size}`);
    rule(`gap-y-${step}`, `row-gap:${size}`);
    base.push([`space-y-${step}`, `.${esc('space-y-' + step)}>:not([hidden])~:not([hidden]){margin-top:${size}}`]);
  }

  // Numeric sizes: step n is n x 0.25 rem.
  for (const step of sizeSteps) {
    const size = rem(step);
    const n = String(step);
    rule(`w-${n}`, `width:${size}`);
    rule(`h-${n}`, `height:${size}`);
    rule(`min-w-${n}`, `min-width:${size}`);
    rule(`min-h-${n}`, `min-height:${size}`);
    rule(`size-${n}`, `width:${size};height:${size}`);
    rule(`top-${n}`, `top:${size}`);
    rule(`right-${n}`, `right:${size}`);
    rule(`bottom-${n}`, `bottom:${size}`);
    rule(`left-${n}`, `left:${size}`);
  }
  for (const [name, value] of Object.entries({ full: '100%', auto: 'auto', screen: '100vh', fit: 'fit-content' })) {
    rule(`w-${name}`, `width:${name === 'screen' ? '100vw' : value}`);
    rule(`h-${name}`, `height:${value}`);
  }
  rule('min-w-0', 'min-width:0px');
  rule('min-h-0', 'min-height:0px');
  rule('min-h-full', 'min-height:100%');
  rule('max-h-full', 'max-height:100%');
  rule('max-w-full', 'max-width:100%');
  for (const [name, size] of Object.entries({ sm: '24rem', md: '28rem', lg: '32rem', xl: '36rem', '3xl': '48rem', '4xl': '56rem', '5xl': '64rem' })) {
    rule(`max-w-${name}`, `max-width:${size}`);
  }

  // Layout.
  for (const d of ['block', 'inline-block', 'inline', 'flex', 'inline-flex', 'grid', 'hidden', 'contents']) {
    rule(d, `display:${d === 'hidden' ? 'none' : d}`);
  }
  rule('flex-col', 'flex-direction:column');
  rule('flex-row', 'flex-direction:row');
  rule('flex-wrap', 'flex-wrap:wrap');
  rule('flex-1', 'flex:1 1 0%');
  rule('flex-auto', 'flex:1 1 auto');
  rule('flex-none', 'flex:none');
  rule('shrink-0', 'flex-shrink:0');
  rule('grow', 'flex-grow:1');
  for (const [n, v] of Object.entries({ start: 'flex-start', center: 'center', end: 'flex-end', baseline: 'baseline', stretch: 'stretch' })) rule(`items-${n}`, `align-items:${v}`);
  for (const [n, v] of Object.entries({ start: 'flex-start', center: 'center', end: 'flex-end', between: 'space-between' })) rule(`justify-${n}`, `justify-content:${v}`);
  rule('self-start', 'align-self:flex-start');
  rule('self-center', 'align-self:center');
  for (const n of [1, 2, 3, 4, 7]) rule(`grid-cols-${n}`, `grid-template-columns:repeat(${n},minmax(0,1fr))`);
  rule('grid-cols-[1fr_180px]', 'grid-template-columns:1fr 180px');
  for (const p of ['relative', 'absolute', 'fixed', 'sticky']) rule(p, `position:${p}`);
  rule('inset-0', 'inset:0px');
  for (const z of [0, 10, 20, 40, 50, 60, 100]) rule(`z-${z}`, `z-index:${z}`);
  rule('overflow-hidden', 'overflow:hidden');
  rule('overflow-auto', 'overflow:auto');
  rule('overflow-y-auto', 'overflow-y:auto');
  rule('overflow-x-auto', 'overflow-x:auto');
  rule('sr-only', 'position:absolute;width:1px;height:1px;padding:0;margin:-1px;overflow:hidden;clip:rect(0,0,0,0);white-space:nowrap;border-width:0');
  rule('pointer-events-none', 'pointer-events:none');
  rule('pointer-events-auto', 'pointer-events:auto');
  rule('select-none', 'user-select:none');
  rule('cursor-pointer', 'cursor:pointer');
  rule('cursor-grab', 'cursor:grab');
  states.push(['cursor-grab', `.${esc('cursor-grab')}:active{cursor:grabbing}`]);
  for (const o of [0, 50, 60, 70, 100]) rule(`opacity-${o}`, `opacity:${o / 100}`);

  // Borders, radii, shadows, rings.
  rule('border', 'border-width:1px;border-style:solid');
  rule('border-0', 'border-width:0');
  rule('border-t', 'border-top-width:1px;border-top-style:solid');
  rule('border-b', 'border-bottom-width:1px;border-bottom-style:solid');
  rule('border-l', 'border-left-width:1px;border-left-style:solid');
  rule('border-r', 'border-right-width:1px;border-right-style:solid');
  rule('border-dashed', 'border-style:dashed');
  for (const [n, v] of Object.entries({ 'rounded-sm': '.125rem', rounded: '8px', 'rounded-md': '10px', 'rounded-lg': '12px', 'rounded-xl': '16px', 'rounded-full': '9999px', 'rounded-none': '0px' })) rule(n, `border-radius:${v}`);
  rule('shadow', 'box-shadow:0 1px 3px 0 #0000001a,0 1px 2px -1px #0000001a');
  rule('shadow-panel', 'box-shadow:0 20px 70px rgba(40,49,68,.13)');
  rule('shadow-subtle', 'box-shadow:0 2px 5px rgba(40,49,68,.035)');
  rule('shadow-none', 'box-shadow:none');
  rule('drop-shadow-sm', 'filter:drop-shadow(0 1px 1px #0000000d)');
  rule('blur', 'filter:blur(8px)');
  rule('backdrop-blur-sm', 'backdrop-filter:blur(4px)');
  const ring = (w, offset) => offset
    ? `box-shadow:0 0 0 ${offset}px #fff,0 0 0 ${offset + w}px var(--tw-ring-color,#3b82f680)`
    : `box-shadow:0 0 0 ${w}px var(--tw-ring-color,#3b82f680)`;
  rule('ring-1', ring(1));
  rule('ring', ring(3));
  rule('ring-2', ring(2));
  rule('ring-offset-2', 'box-shadow:0 0 0 2px #fff,0 0 0 4px var(--tw-ring-color,#3b82f680)');
  rule('outline-none', 'outline:2px solid transparent;outline-offset:2px');

  // Motion.
  const ease = 'cubic-bezier(.4,0,.2,1)';
  rule('transition', `transition-property:color,background-color,border-color,text-decoration-color,fill,stroke,opacity,box-shadow,transform,filter,backdrop-filter;transition-timing-function:${ease};transition-duration:.15s`);
  rule('transition-colors', `transition-property:color,background-color,border-color,text-decoration-color,fill,stroke;transition-timing-function:${ease};transition-duration:.15s`);
  rule('transition-opacity', `transition-property:opacity;transition-timing-function:${ease};transition-duration:.15s`);
  rule('transition-transform', `transition-property:transform;transition-timing-function:${ease};transition-duration:.15s`);
  rule('duration-200', 'transition-duration:.2s');
  rule('ease-out', 'transition-timing-function:cubic-bezier(0,0,.2,1)');
  rule('animate-spin', 'animation:spin 1s linear infinite');
  base.push(['animate-spin', '@keyframes spin{to{transform:rotate(360deg)}}']);

  // State variants over a chosen set of plain utilities.
  const variantBodies = new Map(base.filter(([, r]) => r.startsWith('.')).map(([, r]) => {
    const brace = r.indexOf('{');
    return [r.slice(1, brace), r.slice(brace)];
  }));
  const variant = (prefix, names, selector) => {
    for (const n of names) {
      const body = variantBodies.get(esc(n));
      if (body) states.push([prefix + n, selector(`.${esc(prefix + n)}`) + body]);
    }
  };
  const hoverable = [
    ...Object.keys(colorTokens).flatMap((t) => [`bg-${t}`, `text-${t}`, `border-${t}`, `bg-${t}/10`, `bg-${t}/30`, `bg-${t}/40`, `border-${t}/40`]),
    ...Object.keys(tones).map((t) => `bg-${t}-100`), 'bg-white/15', 'opacity-100', 'underline', 'shadow',
  ];
  variant('hover:', hoverable, (s) => `${s}:hover`);
  variant('focus:', ['border-primary', 'border-outline', 'bg-canvas', 'ring-1', 'ring-2', 'ring-primary', 'ring-primary/10', 'ring-outline', 'outline-none'], (s) => `${s}:focus`);
  variant('focus-within:', ['border-primary', 'border-hairline', 'ring-2', 'ring-primary/10'], (s) => `${s}:focus-within`);
  variant('active:', ['bg-primary-active'], (s) => `${s}:active`);
  variant('disabled:', ['opacity-50', 'opacity-60'], (s) => `${s}:disabled`);
  variant('last:', ['border-0', 'mb-0', 'pb-0'], (s) => `${s}:last-child`);
  variant('group-hover:', ['opacity-100', 'text-ink', 'text-primary'], (s) => `.group:hover ${s}`);
  variant('peer-focus-visible:', ['ring-2', 'ring-primary'], (s) => `.peer:focus-visible~${s}`);
  states.push(['active:scale-95', `.${esc('active:scale-95')}:active:not(:disabled){transform:scale(.95)}`]);
  states.push(['active:scale-[0.92]', `.${esc('active:scale-[0.92]')}:active:not(:disabled){transform:scale(.92)}`]);
  states.push(['active:scale-[0.97]', `.${esc('active:scale-[0.97]')}:active:not(:disabled){transform:scale(.97)}`]);
  states.push(['active:translate-y-px', `.${esc('active:translate-y-px')}:active:not(:disabled){transform:translateY(1px)}`]);
  states.push(['hover:scale-110', `.${esc('hover:scale-110')}:hover:not(:disabled){transform:scale(1.1)}`]);

  // Dark variants: each is `.dark` followed by a descendant selector.
  const darkNames = [
    ...Object.keys(colorTokens).flatMap((t) => [`bg-${t}`, `text-${t}`, `border-${t}`, `ring-${t}`, `bg-${t}/10`, `bg-${t}/40`, `border-${t}/40`]),
    ...Object.keys(tones).flatMap((t) => [`bg-${t}-400/10`, `bg-${t}-900/60`, `bg-${t}-950/30`, `border-${t}-400/30`, `text-${t}-200`, `text-${t}-100`]),
    'bg-zinc-400/10', 'border-zinc-400/30', 'text-zinc-200', 'bg-red-400/10', 'border-red-400/20', 'border-red-400/30', 'text-red-200',
  ];
  variant('dark:', darkNames, (s) => `.dark ${s}`);
  variant('dark:hover:', ['bg-surface-dark-elevated', 'bg-error/10', 'text-on-dark'], (s) => `.dark ${s}:hover`);

  // Width variants (each includes its limit).
  const widths = { sm: 640, md: 768, lg: 1024, xl: 1280 };
  const perWidth = {
    sm: ['flex', 'inline-flex', 'flex-row', 'items-center', 'justify-between'],
    md: ['grid-cols-3', 'grid-cols-1', 'grid-cols-[1fr_180px]', 'items-center'],
    lg: ['block', 'flex'],
    xl: ['inline', 'inline-flex'],
  };
  const media = [];
  for (const [w, names] of Object.entries(perWidth)) {
    const inner = [];
    for (const n of names) {
      const body = variantBodies.get(esc(n)) ?? (n === 'grid-cols-1' ? '{grid-template-columns:repeat(1,minmax(0,1fr))}' : null);
      if (body) inner.push([`${w}:${n}`, `.${esc(w + ':' + n)}${body}`]);
    }
    media.push([`@media (min-width:${widths[w]}px){`, inner]);
  }

  const names = new Set([...base, ...states, ...media.flatMap(([, inner]) => inner)].map(([name]) => name));
  const keep = ([name]) => !used || used.has(name);
  const text = (rules) => rules.filter(keep).map(([, r]) => r);
  const mediaText = media.flatMap(([open, inner]) => {
    const kept = text(inner);
    return kept.length ? [`${open}${kept.join('')}}`] : [];
  });
  return { base: text(base).join('\n'), states: [...text(states), ...mediaText].join('\n'), names };
}
