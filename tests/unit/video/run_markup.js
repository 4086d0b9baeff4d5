// Runs the page runtime's video slot in node on one slot configuration (the
// JSON the server's markup hands to the runtime) with a stand-in page and
// player, then prints what the slot asked of them as JSON: the options handed
// to toVira.load (the inline VAST XML resolved), the player events it listens
// to, and the addresses it fetched or requested after the steps named on the
// command line:
//   an event name   raises that player event on the latest player
//   timers          runs the pending (non-zero) timers once
//   again           runs the last timer run once more (as if its ad ended again)
//   store:KEY=VALUE writes local storage
// With RUN_MARKUP_ANSWER (a file) and RUN_MARKUP_ANSWER_TYPE set, every fetch
// answers with that body and content type; otherwise fetches never answer.
'use strict';
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');

const runtime = path.join(__dirname, '..', '..', '..', 'web', 'runtime', 'video.js');
const [configFile, ...steps] = process.argv.slice(2);
const out = { loads: [], handlers: [], gets: [], fetches: [], disposed: 0, storage: {}, timers: 0 };
let handlers = {};
const storage = {};
const pending = [];
let ran = [];
const element = (id) => ({ id, innerHTML: '', className: '', style: {}, appendChild() {},
  getElementsByTagName() { return []; } });
const elements = {};
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

const win = {
  setTimeout(fn, ms) {
    out.timers++;
    pending.push(fn);
    return pending.length;
  },
  clearTimeout() {},
  document: {
    getElementById: (id) => (elements[id] ??= element(id)),
    createElement: () => element(''),
    head: element('head'),
  },
  localStorage: {
    getItem: (k) => (k in storage ? storage[k] : null),
    setItem: (k, v) => { storage[k] = String(v); },
    removeItem: (k) => { delete storage[k]; },
    key: (i) => Object.keys(storage)[i],
    get length() { return Object.keys(storage).length; },
  },
  XMLHttpRequest: function () { this.open = (m, u) => out.gets.push(u); this.send = () => {}; },
  fetch: (u, options) => {
    if (options && options.mode === 'no-cors') {
      out.gets.push(u);
      return Promise.resolve({});
    }
    out.fetches.push(u);
    if (!process.env.RUN_MARKUP_ANSWER) return new Promise(() => {});
    const body = fs.readFileSync(process.env.RUN_MARKUP_ANSWER, 'utf8');
    const type = process.env.RUN_MARKUP_ANSWER_TYPE || '';
    return Promise.resolve({ headers: { get: () => type }, text: () => Promise.resolve(body) });
  },
  toVira: {
    load(options) {
      const copy = JSON.parse(JSON.stringify(options));
      if (typeof options.ads.adTagXML === 'function') {
        options.ads.adTagXML((err, xml) => { copy.ads.adTagXML = xml; });
      }
      out.loads.push(copy);
      handlers = {};
      return { on(name, fn) { out.handlers.push(name); handlers[name] = fn; }, dispose() { out.disposed++; } };
    },
  },
  location: { href: 'https://pub.example/page' },
};

(async () => {
  const { video } = await import(pathToFileURL(runtime).href);
  await video(win, { config: JSON.parse(fs.readFileSync(configFile, 'utf8')) });
  for (const step of steps) {
    if (step === 'timers') {
      ran = pending.splice(0);
      ran.forEach((fn) => fn());
    } else if (step === 'again') {
      ran.forEach((fn) => fn());
    } else if (step.startsWith('store:')) {
      const [key, value] = step.slice(6).split('=');
      storage[key] = value;
    } else if (handlers[step]) {
      handlers[step].call(null, { type: step, target: { className: 'vast-blocker' } });
    }
    // Answers of fetches and players started on them settle before the next step.
    await settle();
  }
  await settle();
  out.storage = storage;
  process.stdout.write(JSON.stringify(out));
})().catch((error) => {
  process.stdout.write(JSON.stringify({ failure: String(error && error.stack || error) }));
});
