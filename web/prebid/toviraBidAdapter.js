// Prebid.js bid adapter of the Tovira ad server: one "/Adapter" request per
// bid request, answered by one OpenRTB-style bid in US dollars whose markup is
// banner HTML or a VAST document.
//
// Written as a standard Prebid.js module: a publisher can copy it into the
// `modules/` folder of their own Prebid.js checkout and build it there
// (`gulp build --modules=toviraBidAdapter`); scripts/build_web.sh bundles it
// into Tovira.js.
import { registerBidder } from '../src/adapters/bidderFactory.js';
import { BANNER, VIDEO } from '../src/mediaTypes.js';
import { isArray, isPlainObject, isStr, logWarn, replaceAuctionPrice, triggerPixel } from '../src/utils.js';

export const BIDDER_CODE = 'tovira';
const TTL_SECONDS = 300;
const TAG_ID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const VIDEO_KEYS = ['mimes', 'protocols', 'minduration', 'maxduration', 'startdelay', 'placement', 'plcmt',
  'linearity', 'skip', 'playbackmethod', 'api'];

// The ad server's base address, with a trailing slash; "Adapter" is appended.
function serverBase(params) {
  if (!isStr(params.server) || !/^https?:\/\/[^\s?#]+$/.test(params.server)) return null;
  return params.server.endsWith('/') ? params.server : params.server + '/';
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
    if (!serverBase(params)) {
      logWarn(`${BIDDER_CODE}: params.server must be the ad server's http(s) address`);
      return false;
    }
    return Boolean(bid.mediaTypes?.[BANNER] || bid.mediaTypes?.[VIDEO]);
  },

  buildRequests(validBidRequests, bidderRequest) {
    const loc = pageAddress(bidderRequest);
    const scrSize = screenSize();
    return validBidRequests.map((bid) => ({
      method: 'GET',
      url: serverBase(bid.params) + 'Adapter',
      data: {
        id: bid.bidId,
        imp: JSON.stringify([impression(bid)]),
        loc,
        tag_id: bid.params.tag_id,
        scrSize,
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
