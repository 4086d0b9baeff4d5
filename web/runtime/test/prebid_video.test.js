import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prebidVideo, readPrebidVideo, refresh, videoAdUnit, winnerOptions } from '../prebid_video.js';
import { fakePage, runTimers } from './fake_page.js';

// The runtime's own Prebid.js, recording what the slot asks of it; bids come
// back when the test calls page.bidsBack(bids).
function withPrebid(page) {
  page.units = [];
  page.sent = [];
  page.toviraPbjs = {
    que: { push: (f) => f() },
    onEvent() {},
    removeAdUnit() {},
    addAdUnits: (units) => page.units.push(...units),
    setConfig: (c) => { page.prebidConfig = c; },
    requestBids: (r) => { page.bidsBackHandler = r.bidsBackHandler; },
    getHighestCpmBids: () => page.highest || [],
  };
  page.bidsBack = (bids) => { page.highest = bids; page.bidsBackHandler(); };
  page.fetch = (url, options) => {
    page.fetched.push(url);
    if (options && options.mode === 'no-cors') return Promise.resolve({});
    const answer = page.answers.shift();
    return answer ? Promise.resolve({ ok: true, json: () => Promise.resolve(answer), text: () => Promise.resolve('') })
      : new Promise(() => {});
  };
  page.answers = [];
  page.loaded = [];
  page.toVira = { load: (o) => { page.loaded.push(o); return { on() {}, dispose() {} }; } };
  return page;
}

const entry = (n) => ({ bidder: 'b', tagid: 'tag', priority: 0, priority_next: 0, floorprice: 0.1,
                        Request_URL: 'https://s/Ad_Request?n=' + n, AdTrack: 'https://s/Event_Track?n=' + n,
                        AdViewableEvent_URL: 'https://s/Event_Track?n=' + n + '&event=5sView',
                        AdImpression_URL: 'https://s/Impression?n=' + n, Adwon_URL: 'https://s/Ad_Win?n=' + n });

const base = {
  suffix: 't1', tag: 'tag', base: 'https://s/', player: 'https://cdn/player', context: 'outstream',
  width: 640, height: 360, endOfAd: 'refresh', retries: 2, requestId: 'req-0', trackers: '_3rd_img_start: ["https://x"],',
  bids: { MarketPlace: 'no', Bidder_Details: [entry(0)] }, template: { skip: { skip: true, skip_time: 3 } },
};

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

test('the video ad unit: the first auction and a refresh', () => {
  const config = readPrebidVideo(base);
  const first = videoAdUnit(config, () => {});
  assert.equal(first.code, 'Prebid_t1');
  assert.deepEqual(first.mediaTypes.video.playerSize, [640, 360]);
  assert.deepEqual([first.mediaTypes.video.placement, first.mediaTypes.video.skip, first.mediaTypes.video.maxduration],
                   [2, 0, 60]);
  assert.equal(first.renderer.url, 'https://cdn/player/tovira-player.js');
  const again = videoAdUnit(config, () => {}, true);
  assert.deepEqual([again.mediaTypes.video.placement, again.mediaTypes.video.skip, again.mediaTypes.video.context],
                   [3, 1, 'outstream']);
  assert.equal('maxduration' in again.mediaTypes.video, false);
});

test('a winning bid plays with its own entry\'s addresses and the trackers', async () => {
  const won = withPrebid(fakePage());
  const s2 = { config: base };
  prebidVideo(won, s2);
  s2.auction.requests['bid-1'] = { ...entry(0), bidId: 'bid-1' };
  won.bidsBack([{ cpm: 2, requestId: 'bid-1', adId: 'ad-1', vastUrl: 'https://dsp/vast.xml' }]);
  await flush();
  assert.equal(won.loaded.length, 1);
  const options = won.loaded[0];
  assert.equal(options.playerId, 'Prebid_t1');
  assert.equal(options.ads.adTagUrl, 'https://dsp/vast.xml');
  assert.deepEqual(options.ads.defaultEventUrl, ['https://s/Event_Track?n=0']);
  assert.deepEqual(options.ads.eventUrls, { _3rd_img_start: ['https://x'], viewable: ['https://s/Event_Track?n=0&event=5sView'] });
  assert.equal(options.ads.style.zIndex, 1);
  assert.equal(options.nonViewableBehavior, false);
  assert.ok(won.fetched.includes('https://s/Ad_Win?n=0'));
});

test('each refresh runs its auction with its own answer\'s entries and request id, within the budget', async () => {
  const page = withPrebid(fakePage());
  const slot = { config: base };
  prebidVideo(page, slot);
  const config = readPrebidVideo(base);
  for (const n of [1, 2, 3]) {
    page.answers.push({ Request_Id: 'req-' + n, third_part_trackers: '', template_settings: {},
                        bidder_details: JSON.stringify([{ MarketPlace: 'no', Bidder_Details: [entry(n)] }]) });
  }
  for (let i = 0; i < 3; i += 1) {
    refresh(page, config, slot);
    await flush();
  }
  const asked = page.fetched.filter((u) => u.startsWith('https://s/VideoVast?'));
  assert.equal(asked.length, 2);
  assert.ok(asked[0].includes('tagid=tag') && asked[0].includes('rand=t1') && asked[0].includes('tagidRand=tag'));
  assert.deepEqual(page.units.map((u) => u.bids[0].Request_URL),
                   ['https://s/Ad_Request?n=0', 'https://s/Ad_Request?n=1', 'https://s/Ad_Request?n=2']);
  assert.deepEqual(page.units.slice(1).map((u) => u.bids[0].Request_Id), ['req-1', 'req-2']);
  assert.equal(page.localStorage.getItem('TEMPTAG_tagt1'), null);
});

test('a refresh\'s winner plays outstream, with the answer\'s template', () => {
  const config = readPrebidVideo({ ...base, context: 'instream', replay: true });
  const options = winnerOptions(config, 'blob:x', entry(5), true);
  assert.equal(options.context, 'outstream');
  assert.equal(options.Ui.replayButton, false);
  assert.equal(options.nonViewableBehavior, true);
  assert.equal(options.ads.skipOffSet, 3);
  assert.equal(runTimers(fakePage()).length, 0);
});
