import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  collectedBid, consentSettings, decisionUrl, nextLevelUrl, pickWinner, prebidSettings, readPrebid, startAuction,
} from '../prebid.js';
import { bannerAdUnit, readPrebidBanner } from '../prebid_banner.js';
import { fakePage } from './fake_page.js';

// Our Prebid.js as the runtime sees it once loaded: its queue runs at once.
function fakePrebid(page) {
  const pb = { units: [{ code: 'publisher-unit' }], handlers: {}, configs: [], auctions: [], highest: {} };
  pb.que = { push: (f) => f() };
  pb.onEvent = (name, f) => (pb.handlers[name] ??= []).push(f);
  pb.emit = (name, event) => (pb.handlers[name] || []).forEach((f) => f(event));
  pb.addAdUnits = (units) => pb.units.push(...units);
  pb.removeAdUnit = (code) => { pb.units = pb.units.filter((u) => u.code !== code); };
  pb.setConfig = (c) => pb.configs.push(c);
  pb.requestBids = (request) => pb.auctions.push(request);
  pb.getHighestCpmBids = (code) => pb.highest[code] || [];
  page.toviraPbjs = pb;
  return pb;
}

function entry(slot, extra = {}) {
  return { bidder: 'tovira', Request_URL: `https://ads/req?${slot}`, Response_URL: `https://ads/res?${slot}`,
           Adwon_URL: `https://ads/won?${slot}`, tagid: 'tag-1', priority: 1, priority_next: 0, floorprice: 0.5,
           ...extra };
}

function slotConfig(suffix, bids = {}) {
  return readPrebid({ suffix, base: 'https://ads/', requestId: 'rq-' + suffix, loc: 'https://pub',
                      bids: { MarketPlace: 'no', Bidder_Details: [entry(suffix)], ...bids } });
}

function recorder() {
  const calls = [];
  return { calls, won: (bid, request) => calls.push(['won', bid.adId, request.bidId]),
           place: (html, why) => calls.push(['place', why, html]), passback: () => calls.push(['passback']) };
}

// Prebid.js's events of one auction for `suffix`: one request, `bids` answers.
function runAuction(pb, suffix, auctionId, bids) {
  const code = 'Prebid_' + suffix;
  const request = { ...entry(suffix), bidId: 'b-' + suffix, adUnitCode: code, auctionId };
  pb.emit('bidRequested', { auctionId, bids: [request] });
  const answers = bids.map((bid) => ({ requestId: request.bidId, adUnitCode: code, auctionId, ...bid }));
  for (const bid of answers) pb.emit('bidResponse', bid);
  pb.highest[code] = answers;
  pb.auctions.findLast((a) => a.adUnitCodes[0] === code).bidsBackHandler();
}

test('two slots on one page keep their own requests, counts and winners', () => {
  const page = fakePage();
  const pings = [];
  page.fetch = (url) => { pings.push(url); return Promise.resolve({ ok: true, text: () => '' }); };
  const pb = fakePrebid(page);
  const [a, b] = [recorder(), recorder()];
  startAuction(page, slotConfig('aaa'), bannerAdUnit(slotConfig('aaa'), () => {}), a);
  startAuction(page, slotConfig('bbb'), bannerAdUnit(slotConfig('bbb'), () => {}), b);
  assert.deepEqual(pb.auctions.map((x) => x.adUnitCodes), [['Prebid_aaa'], ['Prebid_bbb']]);
  // The publisher's unit is left; each slot added its own.
  assert.deepEqual(pb.units.map((u) => u.code), ['publisher-unit', 'Prebid_aaa', 'Prebid_bbb']);

  // A response seen twice is counted once; an unpriced one not at all.
  runAuction(pb, 'aaa', 'x1', [{ adId: 'ad-a', cpm: 1.2 }, { adId: 'ad-a', cpm: 1.2 }]);
  runAuction(pb, 'bbb', 'x2', [{ adId: 'ad-0', cpm: 0 }, { adId: 'ad-b', cpm: 2 }]);
  assert.deepEqual(pings, ['https://ads/req?aaa', 'https://ads/res?aaa&res_count=1',
                           'https://ads/req?bbb', 'https://ads/res?bbb&res_count=1']);
  assert.deepEqual(a.calls, [['won', 'ad-a', 'b-aaa']]);
  assert.deepEqual(b.calls, [['won', 'ad-b', 'b-bbb']]);
  assert.equal(collectedBid(page, 'bbb').request.bidId, 'b-bbb');
  assert.equal(collectedBid(page, 'zzz'), null);
  // The handlers are installed once for the page, not per slot.
  assert.equal(pb.handlers.bidRequested.length, 1);
});

test('the winner is the first priced bid at or above its floor', () => {
  const requests = { r: { floorprice: 1 } };
  const cases = [
    [[{ requestId: 'r', cpm: 2 }], 2],
    [[{ requestId: 'r', cpm: 0.5 }], 0],            // below the floor
    [[{ requestId: 'r', cpm: 0 }, { requestId: 'r', cpm: 1 }], 1],
    [[{ requestId: 'r', cpm: 'NaN' }], 0],
    [[{ requestId: 'unknown', cpm: 3 }], 0],        // not a request of this slot
    [[], 0],
  ];
  for (const [bids, cpm] of cases) assert.equal(pickWinner(bids, requests).cpm, cpm, JSON.stringify(bids));
});

test('what the slot shows once the bids are back', async () => {
  const cases = [
    // [market, priority_next, cpm, answer, expected hook call, asked address]
    ['no', 0, 0, null, ['passback'], null],
    ['no', 2, 0, '<b>next</b>', ['place', 'next', '<b>next</b>'], 'priority_next=2'],
    ['no', 0, 1.5, null, ['won', 'ad', 'b-t'], null],
    ['yes', 0, 1.5, 'Prebidwon', ['won', 'ad', 'b-t'], 'highestBidCpm=1.5'],
    ['yes', 0, 1.5, '<b>direct</b>', ['place', 'outbid', '<b>direct</b>'], 'highestBidCpm=1.5'],
    ['yes', 0, 0, '<b>rtb</b>', ['place', 'decision', '<b>rtb</b>'], 'highestBidCpm=0'],
    ['yes', 0, 0, 'invalid syntax', ['passback'], 'highestBidCpm=0'],
  ];
  for (const [market, next, cpm, answer, expected, asked] of cases) {
    const page = fakePage();
    const fetched = [];
    page.fetch = (url) => { fetched.push(url); return Promise.resolve({ ok: true, text: () => answer }); };
    const pb = fakePrebid(page);
    const hooks = recorder();
    const config = slotConfig('t', { MarketPlace: market, Bidder_Details: [entry('t', { priority_next: next })] });
    startAuction(page, config, bannerAdUnit(config, () => {}), hooks);
    runAuction(pb, 't', 'x', cpm ? [{ adId: 'ad', cpm }] : []);
    await new Promise((resolve) => setImmediate(resolve));
    const label = JSON.stringify([market, next, cpm, answer]);
    assert.deepEqual(hooks.calls, [expected], label);
    const asks = fetched.filter((u) => u.includes('/AdAsync'));
    assert.equal(asks.length, asked ? 1 : 0, label);
    if (asked) assert.match(asks[0], new RegExp(asked), label);
  }
});

test('a later Prebid level in the decision answer runs its auction in the same slot', async () => {
  const page = fakePage();
  const later = { MarketPlace: 'no', Bidder_Details: [entry('t', { bidder: 'other', floorprice: 0.2 })] };
  page.fetch = () => Promise.resolve({ ok: true, text: () => JSON.stringify(later) });
  const pb = fakePrebid(page);
  const hooks = recorder();
  const config = slotConfig('t', { MarketPlace: 'yes' });
  startAuction(page, config, bannerAdUnit(config, () => {}), hooks);
  runAuction(pb, 't', 'x1', []);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(hooks.calls, []);  // nothing shown: the bidder list is no markup
  assert.equal(pb.auctions.length, 2);
  const unit = pb.units.find((u) => u.code === 'Prebid_t');
  assert.equal(unit.bids[0].bidder, 'other');
  assert.equal(unit.floors.values.banner, 0.2);
  assert.equal(pb.units.filter((u) => u.code === 'Prebid_t').length, 1);
  runAuction(pb, 't', 'x2', [{ adId: 'ad', cpm: 1 }]);
  assert.deepEqual(hooks.calls, [['won', 'ad', 'b-t']]);
});

test('the calls to the server carry the slot and the first entry', () => {
  const config = slotConfig('t', { MultiAdformatPriority: 1 });
  assert.equal(nextLevelUrl(config), 'https://ads/AdAsync?tagid=tag-1&priority=1&priority_next=0&rand=t' +
               '&trackingloc=https%3A%2F%2Fads%2F&adtype=PrebidPriority&requestId=rq-t&Is_MultiAd=yes');
  assert.equal(decisionUrl(config, 1.5, [['Is_Libload', 'no']]),
               'https://ads/AdAsync?tagid=tag-1&MultiAdformatPriority=1&highestBidCpm=1.5&Is_MultiAd=no' +
               '&tagidRand=Prebid_t&loc=https%3A%2F%2Fpub&rand=t&requestId=rq-t&Is_MultiAd=yes&Is_Libload=no');
});

test('our Prebid.js settings: debug on request, the server\'s rates, consent from the page\'s CMPs', () => {
  const page = fakePage();
  page.frames = {};
  page.parent = page;
  page.location.search = '';
  const config = readPrebid({ currency: 'KRW', rates: { USD: { KRW: 1300 } }, sellerDomain: 's.example',
                              sellerId: '7' });
  const settings = prebidSettings(page, config);
  assert.equal(settings.debug, false);
  assert.deepEqual(settings.currency, { adServerCurrency: 'KRW', granularityMultiplier: 1,
                                        rates: { USD: { KRW: 1300 } } });
  assert.deepEqual(settings.cache, { useLocal: true });
  assert.deepEqual(settings.schain.config.nodes, [{ asi: 's.example', sid: '7', hp: 1 }]);
  assert.equal(settings.consentManagement, undefined);

  page.location.search = '?a=1&tovira_debug=1';
  assert.equal(prebidSettings(page, config).debug, true);
  page.location.search = '?tovira_debug=10';
  assert.equal(prebidSettings(page, config).debug, false);

  // A CMP in the page itself, and one in the top page (its locator frame).
  page.__tcfapi = () => {};
  const top = { frames: { __gppLocator: {} } };
  top.parent = top;
  page.parent = top;
  assert.deepEqual(Object.keys(consentSettings(page)), ['gdpr', 'gpp']);
  assert.equal(consentSettings(page).gdpr.defaultGdprScope, true);
});

test('a banner slot\'s configuration and ad unit', () => {
  const config = readPrebidBanner({ suffix: 't', width: 300, height: 250, video: true, playerPath: 'https://pl',
                                    bids: { Bidder_Details: [entry('t'), 'not an entry'] }, rates: 'bad' });
  assert.equal(config.rates, null);
  assert.equal(config.bids.MarketPlace, 'no');
  const unit = bannerAdUnit(config, () => {});
  assert.equal(unit.code, 'Prebid_t');
  assert.equal(unit.bids.length, 1);
  assert.deepEqual(unit.mediaTypes.banner.sizes, [[300, 250]]);
  assert.equal(unit.mediaTypes.video.context, 'outstream');
  assert.equal(unit.mediaTypes.video.renderer.url, 'https://pl/tovira-player.js');
  assert.equal(unit.floors.values.banner, 0.5);
  assert.equal(bannerAdUnit(readPrebidBanner({ suffix: 't' }), () => {}).mediaTypes.video, undefined);
});

test('a Prebid.js that cannot load leaves each slot as without a bid', () => {
  const page = fakePage();
  const added = [];
  page.document.head = { appendChild: (element) => added.push(element) };
  const [a, b] = [recorder(), recorder()];
  startAuction(page, readPrebid({ ...slotConfig('a'), prebidUrl: 'https://lib/tovira-prebid.js' }),
               { code: 'Prebid_a' }, a);
  startAuction(page, readPrebid({ ...slotConfig('b'), prebidUrl: 'https://lib/tovira-prebid.js' }),
               { code: 'Prebid_b' }, b);
  assert.equal(added.length, 1);  // fetched once for the page
  assert.deepEqual([a.calls, b.calls], [[], []]);
  added[0].onerror();
  assert.deepEqual([a.calls, b.calls], [[['passback']], [['passback']]]);
  const c = recorder();
  startAuction(page, slotConfig('c'), { code: 'Prebid_c' }, c);
  assert.deepEqual(c.calls, [['passback']]);
});
