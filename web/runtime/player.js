// The platform's web player on a page: its bundle fetched once, when a slot
// first needs it; the one table that turns a video template's settings into
// the player's options, with the one playback rule; and the tracker entries
// of an answer read back into the player's event addresses.
import { readConfig } from './config.js';

// The video template's settings as the server writes them.
const templateShape = {
  zIndex: 0,
  autoPlay: false,
  inIframe: false,
  maxWidth: 0,
  minHeight: 0,
  vastRetry: 0,
  Passback: { url: '', linkOrTag: '', destination_url: '', dfp: { dfp: false, slot_id: '', div_id: '' } },
  LogoVideo: { logoLink: '', LogoVideo: false, logoClickthrough: '', logoWidth: 0, logoHeight: 0 },
  playerMode: {
    inView: 0, location: '', floatType: '', playerMode: '', playOnview: false, playModeView: 0,
    sideviewWidth: '', sideviewHeight: '', leftMargin: 0, rightMargin: 0, bottomMargin: 0,
    remainderWidth: 0, remainderHeight: 0,
  },
  skip: { skip: false, skip_text: '', skip_time: 0 },
  playerInterface: { closeButton: false, replayButton: false },
  mobileView: { responsiveSize: false, responsiveRemSize: false },
  reminderZindex: { reminderZindex: false, zindexId: '', zindexValue: '' },
};

// Every nested part present, so the rules below read plain values.
export function readTemplate(raw) {
  const ts = readConfig(raw, templateShape);
  for (const [name, shape] of Object.entries(templateShape)) {
    if (shape !== null && typeof shape === 'object' && !Array.isArray(shape) && !ts[name]) {
      ts[name] = readConfig({}, shape);
    }
  }
  if (!ts.Passback.dfp) ts.Passback.dfp = readConfig({}, templateShape.Passback.dfp);
  return ts;
}

// How the ad starts. The floating modes ("2" returns to the page, "3" stays
// afloat) override the base rule; the first match wins.
export function playbackMethod(ts) {
  const mode = ts.playerMode;
  const auto = ts.autoPlay;
  const base = mode.playOnview ? 'autoplay' : auto ? 'autoplay_muted' : 'mouseover';
  if (mode.playerMode !== '2' && mode.playerMode !== '3') return base;
  const impression = mode.floatType === 'impression';
  const bottom = mode.floatType === 'bottom';
  const stays = mode.playerMode === '3';
  if (impression && auto) return 'autoplay';
  if ((bottom || stays) && auto) return 'autoplay_muted';
  if ((impression || stays) && !auto) return 'mouseover';
  if (bottom && !auto) return 'mouseover2';
  return base;
}

// The share of the box on screen before the ad starts.
export function threshold(ts) {
  return ts.playerMode.inView || ts.playerMode.playModeView || 0;
}

// The tracker entries of an answer ("_3rd_<kind>_<event>: [...],", the
// server's literals escape "]" so that the entries split at "],") as the
// player's event addresses; an entry that does not read is left out.
export function trackerUrls(entries) {
  const out = {};
  for (const entry of String(entries || '').split('],')) {
    const at = entry.indexOf(': ');
    if (at < 0) continue;
    const name = entry.slice(0, at).trim();
    if (!/^_3rd_(img|js|iframe)_[A-Za-z]+$/.test(name)) continue;
    try {
      const list = JSON.parse(entry.slice(at + 2) + ']');
      if (Array.isArray(list)) out[name] = list.map(String);
    } catch {
      // a damaged entry: the other trackers still count
    }
  }
  return out;
}

// An address the logo may show or link to: http(s) only.
function webUrl(text) {
  return /^https?:\/\//i.test(text) ? text : '';
}

// The passback the player shows when the ad fails: the server sends it
// percent-encoded (a text that does not decode is shown as it stands).
export function passbackMarkup(text) {
  let out = String(text || '');
  try {
    out = decodeURIComponent(out);
  } catch {
    // not encoded: shown as it stands
  }
  return out.replace(/\n/g, '');
}

function sideSize(text, remainder, fallback) {
  if (text) return text;
  if (remainder) return String(remainder);
  return fallback;
}

// The player's options for one ad. `look` holds what the slot decides:
//   playerId, videoSource, context, replay, ads (the ad's own part),
//   nonViewable (default true), zIndex (default the template's),
//   bare: the outstream page's player (no passback, reminder or responsive
//   options, a 200 by 140 floating player when the template names no size).
export function playerOptions(ts, look) {
  const mode = ts.playerMode;
  const logo = ts.LogoVideo;
  const bare = !!look.bare;
  const floating = mode.playerMode === '2' || mode.playerMode === '3';
  const options = {
    playerId: look.playerId,
    sources: [{ src: look.videoSource || '', type: 'video/mp4' }],
    logo: {
      image: webUrl(logo.logoLink), url: webUrl(logo.logoClickthrough), position: 'top-left',
      enabled: logo.LogoVideo, width: String(logo.logoWidth), height: String(logo.logoHeight),
      offsetH: 0, offsetV: 0, opacity: 1,
    },
    threshold: threshold(ts),
    context: look.context || '',
    nonViewableBehavior: look.nonViewable !== false,
    sideStream: {
      enabled: floating, returnToPage: mode.playerMode === '2',
      position: 'bottom-' + (mode.location || 'left'),
      width: sideSize(mode.sideviewWidth, bare ? 0 : mode.remainderWidth, bare ? '200' : ''),
      height: sideSize(mode.sideviewHeight, bare ? 0 : mode.remainderHeight, bare ? '140' : ''),
      offsetL: String(mode.leftMargin), offsetR: String(mode.rightMargin), offsetB: String(mode.bottomMargin),
    },
    width: ts.maxWidth || 300,
    height: ts.minHeight || 300,
    Ui: {
      enabled: true, closeButton: ts.playerInterface.closeButton, replayButton: !!look.replay,
      playBigButton: false, allowFullscreen: false,
    },
    playbackMethod: playbackMethod(ts),
    inIframe: ts.inIframe,
    isIbh: false,
    ads: Object.assign({
      showSkipButton: ts.skip.skip, skipOffSet: ts.skip.skip_time, skipButtonText: ts.skip.skip_text,
      skipButtonLocation: 'bottom-right', skipText: 'Skip %%TIME%% ..',
      style: { zIndex: look.zIndex ?? ts.zIndex }, viewableEventTime: 5,
    }, look.ads || {}),
  };
  if (!bare) {
    Object.assign(options, {
      useReminderZindex: ts.reminderZindex.reminderZindex,
      reminderIdClass: ts.reminderZindex.zindexId,
      reminderZindex: ts.reminderZindex.zindexValue,
      responsiveSize: ts.mobileView.responsiveSize,
      responsiveReminderSize: ts.mobileView.responsiveRemSize,
      usePassback: look.usePassback ?? !!ts.Passback.linkOrTag,
      passBackScript: [passbackMarkup(ts.Passback.url)],
    });
  }
  return options;
}

const loading = new WeakMap();

// The player's bundle and style from `base` (the player's folder), added to
// the page once; resolves with the page's loader `toVira`.
export function loadPlayer(win, base) {
  if (win.toVira && typeof win.toVira.load === 'function') return Promise.resolve(win.toVira);
  let pending = loading.get(win);
  if (!pending) {
    const doc = win.document;
    pending = new Promise((resolve, reject) => {
      const style = doc.createElement('link');
      style.rel = 'stylesheet';
      style.href = base + '/tovira-player.css';
      doc.head.appendChild(style);
      const script = doc.createElement('script');
      script.src = base + '/tovira-player.js';
      script.onload = () => (win.toVira ? resolve(win.toVira) : reject(new Error('the player did not load')));
      script.onerror = () => reject(new Error('the player failed to load: ' + script.src));
      doc.head.appendChild(script);
    });
    pending.catch(() => loading.delete(win));
    loading.set(win, pending);
  }
  return pending;
}
