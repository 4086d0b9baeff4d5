// Bundles the page runtime (OUTDIR/tovira-runtime.js: the small script every
// answer of the server calls into; Prebid.js and the player are not in it)
// and the loader Tovira.js: Prebid.js from its npm package (the
// precompiled ES modules under dist/src, so no gulp or babel run) with the
// chosen modules and this platform's bidder adapter.
//
//   node web/build.mjs OUTDIR
//
// writes OUTDIR/Tovira.js, OUTDIR/tovira-prebid.js (the same Prebid.js under
// the global `toviraPbjs`) and, in OUTDIR/prebid/, the standalone chunks that
// Prebid.js loads on demand (its debugging and devtools modules, which the
// platform's pages pull in by turning `debug` on). Prebid would fetch them
// from a public CDN; here they come from beside Tovira.js, so the loader runs
// no script from elsewhere.
//
// The adapter is a standard Prebid.js module and imports Prebid's core as
// "../src/..." and "../libraries/..." relative to Prebid's modules folder;
// those paths are resolved into the package here.
import * as esbuild from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const prebidRoot = path.join(here, 'node_modules', 'prebid.js', 'dist', 'src');
const adapters = path.join(here, 'prebid');
const buildOptionsModule = path.join(prebidRoot, 'buildOptions.mjs');
const chunks = ['debugging-standalone.js', 'devtoolsMcp-standalone.js'];

// The chunks' base address is that of the running Tovira.js, known only on the page.
const chunkBase = `(() => {
  const script = document.currentScript;
  return script && script.src ? new URL('prebid/', script.src).href : '';
})()`;

// `globalName`: the global the Prebid.js copy defines (its build option).
const prebidCore = (globalName) => ({
  name: 'prebid-core',
  setup(build) {
    build.onResolve({ filter: /^\.\.\/(src|libraries)\// }, (args) => {
      if (path.dirname(args.importer) !== adapters) return undefined;
      return { path: path.join(prebidRoot, args.path.slice(3)) };
    });
    build.onLoad({ filter: /buildOptions\.mjs$/ }, async (args) => {
      if (args.path !== buildOptionsModule) return undefined;
      const { default: options } = await import(buildOptionsModule);
      const own = JSON.stringify({ ...options, pbGlobal: globalName });
      return { contents: `export default Object.assign(${own}, { distUrlBase: ${chunkBase} });`, loader: 'js' };
    });
  },
});

const [outdir] = process.argv.slice(2);
if (!outdir) {
  console.error('usage: node web/build.mjs OUTDIR');
  process.exit(2);
}
fs.mkdirSync(path.join(outdir, 'prebid'), { recursive: true });
for (const chunk of chunks) {
  fs.copyFileSync(path.join(prebidRoot, '..', 'chunks', chunk), path.join(outdir, 'prebid', chunk));
}
const bundle = { bundle: true, minify: true, format: 'iife', target: 'es2020', legalComments: 'eof',
                 logLevel: 'warning' };
await esbuild.build({ ...bundle, entryPoints: [path.join(here, 'runtime', 'index.js')],
                      outfile: path.join(outdir, 'tovira-runtime.js') });
await esbuild.build({ ...bundle, entryPoints: [path.join(here, 'lib', 'tovira.js')], plugins: [prebidCore('pbjs')],
                      outfile: path.join(outdir, 'Tovira.js') });
// The runtime's own copy: the platform's Prebid pages run their auctions on
// it, so a publisher's Prebid.js under `pbjs` keeps its ad units, bids and
// configuration.
await esbuild.build({ ...bundle, entryPoints: [path.join(here, 'lib', 'tovira.js')],
                      plugins: [prebidCore('toviraPbjs')], outfile: path.join(outdir, 'tovira-prebid.js') });
