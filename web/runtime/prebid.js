// The Prebid.js auctions of the page's slots, shared by every Prebid page
// kind (banner and video).
//
// The auctions run on the runtime's own Prebid.js copy, built under the
// global name `toviraPbjs` (tovira-prebid.js beside Tovira.js) and fetched
// the first time a slot needs it. A publisher's own Prebid.js (`pbjs`, or any
// other name) is never touched: its ad units, bids and configuration stay
// its own, and its auctions run beside ours.
//
// API (stable; the banner page is prebid_banner.js):
//   readPrebid(raw) -> config
//       the common part of a Prebid slot's configuration (`prebidShape`).
//   startAuction(win, config, adUnit, hooks)
//       adds `adUnit` (its code is adUnitCode(config.suffix); a banner, video
//       or both mediaTypes, a video one with its renderer) to our Prebid.js,
//       replacing the slot's earlier unit (a refresh or the next level),
//       counts the requests and responses of its bidders (Request_URL, then
//       Response_URL + "&res_count=1", once per bid), requests bids for that
//       code only and, when they are back, decides what the slot shows and
//       calls one of the hooks:
//         won(bid, request)   a priced bid won (`request` is its bid entry
//                             as Prebid.js sent it: the tracking URLs);
//                             call recordWin and, for a banner,
//                             recordImpression, then render it
//         place(html, why)    an /AdAsync answer for the slot; `why` is
//                             "next" (the next level), "decision" (the
//                             multi-format decision, no bid of ours) or
//                             "outbid" (the decision, our bid lost)
//         passback()          nothing to show but the publisher's passback
//       and, optionally, decisionPairs() -> [[name, value], ...] appended
//       to the multi-format decision call (the video page's Is_Libload and
//       DFP_Delivery). A decision answer that is a later level's bidder
//       list (JSON) runs that level's auction in the same slot.
//   collectedBid(win, suffix) -> { bid, request } | null
//       the best priced bid the slot's last auction collected, above the
//       entry's floor (the video end-of-ad fall-back renders it).
//   recordWin(win, request)               Adwon_URL, the bid's storage keys dropped
//   recordImpression(win, request, bid)   AdImpression_URL + "&won_price=" + cpm
//   ping(win, url)                        one tracking call, answer ignored
//   withPrebid(win, url, fn, failed)      runs fn(ourPrebid) once it is loaded, failed() if it cannot be
//   adUnitCode(suffix), priced(bid), decodePassback(text), prebidSettings(win, config)
//
// Configuration of our Prebid.js, the same for every page kind: debug only
// when the page's address has tovira_debug=1, currency rates from the
// server (never fetched), the seller's supply chain, consent read from the
// page's CMP (TCF, USP and GPP: each framework whose CMP the page has),
// VAST kept locally
// (instream bids need no outside cache).
import { readConfig } from './config.js';
import { queryUrl } from './url.js';

export const PREBID_GLOBAL = 'toviraPbjs';
export const PREBID_TIMEOUT = 8000;
const CMP_TIMEOUT = 8000;

export const prebidShape = {
  suffix: '',          // T: element ids, the ad unit code and storage keys carry it
  bids: { MarketPlace: 'no', MultiAdformatPriority: 0, Bidder_Details: [] },
  passback: '',        // the passback markup, percent-encoded as one path segment
  currency: 'USD',     // the ad server currency
  rates: null,         // { FROM: { TO: rate } }, from the server's rate hash
  sellerDomain: '',
  sellerId: '',
  base: '',            // this server's public address, ending in "/"
  prebidUrl: '',       // our Prebid.js (tovira-prebid.js)
  loc: '',             // the page's origin as the server saw it
  requestId: '',
};

export function readPrebid(raw) {
  const config = readConfig(raw, prebidShape);
  if (!config.bids) config.bids = readConfig({}, prebidShape.bids);
  config.bids.Bidder_Details = config.bids.Bidder_Details.filter((e) => e && typeof e === 'object');
  return config;
}

export function adUnitCode(suffix) {
  return 'Prebid_' + suffix;
}

// A bid without a positive, finite price is no bid.
export function priced(bid) {
  const price = Number(bid && bid.cpm);
  return Number.isFinite(price) && price > 0;
}

export function decodePassback(text) {
  try {
    return decodeURIComponent(text).replace(/\n/g, '');
  } catch {
    return '';
  }
}

export function ping(win, url) {
  if (!url) return;
  try {
    win.fetch(url, { mode: 'no-cors', credentials: 'include', keepalive: true }).catch(() => {});
  } catch {
    // A tracking call never breaks the slot.
  }
}

function storage(win) {
  try {
    return win.localStorage;
  } catch {
    return null;
  }
}

function stored(win, key) {
  const store = storage(win);
  try {
    return store ? store.getItem(key) : null;
  } catch {
    return null;
  }
}

function store(win, key, value) {
  const s = storage(win);
  try {
    if (s && value === null) s.removeItem(key);
    else if (s) s.setItem(key, value);
  } catch {
    // Storage may be full or blocked: the counts are then not deduplicated.
  }
}

export function debugRequested(win) {
  return /[?&]tovira_debug=1(&|$)/.test((win.location && win.location.search) || '');
}

// Whether the page (or a page it is framed in) has the CMP of `api`: the
// function itself, or the locator frame a CMP puts into its page.
export function cmpPresent(win, api) {
  let w = win;
  for (let depth = 0; w && depth < 10; depth++) {
    try {
      if (typeof w[api] === 'function' || w.frames[api + 'Locator']) return true;
    } catch {
      // A page of another origin: only its frames can be looked for.
    }
    if (!w.parent || w.parent === w) break;
    w = w.parent;
  }
  return false;
}

// Consent management for the CMPs the page has. A framework without a CMP
// is left out: Prebid.js would cancel the auction looking for it.
export function consentSettings(win) {
  const frameworks = [
    ['gdpr', '__tcfapi', { defaultGdprScope: true }], ['usp', '__uspapi', {}], ['gpp', '__gpp', {}],
  ];
  const out = {};
  for (const [name, api, extra] of frameworks) {
    if (cmpPresent(win, api)) out[name] = { cmpApi: 'iab', timeout: CMP_TIMEOUT, ...extra };
  }
  return Object.keys(out).length ? out : null;
}

// The configuration our Prebid.js gets before each auction.
export function prebidSettings(win, config) {
  const settings = {
    debug: debugRequested(win),
    useBidCache: false,
    priceGranularity: 'dense',
    cache: { useLocal: true },
    currency: { adServerCurrency: config.currency, granularityMultiplier: 1 },
  };
  const consent = consentSettings(win);
  if (consent) settings.consentManagement = consent;
  if (config.rates) settings.currency.rates = config.rates;
  if (config.sellerDomain || config.sellerId) {
    settings.schain = { validation: 'strict', config: { ver: '1.0', complete: 1,
      nodes: [{ asi: config.sellerDomain, sid: config.sellerId, hp: 1 }] } };
  }
  return settings;
}

// Per window: the load of our Prebid.js, its event handlers (installed
// once) and the slots' auctions by ad unit code.
const pages = new WeakMap();

function pageState(win) {
  let page = pages.get(win);
  if (!page) {
    page = { loading: false, handlers: false, auctions: new Map() };
    pages.set(win, page);
  }
  return page;
}

// Runs fn(our Prebid.js) once it has loaded; `failed()` instead when it
// cannot be loaded (reported once for the page).
export function withPrebid(win, url, fn, failed = () => {}) {
  const page = pageState(win);
  if (page.broken) {
    failed();
    return;
  }
  const existing = win[PREBID_GLOBAL];
  const pb = existing && typeof existing === 'object' ? existing : (win[PREBID_GLOBAL] = {});
  pb.que = pb.que || [];
  pb.que.push(() => fn(win[PREBID_GLOBAL]));
  if (typeof pb.requestBids === 'function') return;
  page.waiting = page.waiting || [];
  page.waiting.push(failed);
  if (page.loading) return;
  page.loading = true;
  const giveUp = (why) => {
    page.broken = true;
    console.error('Tovira: Prebid.js failed to load: ' + why);
    page.waiting.splice(0).forEach((f) => f());
  };
  if (!url) {
    giveUp('no address');
    return;
  }
  const doc = win.document;
  const script = doc.createElement('script');
  script.async = true;
  script.src = url;
  script.onload = () => { page.waiting = []; };
  script.onerror = () => giveUp(url);
  (doc.head || doc.body).appendChild(script);
}

function installHandlers(win, pb) {
  const page = pageState(win);
  if (page.handlers) return;
  page.handlers = true;
  pb.onEvent('bidRequested', (request) => {
    const bids = (request && request.bids) || [];
    if (!bids.length) return;
    const auction = page.auctions.get(bids[0].adUnitCode);
    if (!auction) return;
    const key = 'bid_AuctionId_' + bids[0].bidId;
    if (stored(win, key) === request.auctionId) return;
    store(win, key, request.auctionId);
    for (const bid of bids) {
      auction.requests[bid.bidId] = bid;
      if (bid.adUnitCode === auction.code) ping(win, bid.Request_URL);
    }
  });
  pb.onEvent('bidResponse', (bid) => {
    const auction = bid && page.auctions.get(bid.adUnitCode);
    if (!auction) return;
    const request = auction.requests[bid.requestId];
    if (!priced(bid) || !request || request.auctionId !== bid.auctionId) return;
    const auctionKey = 'bid_AuctionId_' + bid.requestId;
    const adKey = 'bid_adid_' + bid.requestId;
    if (stored(win, auctionKey) === 'Bidder_done') return;
    if (stored(win, adKey) === bid.adId) {
      store(win, auctionKey, 'Bidder_done');
      return;
    }
    store(win, adKey, bid.adId);
    ping(win, request.Response_URL + '&res_count=1');
  });
}

// The winner among `bids` (Prebid's highest bids of the unit): the first
// priced one, and its price, or 0 when its entry's floor is above it.
export function pickWinner(bids, requests) {
  const best = (bids || []).filter(priced)[0];
  const request = best && requests[best.requestId];
  if (!request) return { best: null, request: null, cpm: 0 };
  const cpm = Number(request.floorprice) > Number(best.cpm) ? 0 : Number(best.cpm);
  return { best, request, cpm };
}

export function nextLevelUrl(config) {
  const first = config.bids.Bidder_Details[0] || {};
  return queryUrl(config.base, 'AdAsync', [
    ['tagid', first.tagid], ['priority', first.priority], ['priority_next', first.priority_next],
    ['rand', config.suffix], ['trackingloc', config.base], ['adtype', 'PrebidPriority'],
    ['requestId', config.requestId], ['Is_MultiAd', 'yes'],
  ]);
}

export function decisionUrl(config, cpm, extra = []) {
  const first = config.bids.Bidder_Details[0] || {};
  return queryUrl(config.base, 'AdAsync', [
    ['tagid', first.tagid], ['MultiAdformatPriority', first.priority], ['highestBidCpm', cpm],
    ['Is_MultiAd', config.bids.MarketPlace], ['tagidRand', adUnitCode(config.suffix)], ['loc', config.loc],
    ['rand', config.suffix], ['requestId', config.requestId], ['Is_MultiAd', 'yes'], ...extra,
  ]);
}

// An /AdAsync answer that is a bidder list: a later Prebid level reached
// through the decision call.
export function bidderList(answer) {
  const text = String(answer).trim();
  if (!text.startsWith('{')) return null;
  try {
    const list = JSON.parse(text);
    return list && Array.isArray(list.Bidder_Details) ? list : null;
  } catch {
    return null;
  }
}

function fetchText(win, url) {
  return win.fetch(url, { credentials: 'include' }).then((response) => {
    if (!response.ok) throw new Error('status ' + response.status);
    return response.text();
  });
}

// What the slot shows once the bids are back (see the API above).
export function decide(win, config, adUnit, hooks, outcome) {
  const { best, request, cpm } = outcome;
  const first = config.bids.Bidder_Details[0] || {};
  const market = config.bids.MarketPlace;
  const failed = (error) => console.log('Fetch error:', error);
  if (cpm === 0 && market !== 'yes') {
    if (Number(first.priority_next) !== 0 && first.priority_next !== undefined) {
      fetchText(win, nextLevelUrl(config)).then((html) => hooks.place(html, 'next')).catch(failed);
    } else {
      hooks.passback();
    }
    return;
  }
  if (market !== 'yes') {
    hooks.won(best, request);
    return;
  }
  const extra = typeof hooks.decisionPairs === 'function' ? hooks.decisionPairs() : [];
  fetchText(win, decisionUrl(config, cpm, extra)).then((answer) => {
    if (answer === 'invalid syntax') return hooks.passback();
    if (cpm !== 0 && answer === 'Prebidwon') return hooks.won(best, request);
    const later = bidderList(answer);
    if (later) {
      const next = { ...config, bids: readPrebid({ bids: later }).bids };
      const unit = { ...adUnit, bids: next.bids.Bidder_Details, floors: floorsFor(adUnit, next) };
      return startAuction(win, next, unit, hooks);
    }
    return hooks.place(answer, cpm !== 0 ? 'outbid' : 'decision');
  }).catch(failed);
}

function floorsFor(adUnit, config) {
  if (!adUnit.floors) return undefined;
  const floor = Number((config.bids.Bidder_Details[0] || {}).floorprice) || 0;
  const values = {};
  for (const type of Object.keys(adUnit.floors.values || {})) values[type] = floor;
  return { ...adUnit.floors, values };
}

export function startAuction(win, config, adUnit, hooks) {
  const page = pageState(win);
  const code = adUnit.code;
  const auction = { code, config, requests: {}, outcome: null };
  page.auctions.set(code, auction);
  withPrebid(win, config.prebidUrl, (pb) => {
    installHandlers(win, pb);
    // Only our own unit of this slot is replaced; every other unit stays.
    pb.removeAdUnit(code);
    pb.addAdUnits([adUnit]);
    pb.setConfig(prebidSettings(win, config));
    pb.requestBids({
      timeout: PREBID_TIMEOUT,
      adUnitCodes: [code],
      bidsBackHandler: () => {
        if (page.auctions.get(code) !== auction) return;  // a newer auction took the slot
        auction.outcome = pickWinner(pb.getHighestCpmBids(code), auction.requests);
        decide(win, config, adUnit, hooks, auction.outcome);
      },
    });
  }, () => {
    // Without Prebid.js no bid can come: the slot shows what it shows
    // without one.
    if (page.auctions.get(code) === auction) decide(win, config, adUnit, hooks, pickWinner([], {}));
  });
  return auction;
}

export function collectedBid(win, suffix) {
  const auction = pageState(win).auctions.get(adUnitCode(suffix));
  const pb = win[PREBID_GLOBAL];
  if (!auction || !pb || typeof pb.getHighestCpmBids !== 'function') return null;
  const { best, request, cpm } = pickWinner(pb.getHighestCpmBids(auction.code), auction.requests);
  return cpm > 0 ? { bid: best, request } : null;
}

export function recordWin(win, request) {
  store(win, 'bid_AuctionId_' + request.bidId, null);
  store(win, 'bid_adid_' + request.bidId, null);
  ping(win, request.Adwon_URL);
}

export function recordImpression(win, request, bid) {
  ping(win, request.AdImpression_URL + '&won_price=' + encodeURIComponent(bid.cpm));
}
