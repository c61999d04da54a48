// Builds the front end into dist/: the hashed script and stylesheet under
// dist/assets/, the product mark, and index.html naming both assets.
import * as esbuild from 'esbuild';
import { copyFile, mkdir, readFile, rename, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { htmlClasses, missingUtilities, usedUtilities } from './styles/classes.mjs';
import { buildUtilities } from './styles/utilities.mjs';

const root = path.dirname(fileURLToPath(import.meta.url));
const finalDist = path.join(root, 'dist');
// Built beside the old output and swapped in at the end, so that a reader of
// dist/ never sees half a build.
const dist = path.join(root, `dist.tmp-${process.pid}`);

// The entry document holds no inline script or style: the policy allows scripts
// from the application's own origin only.
const entryDocument = (script, style) =>
  '<!DOCTYPE html>\n' +
  '<html lang="zh-CN">\n' +
  '  <head>\n' +
  '    <meta charset="UTF-8" />\n' +
  '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />\n' +
  '    <link rel="icon" type="image/svg+xml" href="/app-mark.svg" />\n' +
  '    <title>Vornu</title>\n' +
  `    <script type="module" crossorigin src="${script}"></script>\n` +
  `    <link rel="stylesheet" crossorigin href="${style}">\n` +
  '  </head>\n' +
  '  <body>\n' +
  '    <div id="root"></div>\n' +
  '  </body>\n' +
  '</html>\n';

// The utility layer is generated from the design tokens, only the utilities the
// sources use, and spliced into the stylesheet at the two places the layer order
// asks for.
const used = usedUtilities(root, buildUtilities().names, htmlClasses(entryDocument('', '')));
const utilities = buildUtilities({ used });

await rm(dist, { recursive: true, force: true });
await mkdir(path.join(dist, 'assets'), { recursive: true });

const utilityPlugin = {
  name: 'vornu-utilities',
  setup(build) {
    build.onResolve({ filter: /^vornu:utilit/ }, (args) => ({ path: args.path, namespace: 'vornu-utilities' }));
    build.onLoad({ filter: /.*/, namespace: 'vornu-utilities' }, (args) => ({
      contents: args.path === 'vornu:utilities' ? utilities.base : utilities.states,
      loader: 'css',
    }));
  },
};

const result = await esbuild.build({
  plugins: [utilityPlugin],
  entryPoints: { index: path.join(root, 'src/main.tsx') },
  bundle: true,
  format: 'esm',
  target: 'es2022',
  minify: true,
  legalComments: 'none',
  outdir: path.join(dist, 'assets'),
  entryNames: '[name]-[hash]',
  assetNames: '[name]-[hash]',
  jsx: 'automatic',
  jsxImportSource: 'preact',
  metafile: true,
  logLevel: 'warning',
});

let script = '';
let style = '';
for (const file of Object.keys(result.metafile.outputs)) {
  const name = '/' + path.relative(dist, path.resolve(root, file)).split(path.sep).join('/');
  if (name.endsWith('.js')) script = name;
  else if (name.endsWith('.css')) style = name;
}
if (!script || !style) throw new Error('the build produced no script or no stylesheet');

// A class the sources use must still have its rule in what was written (the
// selection, the escaping and the bundler's merging all sit in between).
const missing = missingUtilities(used, await readFile(path.join(dist, style), 'utf8'));
if (missing.length) {
  await rm(dist, { recursive: true, force: true });
  throw new Error(`the built stylesheet lacks utilities the sources use: ${missing.join(' ')}`);
}

await writeFile(path.join(dist, 'index.html'), entryDocument(script, style));
await copyFile(path.join(root, 'public/app-mark.svg'), path.join(dist, 'app-mark.svg'));
await rm(finalDist, { recursive: true, force: true });
await rename(dist, finalDist);
console.log(`built ${script} and ${style}`);
