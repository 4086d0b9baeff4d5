// Module hooks for the adapter's tests: the adapter imports Prebid.js's core
// as "../src/..." relative to Prebid's modules folder, as in a Prebid.js
// checkout. Those imports are resolved into web/'s prebid.js package, except
// the bidder factory, whose registration (which needs a whole page) the
// tests replace by keeping the registered bidder.
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const adapters = path.dirname(here);
const prebidCore = path.join(adapters, '..', 'node_modules', 'prebid.js', 'dist', 'src');

export async function resolve(specifier, context, next) {
  const importer = context.parentURL ? fileURLToPath(context.parentURL) : '';
  if (path.dirname(importer) === adapters && /^\.\.\/(src|libraries)\//.test(specifier)) {
    if (specifier === '../src/adapters/bidderFactory.js') {
      return { url: pathToFileURL(path.join(here, 'registered_bidder.mjs')).href, shortCircuit: true };
    }
    return { url: pathToFileURL(path.join(prebidCore, specifier.slice(3))).href, shortCircuit: true };
  }
  return next(specifier, context);
}
