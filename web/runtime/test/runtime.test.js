import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readConfig } from '../config.js';
import { retryCounter } from '../retry.js';
import { queryEscape, queryUrl } from '../url.js';
import { install } from '../namespace.js';
import { passback, readPassback } from '../passback.js';
import { refresh } from '../refresh.js';
import { gptPassback } from '../gpt.js';
import { loadLibrary } from '../library.js';
import { fakePage, runTimers } from './fake_page.js';

test('query values are escaped like the server escapes them', () => {
  const cases = [
    ['a b', 'a+b'], ["it's (x)*!", 'it%27s+%28x%29%2A%21'], ['-_.~', '-_.~'],
    ['https://p.example/a?b=c&d', 'https%3A%2F%2Fp.example%2Fa%3Fb%3Dc%26d'], ['é', '%C3%A9'], [7, '7'],
  ];
  for (const [raw, escaped] of cases) assert.equal(queryEscape(raw), escaped, raw);
  assert.equal(queryUrl('https://s/', 'P', [['a', '1 2'], ['b', '&']]), 'https://s/P?a=1+2&b=%26');
  assert.equal(queryUrl('https://s/', 'P', []), 'https://s/P');
});

test('configuration keeps only values of the expected type', () => {
  const shape = { s: '', n: 0, b: false, list: [], nested: { x: '' } };
  assert.deepEqual(readConfig({ s: 'a', n: 3, b: true, list: [1], nested: { x: 'y', z: 1 }, extra: 1 }, shape),
                   { s: 'a', n: 3, b: true, list: [1], nested: { x: 'y' } });
  assert.deepEqual(readConfig({ s: 1, n: '3', b: 'yes', list: {}, nested: 'x' }, shape),
                   { s: '', n: 0, b: false, list: [], nested: null });
  assert.deepEqual(readConfig({ n: NaN }, { n: 5 }), { n: 5 });
  assert.deepEqual(readConfig(null, { n: 5 }), { n: 5 });
  assert.deepEqual(readConfig({ nested: { x: 2 } }, shape).nested, { x: '' });
});

test('the retry counter counts down per tag and suffix, then forgets', () => {
  const page = fakePage();
  const counter = retryCounter(page.localStorage, 'tag', '42', 2);
  assert.equal(counter.key, 'TEMPTAG_tag42');
  assert.equal(counter.take(), false);
  counter.start();
  assert.deepEqual([counter.take(), counter.take(), counter.take()], [true, true, false]);
  assert.equal(page.localStorage.getItem('TEMPTAG_tag42'), null);
  assert.equal(counter.take(), false);
  // Starting over once forgotten.
  counter.start();
  assert.equal(counter.take(), true);
  assert.equal(page.localStorage.getItem('TEMPTAG_tag42'), '42_1');

  // A count left by an earlier answer into the same slot goes on from there.
  page.localStorage.setItem('TEMPTAG_tag7', '7_1');
  const again = retryCounter(page.localStorage, 'tag', '7', 5);
  again.start();
  assert.deepEqual([again.take(), again.take()], [true, false]);
  // A damaged count allows nothing.
  page.localStorage.setItem('TEMPTAG_tag9', 'garbage');
  assert.equal(retryCounter(page.localStorage, 'tag', '9', 5).take(), false);
});

test('the runtime installs once and runs what was queued before and after', () => {
  const page = fakePage();
  const seen = [];
  page.Tovira = { que: [['probe', { suffix: 'a' }], (ns) => seen.push('fn:' + ns.version)] };
  const handlers = { probe: (win, slot) => seen.push(slot.token) };
  const ns = install(page, handlers);
  assert.deepEqual(seen, ['a', 'fn:1']);
  ns.que.push(['probe', { suffix: 'b' }]);
  // A second copy of the runtime (another tag) changes nothing.
  const other = install(page, { probe: () => seen.push('second copy') });
  assert.equal(other, ns);
  page.Tovira.que.push(['probe', { suffix: 'c' }]);
  assert.deepEqual(seen, ['a', 'fn:1', 'b', 'c']);
  assert.deepEqual(Object.keys(ns.slots), ['a', 'b', 'c']);
});

test('each kind of one slot gets its own previous state', () => {
  const page = fakePage();
  const seen = [];
  const probe = (win, slot, previous) => seen.push(slot.kind + '<' + (previous ? previous.kind : '-'));
  const ns = install(page, { refresh: probe, banner: probe });
  // A refreshed banner answers again with the same token: its refresh must
  // find the refresh state (its timer), not the banner's.
  ns.que.push(['refresh', { suffix: 't' }], ['banner', { suffix: 't' }], ['refresh', { suffix: 't' }]);
  assert.deepEqual(seen, ['refresh<-', 'banner<-', 'refresh<refresh']);
  assert.equal(ns.slots.t.kind, 'refresh');
});

test('a failing command or unknown kind does not stop the next one', (t) => {
  const errors = [];
  t.mock.method(console, 'error', (...args) => errors.push(args.join(' ')));
  const page = fakePage();
  const seen = [];
  const ns = install(page, { boom: () => { throw new Error('boom'); }, probe: (w, s) => seen.push(s.token) });
  ns.que.push(['boom', { suffix: '1' }], ['nope', {}], () => { throw new Error('fn'); }, ['probe', { suffix: '2' }]);
  assert.deepEqual(seen, ['2']);
  assert.equal(errors.length, 3);
});

function passbackSlot(config) {
  return { kind: 'passback', token: config.suffix, config };
}

test('a passback asks again after five seconds, as often as the template allows', () => {
  const page = fakePage('https://pub.example/a?x=1');
  const config = { suffix: '42', tag: 'tag-1', holder: 'test-ad42', retries: 2, base: 'https://ads.example/' };
  for (let answer = 0; answer < 3; ++answer) {
    passback(page, passbackSlot(config));
    assert.deepEqual(runTimers(page), [5000]);
  }
  const loc = 'https%3A%2F%2Fpub.example%2Fa%3Fx%3D1';
  const expected = `https://ads.example/AdAsync?tagid=tag-1&loc=${loc}&auto=yes&trackingloc=${loc}` +
                   '&Is_Libload=no&Is_vastretry=yes&rand=42&DFP_Delivery=false';
  assert.deepEqual(page.fetched, [expected, expected]);
  assert.equal(page.localStorage.getItem('TEMPTAG_tag-142'), null);

  // No retry count: no timer at all.
  passback(page, passbackSlot({ ...config, retries: 0 }));
  assert.equal(page.timers.length, 0);
});

test('a GPT passback refreshes the page slot and remembers that GPT filled it', () => {
  const page = fakePage();
  const refreshed = [];
  const listeners = [];
  const slot = { getSlotElementId: () => 'gpt-1', getAdUnitPath: () => '/1/top' };
  page.googletag = { cmd: [], pubads: () => ({ getSlots: () => [slot], refresh: (s) => refreshed.push(s),
                                                addEventListener: (n, f) => listeners.push([n, f]) }) };
  passback(page, passbackSlot({ suffix: '42', gpt: { slot: '/1/top', div: 'gpt-1' } }));
  page.googletag.cmd.forEach((f) => f());
  assert.deepEqual(refreshed, [[slot]]);
  assert.equal(listeners[0][0], 'slotRenderEnded');
  listeners[0][1]({ slot: { getSlotElementId: () => 'other' } });
  assert.equal(page.localStorage.getItem('DFP_Delivery_42'), null);
  listeners[0][1]({ slot });
  assert.equal(page.localStorage.getItem('DFP_Delivery_42'), 'true');
  // Not GPT: no GPT call.
  assert.equal(readPassback({ suffix: '1' }).gpt, null);
});

test('a GPT passback written as markup refreshes the slot a global, a member path or the element names', () => {
  const page = fakePage();
  const refreshed = [];
  const slot = { getSlotElementId: () => 'gpt-2', getAdUnitPath: () => '/1/side' };
  page.pubSlots = { side: slot };
  page.googletag = { cmd: [], pubads: () => ({ getSlots: () => [slot], refresh: (s) => refreshed.push(s) }) };
  for (const config of [{ slot: 'pubSlots.side', div: 'x' }, { slot: 'nothing.here', div: 'gpt-2' },
                        { slot: 'alert(1)', div: 'gpt-2' }, { slot: '', div: 'none' }, null]) {
    gptPassback(page, { config });
  }
  page.googletag.cmd.forEach((f) => f());
  assert.deepEqual(refreshed, [[slot], [slot], [slot]]);
});

test('a refreshing banner asks for a new ad each period while its count lasts', () => {
  const page = fakePage();
  page.localStorage.setItem('autoenabled', 'yes');
  const config = { suffix: '777', tag: 'T1', loc: 'https://news.example', base: 'https://ads.example/',
                   periodMs: 30000, maxImpressions: 5, width: 300, height: 250 };
  refresh(page, { token: '777', config });
  assert.equal(page.localStorage.getItem('TEMPTAG_T1777'), '777_5');
  assert.equal(page.intervals[0].ms, 30000);
  for (let n = 0; n < 7; n++) page.intervals[0].f();
  assert.deepEqual(page.fetched, Array(5).fill(
    'https://ads.example/AdAsync?tagid=T1&loc=https%3A%2F%2Fnews.example&auto=yes' +
    '&trackingloc=https%3A%2F%2Fads.example%2F&rand=777'));
  assert.equal(page.localStorage.getItem('TEMPTAG_T1777'), null);
  assert.equal(page.localStorage.getItem('autoenabled'), null);
  assert.deepEqual(page.cleared, [101, 101]);

  // Set up again under the same token: the old timer is stopped.
  const second = { token: '777', config };
  refresh(page, second, { interval: 55 });
  assert.deepEqual(page.cleared.slice(-1), [55]);
  // No period: nothing runs.
  refresh(page, { token: '1', config: { ...config, periodMs: 0 } });
  assert.equal(page.intervals.length, 2);
});

test('a library is added once per address; one that failed to load is tried again', async () => {
  const page = fakePage();
  const added = [];
  page.document.head = { appendChild: (element) => added.push(element) };
  const first = loadLibrary(page, 'https://lib/a.js');
  assert.equal(loadLibrary(page, 'https://lib/a.js'), first);
  loadLibrary(page, 'https://lib/b.js');
  assert.deepEqual(added.map((s) => s.src), ['https://lib/a.js', 'https://lib/b.js']);
  added[0].onerror();
  await assert.rejects(first, /failed to load https:\/\/lib\/a\.js/);
  const again = loadLibrary(page, 'https://lib/a.js');
  assert.equal(added.length, 3);
  added[2].onload();
  await again;
});
