// A direct banner slot. The server has written the banner's markup (the
// creative, its anchor or click box, the impression pixel and the
// impression trackers); here the slot watches its viewability and counts
// its clicks:
// - viewable: once the share of the slot in view reaches the threshold, the
//   viewable trackers are inserted and the viewable address is fetched,
//   once, and only for the answer whose request id the slot still holds;
// - click: the click trackers are inserted into the slot's track element
//   and, where the click does not itself go through this server (a click
//   box, a click inside the HTML5 frame), the click address is fetched.
import { readConfig } from './config.js';
import { insertMarkup } from './insert.js';

const shape = {
  suffix: '',            // the slot token: every element id of the banner ends in it
  requestId: '',
  viewableUrl: '',       // this server's viewable address
  clickUrl: '',          // this server's click address, fetched where the click is not a link to it
  viewability: '',       // the viewability script's address
  percent: 75,           // the share in view that counts as viewable
  viewableTrackers: '',  // the catalogue's markup, inserted when viewable
  clickTrackers: '',     // the catalogue's markup, inserted on a click
  clicks: '',            // "anchor" (image), "box" (tag, link, RTB), "frame" (HTML5)
  clickBox: '',          // the click box's id, when not "checkclktr_" + suffix
  impressionUrl: '',     // fetched at once, where no pixel of ours counts the impression
  winningAdType: '',     // a multi-format win: logged with the winning response
  winningResponse: '',
};

export function readBanner(raw) {
  return readConfig(raw, shape);
}

export function send(win, url) {
  const request = new win.XMLHttpRequest();
  request.open('GET', url, true);
  request.send();
}

// The request id a viewable address carries: a later answer in the same
// slot (a refresh) replaces the stored id, so an old measurement cannot
// count for it.
export function viewableRequestId(win, url) {
  try {
    return new URL(url, win.location.href).searchParams.get('req_id');
  } catch {
    return null;
  }
}

const loading = new WeakMap();

// Loads the viewability script once per page and resolves with its class.
export function viewabilityClass(win, source) {
  if (win.OpenAdViewability) return Promise.resolve(win.OpenAdViewability);
  let pending = loading.get(win);
  if (!pending) {
    pending = new Promise((resolve, reject) => {
      const script = win.document.createElement('script');
      script.src = source;
      script.onload = () => resolve(win.OpenAdViewability);
      script.onerror = () => reject(new Error('viewability script failed to load: ' + source));
      win.document.head.appendChild(script);
    });
    loading.set(win, pending);
  }
  return pending;
}

// `report` fetches the viewable address (the Prebid pages count with their
// own tracking call).
export function watchViewability(win, config, Viewability, report = send) {
  const t = config.suffix;
  const key = 'reqIDAuto' + t;
  win.localStorage.setItem(key, config.requestId);
  const element = win.document.getElementById('test-ad' + t);
  let seen = false;
  new Viewability().checkViewability(element, (check) => {
    if (seen || check.percentViewable < config.percent) return;
    if (viewableRequestId(win, config.viewableUrl) !== win.localStorage.getItem(key)) return;
    seen = true;
    if (config.viewableTrackers) insertInto(win, 'viewble_' + t, config.viewableTrackers);
    report(win, config.viewableUrl);
    win.localStorage.removeItem(key);
  });
}

function insertInto(win, id, html) {
  const target = win.document.getElementById(id);
  if (target) insertMarkup(target, html);
}

export function clickTracked(win, config) {
  if (config.clickTrackers) insertInto(win, 'track_' + config.suffix, config.clickTrackers);
}

function onClick(win, id, handler) {
  const element = win.document.getElementById(id);
  if (element) element.addEventListener('click', handler);
}

// A click inside a cross-origin frame never reaches the page: the page sees
// its window lose focus to the frame instead.
function watchFrameClicks(win, config) {
  const t = config.suffix;
  win.addEventListener('blur', () => {
    win.setTimeout(() => {
      const focused = win.document.activeElement;
      if (!focused || (focused.id !== 'rv-h5-' + t && focused.id !== 'banner' + t)) return;
      clickTracked(win, config);
      send(win, config.clickUrl);
      win.focus();
    }, 0);
  });
}

export function banner(win, slot) {
  const config = readBanner(slot.config);
  const t = config.suffix;
  if (config.clicks === 'anchor') {
    onClick(win, 'checkclimg_' + t, () => clickTracked(win, config));
  } else if (config.clicks === 'box') {
    onClick(win, config.clickBox || 'checkclktr_' + t, () => {
      clickTracked(win, config);
      send(win, config.clickUrl);
    });
  } else if (config.clicks === 'frame') {
    watchFrameClicks(win, config);
  }
  if (config.impressionUrl) send(win, config.impressionUrl);
  if (config.winningAdType) {
    console.log('Winning Ad Type : ' + config.winningAdType);
    console.log('Winning Response :' + config.winningResponse);
  }
  if (!config.viewability) return;
  viewabilityClass(win, config.viewability)
    .then((Viewability) => watchViewability(win, config, Viewability))
    .catch((error) => console.error('Tovira: the banner slot failed:', error));
}
