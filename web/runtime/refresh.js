// A banner slot that refreshes itself: every period, while the slot's count
// lasts (the one retry counter, "TEMPTAG_" + tag id + suffix), it asks the
// server for a new ad with the same suffix and shows it in place of the old
// one: in an iframe of the banner's size (the async tag) or inserted into
// the page with its scripts run (the video tag's banners).
import { readConfig } from './config.js';
import { withConsent } from './consent.js';
import { insertMarkup } from './insert.js';
import { retryCounter } from './retry.js';
import { queryUrl } from './url.js';

const shape = {
  suffix: '',
  tag: '',
  loc: '',        // the page's origin as the server saw it
  base: '',       // this server's public address, ending in "/"
  periodMs: 0,
  maxImpressions: 0,
  display: 'iframe',  // or "inline"
  width: 0,
  height: 0,
  adType: '',             // what the first answer was: "Direct", "RTB", ...
  finalAdsourceType: '',
};

export function readRefresh(raw) {
  return readConfig(raw, shape);
}

// `consent`: the page CMP's [name, value] pairs (consent.js).
export function refreshUrl(config, consent = []) {
  return queryUrl(config.base, 'AdAsync', [
    ['tagid', config.tag], ['loc', config.loc], ['auto', 'yes'], ['trackingloc', config.base],
    ['rand', config.suffix], ...consent,
  ]);
}

export function refresh(win, slot, previous) {
  const config = readRefresh(slot.config);
  if (config.periodMs <= 0) return;
  // The same slot set up again keeps one timer, not two.
  if (previous && previous.interval) win.clearInterval(previous.interval);
  const counter = retryCounter(win.localStorage, config.tag, config.suffix, config.maxImpressions);
  counter.start();
  slot.interval = win.setInterval(() => {
    const track = win.document.getElementById('track_' + config.suffix);
    if (track) track.innerHTML = '';
    if (counter.take()) {
      requestAd(win, config);
    } else {
      win.localStorage.removeItem('autoenabled');
      win.clearInterval(slot.interval);
    }
  }, config.periodMs);
}

function showInFrame(doc, holder, config, html) {
  const frame = doc.createElement('iframe');
  frame.id = 'Autoref_' + config.suffix;
  frame.width = String(config.width);
  frame.height = String(config.height);
  frame.frameBorder = '0';
  frame.scrolling = 'no';
  frame.marginWidth = '0';
  frame.marginHeight = '0';
  frame.setAttribute('allowtransparency', 'true');
  Object.assign(frame.style, { border: '0', margin: '0', background: 'transparent' });
  frame.srcdoc = '<html>' + html + '</html>';
  holder.appendChild(frame);
}

function requestAd(win, config) {
  const doc = win.document;
  const { suffix } = config;
  const old = doc.getElementById('viewImp_' + suffix);
  if (old && old.parentNode) old.parentNode.removeChild(old);
  const box = doc.getElementById('test-ad' + suffix);
  if (box) box.innerHTML = '';
  if (config.display === 'inline') {
    const own = doc.getElementById('autoref-ad' + suffix);
    if (own) own.innerHTML = '';
  }
  win.localStorage.setItem('autoenabled', 'yes');
  const holder = doc.createElement('div');
  holder.id = 'viewImp_' + suffix;
  if (box) box.appendChild(holder);
  withConsent(win, (consent) => win.fetch(refreshUrl(config, consent))
    .then((response) => response.text())
    .then((html) => {
      if (config.display === 'inline') return insertMarkup(holder, html);
      showInFrame(doc, holder, config, html);
      return 0;
    })
    .catch((error) => console.log('Fetch error:', error)));
}
