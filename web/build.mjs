// Bundles the loader Tovira.js: Prebid.js from its npm package (the
// precompiled ES modules under dist/src, so no gulp or babel run) with the
// chosen modules and this platform's bidder adapter.
//
//   node web/build.mjs OUTFILE
//
// The adapter is a standard Prebid.js module and imports Prebid's core as
// "../src/..." and "../libraries/..." relative to Prebid's modules folder;
// those paths are resolved into the package here.
import * as esbuild from 'esbuild';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const prebidRoot = path.join(here, 'node_modules', 'prebid.js', 'dist', 'src');
const adapters = path.join(here, 'prebid');

const prebidCore = {
  name: 'prebid-core',
  setup(build) {
    build.onResolve({ filter: /^\.\.\/(src|libraries)\// }, (args) => {
      if (path.dirname(args.importer) !== adapters) return undefined;
      return { path: path.join(prebidRoot, args.path.slice(3)) };
    });
  },
};

const [outfile] = process.argv.slice(2);
if (!outfile) {
  console.error('usage: node web/build.mjs OUTFILE');
  process.exit(2);
}
await esbuild.build({
  entryPoints: [path.join(here, 'lib', 'tovira.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: 'es2020',
  legalComments: 'eof',
  logLevel: 'warning',
  plugins: [prebidCore],
  outfile,
});
