// A Prebid video slot (slot kind "prebidVideo"): the server has written the
// player's box "Prebid_" T (also the Prebid ad unit code); here the slot runs
// its video auction on the runtime's Prebid.js (prebid.js, the handlers every
// Prebid slot shares) and plays the winner in the platform's player, or
// places the next level's or the decision's answer, or shows the passback.
// After an ad, while the template's budget lasts ("refresh"), the slot asks
// /VideoVast for a new bidder list and runs a new auction in the same box;
// each refresh runs with its own answer's bid entries and request id.
import { readConfig } from './config.js';
import { refreshDfp, dfpDeliveryKey } from './gpt.js';
import { insertMarkup } from './insert.js';
import { loadPlayer, playerOptions, readTemplate, trackerUrls } from './player.js';
import {
  adUnitCode, decodePassback, ping, prebidShape, readPrebid, recordImpression, recordWin, startAuction,
} from './prebid.js';
import { retryCounter } from './retry.js';
import { queryUrl } from './url.js';

export const RETRY_DELAY_MS = 5000;
const MIMES = ['video/mp4', 'video/x-ms-wmv', 'video/webm', 'application/javascript'];

const shape = {
  ...prebidShape,
  tag: '',
  player: '',            // the player's folder
  context: '',           // "instream" or "outstream" (the template's type)
  width: 300,
  height: 298,
  videoSource: '',
  template: {},          // the video template's settings
  trackers: '',          // the tracker entries of the first source and the ad unit
  replay: false,
  usePassback: false,
  endOfAd: 'plain',      // or "refresh"
  retries: 0,
  dfpPassback: false,    // the passback is the publisher's GPT slot
  gpt: { slot: '', div: '' },
  unescapePassback: true,
};

export function readPrebidVideo(raw) {
  const config = { ...readConfig(raw, shape), ...readPrebid(raw) };
  config.template = readTemplate(raw && raw.template);
  return config;
}

// The slot's video ad unit: the first auction's, or a refresh's.
export function videoAdUnit(config, render, refresh = false) {
  const renderer = () => ({ url: config.player + '/tovira-player.js', render: (bid) => render(bid) });
  const video = {
    context: refresh ? 'outstream' : config.context, playerSize: [config.width, config.height], mimes: MIMES,
    protocols: [1, 2, 3, 4, 5, 6, 7, 8], playbackmethod: [2], api: [2],
    skip: refresh ? 1 : 0, placement: refresh ? 3 : 2, linearity: 1,
    renderer: renderer(),
  };
  if (!refresh) Object.assign(video, { minduration: 5, maxduration: 60 });
  return { code: adUnitCode(config.suffix), mediaTypes: { video }, renderer: renderer(), bids: config.bids.Bidder_Details };
}

// The player's options for the winning bid's ad (a VAST address or a blob
// address of its document) and its bid entry's tracking addresses.
export function winnerOptions(config, ad, request, refresh = false) {
  return playerOptions(config.template, {
    playerId: adUnitCode(config.suffix), videoSource: config.videoSource,
    context: refresh ? 'outstream' : config.context, replay: refresh ? false : config.replay,
    nonViewable: refresh, zIndex: 1, usePassback: refresh ? !!config.template.Passback.linkOrTag : config.usePassback,
    ads: {
      adTagUrl: ad, defaultEventUrl: [request.AdTrack],
      eventUrls: Object.assign(trackerUrls(config.trackers), { viewable: [request.AdViewableEvent_URL] }),
    },
  });
}

export function videoVastUrl(config, page, stored) {
  return queryUrl(config.base, 'VideoVast', [
    ['tagid', config.tag], ['loc', page], ['auto', 'yes'], ['trackingloc', page], ['rand', stored],
    ['tagidRand', config.tag],
  ]);
}

export function passbackCallUrl(config, page, stored, dfpDelivered) {
  return queryUrl(config.base, 'AdAsync', [
    ['tagid', config.tag], ['loc', page], ['auto', 'yes'], ['trackingloc', page], ['Is_Libload', 'no'],
    ['passbackcall', 'true'], ['rand', stored], ['DFP_Delivery', dfpDelivered ? 'true' : 'false'],
  ]);
}

// A refresh's configuration from the /VideoVast answer: its template, its
// own bidder list and request id, its trackers.
export function refreshConfig(config, answer) {
  let lists = [];
  try {
    lists = JSON.parse(answer.bidder_details || '[]');
  } catch {
    lists = [];
  }
  const bids = readPrebid({ bids: Array.isArray(lists) ? lists[0] : lists }).bids;
  const requestId = typeof answer.Request_Id === 'string' ? answer.Request_Id : config.requestId;
  if (bids.Bidder_Details[0]) bids.Bidder_Details[0].Request_Id = requestId;
  return {
    ...config, bids, requestId, template: readTemplate(answer.template_settings),
    trackers: typeof answer.third_part_trackers === 'string' ? answer.third_part_trackers : '',
  };
}

function element(win, id) {
  return win.document.getElementById(id);
}

function dfpDelivered(win, config) {
  return win.localStorage.getItem(dfpDeliveryKey(config.suffix)) !== null;
}

function refreshGpt(win, config) {
  if (config.gpt && config.gpt.slot) refreshDfp(win, config.gpt, config.suffix);
}

function place(win, config, html) {
  const box = element(win, adUnitCode(config.suffix));
  if (box) insertMarkup(box, html);
}

function counter(win, config) {
  const count = retryCounter(win.localStorage, config.tag, config.suffix, config.retries);
  count.start();
  return count;
}

// The end of an ad: the player goes; with a budget, a refresh follows.
function endOfAd(win, config, slot, player) {
  const names = ['vast.adEnd', 'vast.adSkip', 'vast.adError', 'error'];
  for (const name of names) {
    player.on(name, () => {
      if (config.endOfAd === 'refresh') {
        win.clearTimeout(slot.timer);
        slot.timer = win.setTimeout(() => refresh(win, config, slot), RETRY_DELAY_MS);
        refreshGpt(win, config);
      } else if (config.dfpPassback) {
        const box = element(win, adUnitCode(config.suffix));
        if (box) Object.assign(box.style, { transition: 'none', height: 'auto' });
      }
      player.dispose();
    });
  }
}

function play(win, config, slot, bid, refreshing) {
  let ad = bid.ad || bid.vastXml || bid.vastUrl;
  if (!ad) {
    console.log('Invalid ad');
    return;
  }
  if (/<vast/i.test(ad)) ad = win.URL.createObjectURL(new win.Blob([ad], { type: 'text/xml' }));
  const request = slot.won || {};
  const options = winnerOptions(config, ad, request, refreshing);
  slot.options = options;
  loadPlayer(win, config.player).then((toVira) => {
    const player = toVira.load(options);
    player.on('click', (event) => {
      if (event && event.target && event.target.className === 'vast-blocker') ping(win, request.AdClick_URL);
    });
    player.on('vast.admShow', () => {
      recordImpression(win, request, bid);
      ping(win, request.AdViewImpression_URL);
    });
    endOfAd(win, config, slot, player);
  }).catch((error) => console.error('Tovira: the Prebid video slot failed:', error));
}

// The passback, then (with a budget) a further ad after a pause.
function showPassback(win, config, slot) {
  const box = element(win, adUnitCode(config.suffix));
  if (!box) return;
  let html = decodePassback(config.passback);
  if (config.unescapePassback) html = html.split("<'+'").join('<');
  box.innerHTML = '';
  insertMarkup(box, html);
  if (config.endOfAd !== 'refresh') return;
  refreshGpt(win, config);
  slot.timer = win.setTimeout(() => {
    const count = counter(win, config);
    const stored = count.stored();
    if (!count.take()) {
      win.localStorage.removeItem(dfpDeliveryKey(config.suffix));
      return;
    }
    const target = element(win, adUnitCode(config.suffix));
    if (target) target.innerHTML = '';
    win.fetch(passbackCallUrl(config, win.location.href, stored, dfpDelivered(win, config)))
      .then((response) => response.text())
      .then((html2) => place(win, config, html2))
      .catch((error) => console.log('Fetch error:', error));
  }, RETRY_DELAY_MS);
}

function auction(win, config, slot, refreshing) {
  const render = (bid) => play(win, config, slot, bid, refreshing);
  const hooks = {
    won(bid, request) {
      slot.won = request;
      recordWin(win, request);
      render(bid);
    },
    place(html) {
      place(win, config, html);
    },
    passback() {
      showPassback(win, config, slot);
    },
    decisionPairs() {
      return [['Is_Libload', 'no'], ['DFP_Delivery', dfpDelivered(win, config) ? 'true' : 'false']];
    },
  };
  slot.auction = startAuction(win, config, videoAdUnit(config, render, refreshing), hooks);
}

// One further ad while the budget lasts: a new bidder list from /VideoVast
// and its auction in the same box.
export function refresh(win, config, slot) {
  const count = counter(win, config);
  const stored = count.stored();
  if (!count.take()) return;
  const box = element(win, adUnitCode(config.suffix));
  if (box) box.innerHTML = '';
  win.fetch(videoVastUrl(config, win.location.href, stored))
    .then((response) => response.json())
    .then((answer) => auction(win, refreshConfig(config, answer || {}), slot, true))
    .catch((error) => console.error('Tovira: the Prebid video refresh failed:', error));
}

export function prebidVideo(win, slot, previous) {
  if (previous && previous.timer) win.clearTimeout(previous.timer);
  const config = readPrebidVideo(slot.config);
  const box = element(win, adUnitCode(config.suffix));
  if (box) box.innerHTML = '';
  auction(win, config, slot, false);
}
