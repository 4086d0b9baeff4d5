// Loads the ad's VAST document, follows its wrappers and picks the media file.
//
// Every fetch has its own time-out and the whole chain one deadline, so a slow
// wrapper host cannot hold the ad slot. A document is fetched at most once per
// load: a wrapper that leads back to an address already seen is answered from
// memory, so a loop costs no further requests and ends at the wrapper limit
// (302) like any over-long chain.
import { VASTClient, VASTTracker } from '@dailymotion/vast-client';

// At most five wrappers before the inline document.
const WRAPPER_LIMIT = 6;

export class VastError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

function fetchWithin(url, budget, withCredentials) {
  const left = Math.min(budget.fetchMs, budget.deadline - Date.now());
  if (left <= 0) return Promise.resolve({ error: new Error(`VAST deadline passed before ${url}`) });
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), left);
  return fetch(url, { signal: controller.signal, credentials: withCredentials ? 'include' : 'omit' })
    .then(async (response) => {
      if (!response.ok) {
        return { error: new Error(`VAST fetch answered ${response.status}`), statusCode: response.status };
      }
      return { text: await response.text(), statusCode: response.status };
    })
    .catch((e) => {
      const why = controller.signal.aborted ? `VAST fetch timed out after ${left} ms` : String(e);
      return { error: new Error(why) };
    })
    .finally(() => clearTimeout(timer));
}

// The browser answers malformed XML with a document holding a parsererror
// element instead of failing.
function parseXml(text) {
  const doc = new DOMParser().parseFromString(text, 'text/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) throw new VastError(100, 'malformed VAST XML');
  return doc;
}

function urlHandler(budget) {
  return {
    async get(url, options) {
      let text = budget.documents.get(url);
      if (text === undefined) {
        const answer = await fetchWithin(url, budget, options.withCredentials);
        if (answer.error) return answer;
        text = answer.text;
        budget.documents.set(url, text);
      } else {
        budget.loop = true;
      }
      try {
        return { xml: parseXml(text), details: { byteLength: text.length, statusCode: 200, rawXml: text } };
      } catch (e) {
        return { error: e };
      }
    },
  };
}

// The parser pings the Error URIs of a failed chain itself; a loop would list
// the same URI once per pass, and the code is what the page hears about.
function watchErrors(client, seen) {
  const parser = client.getParser();
  const track = parser.trackVastError.bind(parser);
  parser.trackVastError = (templates, code, ...data) => {
    seen.code = Number(code && code.ERRORCODE) || 900;
    track([...new Set(templates)], code, ...data);
  };
}

function rootDocument(source, budget) {
  if (typeof source.xml === 'string') return Promise.resolve(parseXml(source.xml));
  return fetchWithin(source.url, budget, false).then((answer) => {
    if (answer.error) throw new VastError(301, answer.error.message);
    budget.documents.set(source.url, answer.text);
    return parseXml(answer.text);
  });
}

function linearCreative(ad) {
  return (ad.creatives || []).find((c) => c.type === 'linear' && (c.mediaFiles || []).length > 0);
}

// The first file the browser can play, preferring those that fit the player.
export function chooseMediaFile(mediaFiles, width, canPlay) {
  const playable = mediaFiles.filter((m) => m.fileURL && (!m.deliveryType || m.deliveryType === 'progressive')
    && m.apiFramework !== 'VPAID' && canPlay(m.mimeType || 'video/mp4'));
  return playable.find((m) => !m.width || m.width <= width * 1.5)
    || playable.slice().sort((a, b) => (a.width || 0) - (b.width || 0))[0] || null;
}

// source: { url } or { xml }; resolves { client, ad, creative, mediaFile, tracker }
// or rejects with a VastError whose Error URIs have been fired.
export async function loadVast(source, { fetchMs, deadlineMs, width, canPlay }) {
  const budget = { fetchMs, deadline: Date.now() + deadlineMs, documents: new Map(), loop: false };
  const client = new VASTClient();
  const errors = { code: 0 };
  watchErrors(client, errors);
  const root = await rootDocument(source, budget);
  let response;
  try {
    response = await client.parseVAST(root, {
      url: source.url || null, previousUrl: source.url || null, resolveAll: false,
      wrapperLimit: WRAPPER_LIMIT, timeout: fetchMs, urlHandler: urlHandler(budget),
    });
  } catch (e) {
    throw new VastError(/version/i.test(e.message) ? 102 : 100, e.message);
  }
  const ad = response.ads.find(linearCreative);
  if (!ad) {
    const why = budget.loop ? 'wrapper loop' : 'no playable ad in the VAST answer';
    throw new VastError(errors.code || 303, why);
  }
  const creative = linearCreative(ad);
  const tracker = new VASTTracker(client, ad, creative);
  const mediaFile = chooseMediaFile(creative.mediaFiles, width, canPlay);
  if (!mediaFile) {
    tracker.error({ ERRORCODE: 403 });
    throw new VastError(403, 'no supported media file');
  }
  return { ad, creative, mediaFile, tracker };
}
