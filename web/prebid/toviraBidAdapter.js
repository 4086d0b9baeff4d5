// Prebid.js bid adapter of the Tovira ad server: one "/Adapter" request per
// bid request, answered by one OpenRTB-style bid in US dollars whose markup is
// banner HTML or a VAST document.
//
// Written as a standard Prebid.js module: a publisher can copy it into the
// `modules/` folder of their own Prebid.js checkout and build it there
// (`gulp build --modules=toviraBidAdapter`); scripts/build_web.sh bundles it
// into Tovira.js.
import { registerBidder } from '../src/adapters/bidderFactory.js';
import { config } from '../src/config.js';
import { BANNER, VIDEO } from '../src/mediaTypes.js';
import { isArray, isPlainObject, isStr, logWarn, replaceAuctionPrice, triggerPixel } from '../src/utils.js';

export const BIDDER_CODE = 'tovira';
const TTL_SECONDS = 300;
const TAG_ID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const VIDEO_KEYS = ['mimes', 'protocols', 'minduration', 'maxduration', 'startdelay', 'placement', 'plcmt',
  'linearity', 'skip', 'playbackmethod', 'api'];

// An ad server's base address in one spelling ("https://host[:port]/path/"),
// or null when it is not a plain HTTPS address: the bid request carries the
// visitor's consent and the page address, and is never sent in the clear.
export function httpsBase(address) {
  if (!isStr(address)) return null;
  let url;
  try {
    url = new URL(address);
  } catch (e) {
    return null;
  }
  if (url.protocol !== 'https:' || url.username || url.password || url.search || url.hash) return null;
  if (address.includes('?') || address.includes('#')) return null;
  const path = url.pathname.endsWith('/') ? url.pathname : url.pathname + '/';
  return url.origin + path;
}

// The ad servers the page allows: Prebid.js configuration `tovira.servers`
// (pbjs.setConfig({ tovira: { servers: ['https://ads.example/'] } }), or for
// this bidder alone with setBidderConfig). Null when the page names none.
function allowedServers() {
  const list = config.getConfig(`${BIDDER_CODE}.servers`);
  if (list === undefined) return null;
  return (isArray(list) ? list : [list]).map(httpsBase).filter(Boolean);
}

// The "/Adapter" base address for a bid's parameters, or null when the bid
// may not be sent. With an allow-list, `params.server` must be on it (and
// may be left out: the first listed server is asked); without one, the
// bid's own HTTPS server is asked.
export function endpointOf(params) {
  const given = params.server === undefined ? undefined : httpsBase(params.server);
  if (given === null) return null;
  const allowed = allowedServers();
  if (!allowed) return given ?? null;
  if (given === undefined) return allowed[0] ?? null;
  return allowed.includes(given) ? given : null;
}

// The visitor's privacy signals as "/Adapter" query keys: "gdpr" (0 or 1)
// and "gdpr_consent", "us_privacy", "gpp" and "gpp_sid" (the applicable
// section ids, comma-separated) and "coppa" (1 for child-directed pages).
// A signal the page does not have is left out.
export function consentQuery({ gdprConsent, uspConsent, gppConsent } = {}, coppa = false) {
  const query = {};
  if (isPlainObject(gdprConsent)) {
    if (typeof gdprConsent.gdprApplies === 'boolean') query.gdpr = gdprConsent.gdprApplies ? 1 : 0;
    if (isStr(gdprConsent.consentString) && gdprConsent.consentString) {
      query.gdpr_consent = gdprConsent.consentString;
    }
  }
  if (isStr(uspConsent) && uspConsent) query.us_privacy = uspConsent;
  if (isPlainObject(gppConsent)) {
    if (isStr(gppConsent.gppString) && gppConsent.gppString) query.gpp = gppConsent.gppString;
    const sections = isArray(gppConsent.applicableSections)
      ? gppConsent.applicableSections.filter((id) => Number.isInteger(id) && id >= 0) : [];
    if (sections.length) query.gpp_sid = sections.join(',');
  }
  if (coppa) query.coppa = 1;
  return query;
}

function isChildDirected(bidderRequest) {
  return config.getConfig('coppa') === true || bidderRequest?.ortb2?.regs?.coppa === 1;
}

// `address` with the query keys of `query` added before any fragment.
function withQuery(address, query) {
  const pairs = Object.entries(query).map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`);
  if (!pairs.length) return address;
  const hash = address.indexOf('#');
  const [base, fragment] = hash < 0 ? [address, ''] : [address.slice(0, hash), address.slice(hash)];
  const separator = !base.includes('?') ? '?' : /[?&]$/.test(base) ? '' : '&';
  return base + separator + pairs.join('&') + fragment;
}

// The image syncs the answers name ("ext.syncurls": the cookie-sync
// addresses of the ad server's exchanges), each once, with the consent
// signals added for the partner to honour. None when the page allows no
// image syncs for this bidder, when GDPR applies and there is no consent
// string to pass on, or on a child-directed page.
export function userSyncs(syncOptions, serverResponses, gdprConsent, uspConsent, gppConsent, coppa) {
  if (!syncOptions?.pixelEnabled || coppa) return [];
  if (gdprConsent?.gdprApplies === true && !(isStr(gdprConsent.consentString) && gdprConsent.consentString)) {
    return [];
  }
  const query = consentQuery({ gdprConsent, uspConsent, gppConsent });
  const seen = new Set();
  for (const response of isArray(serverResponses) ? serverResponses : []) {
    const urls = response?.body?.ext?.syncurls;
    for (const url of isArray(urls) ? urls : []) {
      if (isStr(url) && /^https?:\/\/[^\s]+$/i.test(url)) seen.add(url);
    }
  }
  return [...seen].map((url) => ({ type: 'image', url: withQuery(url, query) }));
}

function sizesOf(list) {
  return (isArray(list) ? list : [])
    .filter((s) => isArray(s) && s.length === 2 && Number.isFinite(+s[0]) && Number.isFinite(+s[1]))
    .map(([w, h]) => ({ w: +w, h: +h }));
}

// One impression object: the server reads the first one's "bidId", and
// takes it for video when it has a "video" object and no "banner".
function impression(bid) {
  const imp = { bidId: bid.bidId };
  const banner = bid.mediaTypes?.[BANNER];
  const video = bid.mediaTypes?.[VIDEO];
  if (banner) {
    imp.banner = { format: sizesOf(banner.sizes) };
  } else if (video) {
    const size = sizesOf(isArray(video.playerSize?.[0]) ? video.playerSize : [video.playerSize])[0];
    imp.video = { context: video.context, ...size };
    for (const key of VIDEO_KEYS) {
      if (video[key] !== undefined) imp.video[key] = video[key];
    }
  }
  return imp;
}

function pageAddress(bidderRequest) {
  return bidderRequest?.refererInfo?.page || bidderRequest?.refererInfo?.topmostLocation || window.location.href;
}

function screenSize() {
  try {
    return `${window.screen.width}x${window.screen.height}`;
  } catch (e) {
    return '';
  }
}

export const toviraBidder = {
  code: BIDDER_CODE,
  supportedMediaTypes: [BANNER, VIDEO],

  isBidRequestValid(bid) {
    const params = bid?.params || {};
    if (!isStr(params.tag_id) || !TAG_ID.test(params.tag_id)) {
      logWarn(`${BIDDER_CODE}: params.tag_id must be the tag's UUID`);
      return false;
    }
    if (!endpointOf(params)) {
      logWarn(`${BIDDER_CODE}: params.server must be an https:// ad server address on the ${BIDDER_CODE}.servers list`);
      return false;
    }
    return Boolean(bid.mediaTypes?.[BANNER] || bid.mediaTypes?.[VIDEO]);
  },

  buildRequests(validBidRequests, bidderRequest) {
    const loc = pageAddress(bidderRequest);
    const scrSize = screenSize();
    const consent = consentQuery(bidderRequest, isChildDirected(bidderRequest));
    return validBidRequests.map((bid) => ({
      method: 'GET',
      url: endpointOf(bid.params) + 'Adapter',
      data: {
        id: bid.bidId,
        imp: JSON.stringify([impression(bid)]),
        loc,
        tag_id: bid.params.tag_id,
        scrSize,
        ...consent,
      },
      bidRequest: bid,
    }));
  },

  interpretResponse(serverResponse, request) {
    const body = serverResponse?.body;
    // No bid is an empty body.
    if (!isPlainObject(body) || !isArray(body.seatbid)) return [];
    const requested = request.bidRequest;
    const bids = [];
    for (const seat of body.seatbid) {
      for (const answer of isArray(seat?.bid) ? seat.bid : []) {
        const bid = toPrebidBid(answer, requested, body.cur);
        if (bid) bids.push(bid);
      }
    }
    return bids;
  },

  getUserSyncs: userSyncs,

  onBidWon(bid) {
    if (isStr(bid.nurl) && bid.nurl) triggerPixel(replaceAuctionPrice(bid.nurl, bid.originalCpm || bid.cpm));
  },
};

function toPrebidBid(answer, requested, currency) {
  if (!isPlainObject(answer) || answer.impid !== requested.bidId) return null;
  const cpm = Number(answer.price);
  if (!Number.isFinite(cpm) || cpm <= 0 || !isStr(answer.adm) || !answer.adm) return null;
  const isVast = /^\s*(<\?xml[^>]*>\s*)?<VAST[\s>]/i.test(answer.adm);
  const mediaType = isVast ? VIDEO : BANNER;
  if (!requested.mediaTypes?.[mediaType]) return null;
  const bid = {
    requestId: answer.impid,
    cpm,
    currency: isStr(currency) && currency ? currency : 'USD',
    width: Number(answer.w) || 0,
    height: Number(answer.h) || 0,
    creativeId: String(answer.crid ?? answer.adid ?? ''),
    netRevenue: true,
    ttl: TTL_SECONDS,
    mediaType,
    meta: { advertiserDomains: isArray(answer.adomain) ? answer.adomain.filter(isStr) : [] },
  };
  if (isVast) {
    bid.vastXml = answer.adm;
    if (isStr(answer.nurl) && answer.nurl) bid.nurl = answer.nurl;
  } else {
    bid.ad = answer.adm;
  }
  return bid;
}

registerBidder(toviraBidder);
