// A Prebid banner slot (slot kind "prebid"): the server has written the
// slot's elements (the box "test-ad" T, the inner box "viewImp_" T, the
// frame "Prebid_" T and the tracker containers); here the slot runs its
// auction on the runtime's Prebid.js (prebid.js) and then shows the winning
// banner in its frame (or a video winner in the outstream player), the
// answer of the next level or of the multi-format decision, or the
// passback. Its state is its own: two slots on one page never share a bid.
import { readConfig } from './config.js';
import { insertMarkup } from './insert.js';
import { viewabilityClass, watchViewability } from './banner.js';
import {
  PREBID_GLOBAL, adUnitCode, decodePassback, ping, prebidShape, readPrebid, recordImpression, recordWin,
  startAuction,
} from './prebid.js';

const shape = {
  ...prebidShape,
  autoRefresh: false,       // the slot is an auto-refreshing one: clicks are counted in the frame
  video: false,             // the ad unit also takes outstream video bids
  width: 0,
  height: 0,
  auction: '',              // R: names the outstream player's box
  viewability: '',          // the viewability script's address
  playerPath: '',           // tovira-player.js and .css
  jquery: '',
  placeholder: '',          // the outstream player's content source
  impressionTrackers: '',   // the catalogue's markup, inserted when a banner wins
  clickTrackers: '',        // inserted on each click
  viewableTrackers: '',     // inserted when viewable
};

export const VIEWABLE_PERCENT = 75;

export function readPrebidBanner(raw) {
  const config = readConfig(raw, shape);
  return { ...config, ...readPrebid(raw) };
}

// The slot's Prebid ad unit: banner of the slot's size, and outstream video
// when the level has video sources. `render` plays a video winner.
export function bannerAdUnit(config, render) {
  const first = config.bids.Bidder_Details[0] || {};
  const unit = {
    code: adUnitCode(config.suffix),
    mediaTypes: { banner: { sizes: [[config.width, config.height]] } },
    floors: { currency: config.currency, skipRate: 5, schema: { fields: ['mediaType'] },
              values: { banner: Number(first.floorprice) || 0 } },
    bids: config.bids.Bidder_Details,
  };
  if (config.video) {
    unit.mediaTypes.video = {
      context: 'outstream', playerSize: [config.width, config.height],
      mimes: ['video/mp4', 'video/x-ms-wmv', 'video/webm', 'application/javascript'],
      protocols: [1, 2, 3, 4, 5, 6, 7, 8], playbackmethod: [2], api: [2], skip: 0, placement: 2, linearity: 1,
      minduration: 5, maxduration: 60,
      renderer: { url: config.playerPath + '/tovira-player.js', render: (bid) => render(bid) },
    };
  }
  return unit;
}

// The outstream player's options for a video winner (`ad`: VAST text or
// address) with the winning entry's tracking addresses.
export function outstreamOptions(config, ad, request) {
  const box = 'rm_videowrapper_' + config.auction;
  return {
    playerId: box, sources: [{ src: config.placeholder, type: 'video/mp4' }], threshold: 20,
    context: 'outstream', nonViewableBehavior: false,
    sideStream: { enabled: false, returnToPage: true, position: 'bottom-right', width: 300, height: 169,
                  offsetX: 10, offsetY: 10 },
    width: 300, height: 250,
    Ui: { closeButton: false, replayButton: false, bigPlayButton: false, fullscreenButton: false },
    playbackMethod: 'autoplay_muted', inIframe: false, isIbh: false,
    ads: { adTagUrl: ad, showSkipButton: false, skipButtonLocation: 'bottom-right', skipOffSet: 5,
           skipText: 'Skip %%TIME%% ..', skipButtonText: 'Skip Ad', viewableEventTime: 5,
           defaultEventUrl: request.AdTrack,
           // The impression is counted when the bid wins, not again by the player.
           eventUrls: { click: [request.AdClick_URL], viewable: [request.AdViewableEvent_URL], impression: [] } },
  };
}

function element(win, id) {
  return win.document.getElementById(id);
}

function insertInto(win, id, html) {
  const target = element(win, id);
  if (target && html) return insertMarkup(target, html);
  return Promise.resolve(0);
}

function loadPlayer(win, config) {
  const doc = win.document;
  const head = doc.head || doc.body;
  if (!doc.querySelector('link[data-tovira-player]')) {
    const css = doc.createElement('link');
    css.rel = 'stylesheet';
    css.href = config.playerPath + '/tovira-player.css';
    css.setAttribute('data-tovira-player', '');
    head.appendChild(css);
  }
  for (const src of [config.playerPath + '/tovira-player.js', config.jquery]) {
    if (!src || doc.querySelector('script[src="' + src.replace(/"/g, '\\"') + '"]')) continue;
    const script = doc.createElement('script');
    script.src = src;
    head.appendChild(script);
  }
}

function playOutstream(win, config, slot, bid) {
  let ad = bid.ad || bid.vastXml || bid.vastUrl;
  if (!ad) {
    console.log('Invalid ad');
    return;
  }
  const request = slot.won || {};
  loadPlayer(win, config);
  const box = win.document.createElement('div');
  box.className = box.id = 'rm_videowrapper_' + config.auction;
  const holder = element(win, 'test-ad' + config.suffix);
  if (holder) holder.appendChild(box);
  if (/<vast/i.test(ad)) ad = win.URL.createObjectURL(new win.Blob([ad], { type: 'text/xml' }));
  const options = outstreamOptions(config, ad, request);
  slot.player = options;
  win.setTimeout(() => {
    if (win.toVira) win.toVira.load(options);
  }, 2500);
}

function removeFrame(win, config) {
  const frame = element(win, adUnitCode(config.suffix));
  if (frame && frame.parentNode) frame.parentNode.removeChild(frame);
}

function showBanner(win, config, slot, pb, bid, request) {
  const t = config.suffix;
  insertInto(win, 'track_' + t, config.impressionTrackers);
  const frame = element(win, adUnitCode(t));
  if (frame) pb.renderAd(frame.contentWindow.document, bid.adId);
  const clicked = () => {
    insertInto(win, 'clk_' + t, config.clickTrackers);
    ping(win, request.AdClick_URL);
  };
  if (config.viewability) {
    const watched = { suffix: t, requestId: request.Request_Id, viewableUrl: request.AdViewImpression_URL,
                      percent: VIEWABLE_PERCENT, viewableTrackers: config.viewableTrackers };
    viewabilityClass(win, config.viewability)
      .then((Viewability) => watchViewability(win, watched, Viewability, ping))
      .catch((error) => console.error('Tovira: the Prebid slot failed:', error));
  }
  // A click inside the frame never reaches the page: the page sees its
  // window lose focus to the frame instead.
  slot.blur = () => win.setTimeout(() => {
    if (win.document.activeElement !== element(win, adUnitCode(t))) return;
    clicked();
    win.focus();
  }, 0);
  win.addEventListener('blur', slot.blur);
  if (config.autoRefresh) {
    const body = frame && frame.contentWindow.document.body;
    if (body) body.addEventListener('click', clicked);
  } else {
    const box = element(win, 'test-ad' + t);
    if (box) box.addEventListener('click', clicked);
  }
}

export function prebidBanner(win, slot, previous) {
  if (previous && previous.blur) win.removeEventListener('blur', previous.blur);
  const config = readPrebidBanner(slot.config);
  const t = config.suffix;
  const render = (bid) => playOutstream(win, config, slot, bid);
  const hooks = {
    won(bid, request) {
      slot.won = request;
      recordWin(win, request);
      recordImpression(win, request, bid);
      if (bid.mediaType === 'banner') {
        showBanner(win, config, slot, win[PREBID_GLOBAL], bid, request);
      } else {
        removeFrame(win, config);
        render(bid);
      }
    },
    place(html, why) {
      removeFrame(win, config);
      const target = why === 'outbid' ? element(win, 'test-ad' + t)
        : element(win, 'viewImp_' + t) || element(win, 'test-ad' + t);
      if (target) insertMarkup(target, html);
    },
    passback() {
      const box = element(win, 'test-ad' + t);
      if (!box) return;
      box.innerHTML = '';
      insertMarkup(box, decodePassback(config.passback));
    },
  };
  slot.auction = startAuction(win, config, bannerAdUnit(config, render), hooks);
}
