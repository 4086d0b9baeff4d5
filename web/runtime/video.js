// A video slot: the platform's player on one ad in the slot's box, its
// impression, click and view reported to this server, and what happens when
// the ad ends, is skipped or fails:
// - "plain": the player goes; a failure falls back to a Prebid bid already
//   collected for the slot, else to the ad unit's next priority level;
// - "vastRetry": after a pause the slot asks /VideoVast again (the one retry
//   counter) and plays the answer in the same box;
// - "retryWithPrebid": after a pause the slot asks /AdAsync again and runs
//   the answer's markup, refreshing the publisher's GPT passback slot;
// - "none": the outstream page's bare player, left as it is after the ad.
// When nothing follows the ad, the box gives its space back to the page.
import { readConfig } from './config.js';
import { refreshDfp, dfpDeliveryKey } from './gpt.js';
import { insertMarkup } from './insert.js';
import { loadPlayer, playerOptions, readTemplate, trackerUrls } from './player.js';
import { PREBID_GLOBAL, collectedBid, ping, recordWin } from './prebid.js';
import { retryCounter } from './retry.js';
import { queryUrl } from './url.js';

export const RETRY_DELAY_MS = 5000;

// One ad as the server describes it (also the /VideoVast answer).
const adShape = {
  template_settings: {},
  vast_url: '',
  click_url: '',
  imp_url: '',
  viewable_url: '',       // the 5-second view
  event_url: '',          // receives "&event=" + name from the player
  third_part_trackers: '',
  deliveryadtype: '',     // "Direct" or "RTB"
  adtype: '',
  viewimpression: '',     // the viewable impression
};

const shape = {
  suffix: '',           // the slot token T
  container: '',        // the element that holds the slot (main_div_T, or the tag's)
  box: '',              // the player's box (rm_videowrapper_T)
  player: '',           // the player's folder
  base: '',             // this server's public address, ending in "/"
  tag: '',
  requestId: '',
  priority: 0,          // the multi-format priority of the answer
  priorityNext: 0,
  nextPriority: false,  // whether a later priority level exists
  endOfAd: 'plain',
  retries: 0,
  context: '',
  replay: false,
  bare: false,
  videoSource: '',
  vastXml: '',          // the RTB bid's VAST document
  gpt: { slot: '', div: '' },
  ad: adShape,
};

export function readVideo(raw) {
  const config = readConfig(raw, shape);
  config.ad = readAd(raw && raw.ad);
  return config;
}

export function readAd(raw) {
  const ad = readConfig(raw, adShape);
  ad.template_settings = readTemplate(raw && raw.template_settings);
  return ad;
}


// The part of the options that is the ad's own.
function adPart(config, ad) {
  const ads = {
    defaultEventUrl: ad.event_url,
    eventUrls: Object.assign({ viewable: [ad.viewable_url] }, trackerUrls(ad.third_part_trackers)),
  };
  if (ad.deliveryadtype === 'Direct') {
    ads.adTagUrl = ad.vast_url;
  } else {
    const xml = config.vastXml;
    ads.adTagXML = (callback) => setTimeout(() => callback(null, xml), 0);
  }
  return ads;
}

export function firstOptions(config) {
  return playerOptions(config.ad.template_settings, {
    playerId: config.box, videoSource: config.videoSource, context: config.context, replay: config.replay,
    bare: config.bare, zIndex: config.bare ? 1 : undefined, ads: adPart(config, config.ad),
  });
}

// A retry's ad plays outstream, without replay, in the first ad's box.
export function retryOptions(config, ad) {
  return playerOptions(ad.template_settings, {
    playerId: config.box, videoSource: config.videoSource, context: 'outstream', replay: false,
    ads: adPart(config, ad),
  });
}

function element(win, id) {
  return id ? win.document.getElementById(id) : null;
}

// The box's space: given back once nothing follows, taken again for a retry.
function collapse(win, config) {
  const box = element(win, config.box);
  if (box) box.style.height = '0px';
}

function expand(win, config, ts) {
  const box = element(win, config.box);
  if (box) box.style.height = (ts.minHeight || 300) + 'px';
}

function pageAddress(win) {
  return win.location.href;
}

export function priorityUrl(config, containerId, page) {
  return queryUrl(config.base, 'AdAsync', [
    ['tagid', config.tag], ['priority', config.priority], ['rand', config.suffix],
    ['requestId', config.requestId], ['loc', page], ['adtype', 'PrebidPriority'],
    ['priority_next', config.priorityNext], ['Is_MultiAd', 'yes'], ['tagidRand', containerId],
  ]);
}

export function videoVastUrl(config, page, stored) {
  return queryUrl(config.base, 'VideoVast', [
    ['tagid', config.tag], ['loc', page], ['auto', 'yes'], ['Is_Libload', 'yes'], ['Impcap', 'yes'],
    ['trackingloc', page], ['rand', stored], ['tagidRand', config.tag], ['vastretryadtype', config.ad.adtype],
  ]);
}

export function adAsyncRetryUrl(config, page, stored, dfpDelivered) {
  return queryUrl(config.base, 'AdAsync', [
    ['tagid', config.tag], ['loc', page], ['auto', 'yes'], ['trackingloc', page], ['Is_Libload', 'no'],
    ['rand', stored], ['DFP_Delivery', dfpDelivered ? 'true' : 'false'],
  ]);
}

// Fetches `url` and runs the answer's markup in a fresh `target`.
function fetchInto(win, url, target) {
  return win.fetch(url)
    .then((response) => response.text())
    .then((html) => insertMarkup(target, html))
    .catch((error) => console.log('Fetch error:', error));
}

// The ad unit's next priority level, in place of this slot's content.
export function priorityCall(win, config, state) {
  const box = element(win, state.containerId);
  if (!box) return;
  box.innerHTML = '';
  fetchInto(win, priorityUrl(config, state.containerId, pageAddress(win)), box);
}

// The best Prebid bid the slot's container collected, when the container is
// a Prebid slot's box ("Prebid_" + its token) and the bid beats its floor.
function collected(win, containerId) {
  const prefix = 'Prebid_';
  if (!containerId || !containerId.startsWith(prefix)) return null;
  return collectedBid(win, containerId.slice(prefix.length));
}

// Shows the best Prebid bid collected for the slot, else asks for the next
// priority level.
export function prebidFallback(win, config, state) {
  const found = collected(win, state.containerId);
  const box = element(win, state.containerId);
  if (!found || !box) {
    priorityCall(win, config, state);
    return;
  }
  const frame = win.document.createElement('iframe');
  frame.style.border = '0';
  frame.scrolling = 'no';
  box.innerHTML = '';
  box.appendChild(frame);
  win[PREBID_GLOBAL].renderAd(frame.contentWindow.document, found.bid.adId);
  recordWin(win, found.request);
}

function clearTimers(win, state) {
  for (const name of ['adEndTimeout', 'adSkipTimeout', 'adErrorTimeout']) {
    if (state[name]) win.clearTimeout(state[name]);
    state[name] = 0;
  }
}

function later(win, config, state, timer) {
  state[timer] = win.setTimeout(() => nextAd(win, config, state), RETRY_DELAY_MS);
}

function refreshGpt(win, config) {
  if (config.gpt && config.gpt.slot) refreshDfp(win, config.gpt, config.suffix);
}

// One further ad while the slot's count lasts; with none left the counter
// goes and the slot's box gives its space back.
export function nextAd(win, config, state) {
  const counter = retryCounter(win.localStorage, config.tag, config.suffix, config.retries);
  counter.start();
  const stored = counter.stored();
  if (!counter.take()) {
    if (config.endOfAd === 'retryWithPrebid') win.localStorage.removeItem(dfpDeliveryKey(config.suffix));
    clearTimers(win, state);
    collapse(win, config);
    return;
  }
  const page = pageAddress(win);
  if (config.endOfAd === 'vastRetry') {
    askVideoVast(win, config, state, videoVastUrl(config, page, stored));
    return;
  }
  const box = element(win, state.containerId);
  if (!box) return;
  box.innerHTML = '';
  const delivered = win.localStorage.getItem(dfpDeliveryKey(config.suffix)) !== null;
  fetchInto(win, adAsyncRetryUrl(config, page, stored, delivered), box);
}

// The /VideoVast answer: the next ad's description (JSON), played in the
// same box, or a page fragment (a Prebid level), run in the slot.
function askVideoVast(win, config, state, url) {
  win.fetch(url)
    .then((response) => response.text().then((text) => ({ type: response.headers.get('Content-Type') || '', text })))
    .then((answer) => {
      const box = element(win, config.box);
      if (box) box.innerHTML = '';
      if (answer.type.includes('json')) {
        playRetry(win, config, state, readAd(JSON.parse(answer.text)));
      } else if (answer.type.includes('html')) {
        const holder = element(win, state.containerId);
        if (!holder) return;
        holder.innerHTML = '';
        const box = 'Prebid_' + config.suffix;
        insertMarkup(holder, answer.text).then(() => {
          // An answer that brought no box of its own plays in the slot's
          // container, named as the Prebid page names its box; renaming it
          // beside the answer's own box would give two elements one id.
          if (element(win, box)) return;
          holder.id = box;
          holder.className = '.rm_videowrapper_' + box;
          state.containerId = box;
        });
      } else {
        console.error('Tovira: unexpected answer type for a video retry: ' + answer.type);
      }
    })
    .catch((error) => console.error('Tovira: the video retry failed:', error));
}

// The ad's click, impression and viewable impression to this server; the
// player reports the progress events and the trackers itself.
function report(win, player, ad) {
  player.on('click', (event) => {
    if (event && event.target && event.target.className === 'vast-blocker') ping(win, ad.click_url);
  });
  player.on('vast.admShow', () => {
    ping(win, ad.imp_url);
    ping(win, ad.viewimpression);
  });
}

function start(win, config, options, ready) {
  return loadPlayer(win, config.player)
    .then((toVira) => {
      const player = toVira.load(options);
      ready(player);
      return player;
    })
    .catch((error) => console.error('Tovira: the video slot failed:', error));
}

function playRetry(win, config, state, ad) {
  expand(win, config, ad.template_settings);
  start(win, config, retryOptions(config, ad), (player) => {
    report(win, player, ad);
    const again = (timer) => () => {
      later(win, config, state, timer);
      player.dispose();
    };
    player.on('vast.adEnd', again('adEndTimeout'));
    player.on('vast.adSkip', again('adSkipTimeout'));
    player.on('vast.adError', again('adErrorTimeout'));
  });
}

// The end-of-ad handlers of the first ad.
function endOfAd(win, config, state, player) {
  const finished = (timer) => () => {
    // The outstream page's player stays, with its replay button if any.
    if (config.endOfAd === 'none') return;
    if (config.endOfAd === 'plain') {
      player.dispose();
      collapse(win, config);
      return;
    }
    later(win, config, state, timer);
    if (config.endOfAd === 'retryWithPrebid') refreshGpt(win, config);
    player.dispose();
  };
  const failed = () => {
    if (config.endOfAd === 'none') return;
    const prebid = config.endOfAd !== 'vastRetry';
    if (prebid && collected(win, state.containerId)) {
      prebidFallback(win, config, state);
      if (config.endOfAd === 'retryWithPrebid') player.dispose();
      return;
    }
    if (config.nextPriority) {
      priorityCall(win, config, state);
      player.dispose();
      return;
    }
    // Nothing else to show: the player keeps the box (and its passback).
    if (config.endOfAd === 'plain') return;
    later(win, config, state, 'adErrorTimeout');
    if (config.endOfAd === 'retryWithPrebid') refreshGpt(win, config);
    player.dispose();
  };
  player.on('vast.adEnd', finished('adEndTimeout'));
  player.on('vast.adSkip', finished('adSkipTimeout'));
  player.on('vast.adError', failed);
  player.on('error', failed);
}

export function video(win, slot, previous) {
  const config = readVideo(slot.config);
  if (previous && previous.state) clearTimers(win, previous.state);
  const state = { containerId: config.container };
  slot.state = state;
  return start(win, config, firstOptions(config), (player) => {
    state.player = player;
    if (!config.bare) report(win, player, config.ad);
    endOfAd(win, config, state, player);
  });
}
