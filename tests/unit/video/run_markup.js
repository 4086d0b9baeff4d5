// Runs one player script in node with a stand-in page and player, then
// prints what the script asked of them as JSON: the options handed to
// toVira.load (the inline VAST XML resolved), the player events it listens
// to, and the addresses it fetched or requested after the events named on
// the command line were raised. With RUN_MARKUP_ANSWER (a file) and
// RUN_MARKUP_ANSWER_TYPE set, every fetch answers with that body and
// content type; otherwise fetches never answer.
'use strict';
const fs = require('fs');
const vm = require('vm');

const [scriptFile, ...events] = process.argv.slice(2);
const out = {loads: [], handlers: [], gets: [], fetches: [], disposed: 0, storage: {}, timers: 0};
const handlers = {};
const storage = {};
const element = () => ({innerHTML: '', id: '', className: '', style: {}, appendChild() {},
  getElementsByTagName() { return []; }});
const sandbox = {
  console: {log() {}, error() {}},
  encodeURIComponent, decodeURIComponent, JSON, parseInt, String, Promise,
  setTimeout(fn) { out.timers++; return 1; },
  clearTimeout() {},
  document: {getElementById: () => element(), createElement: () => element(), head: element()},
  localStorage: {
    getItem: (k) => (k in storage ? storage[k] : null),
    setItem: (k, v) => { storage[k] = String(v); },
    removeItem: (k) => { delete storage[k]; },
    key: (i) => Object.keys(storage)[i],
    get length() { return Object.keys(storage).length; },
  },
  XMLHttpRequest: function () { this.open = (m, u) => out.gets.push(u); this.send = () => {}; },
  fetch: (u) => {
    out.fetches.push(u);
    if (!process.env.RUN_MARKUP_ANSWER) return new Promise(() => {});
    const body = fs.readFileSync(process.env.RUN_MARKUP_ANSWER, 'utf8');
    const type = process.env.RUN_MARKUP_ANSWER_TYPE || '';
    return Promise.resolve({headers: {get: () => type}, text: () => Promise.resolve(body)});
  },
  toVira: {
    load(options) {
      const copy = JSON.parse(JSON.stringify(options));
      if (typeof options.ads.adTagXML === 'function') {
        options.ads.adTagXML((err, xml) => { copy.ads.adTagXML = xml; });
      }
      out.loads.push(copy);
      return {on(name, fn) { out.handlers.push(name); handlers[name] = fn; }, dispose() { out.disposed++; }};
    },
  },
  location: {href: 'https://pub.example/page'},
};
sandbox.window = sandbox;
// Zero-delay timers of adTagXML run at once; the others are only counted.
const realTimeout = sandbox.setTimeout;
sandbox.setTimeout = (fn, ms) => (ms === 0 ? fn() : realTimeout(fn, ms));
vm.createContext(sandbox);
vm.runInContext(fs.readFileSync(scriptFile, 'utf8'), sandbox, {filename: scriptFile});
for (const name of events) {
  if (handlers[name]) handlers[name].call(null, {type: name, target: {className: 'vast-blocker'}});
}
// Answers of fetches settle before the report.
setTimeout(() => {
  out.storage = storage;
  process.stdout.write(JSON.stringify(out));
}, 20);
