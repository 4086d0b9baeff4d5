// Event reporting: the platform's own event address, the ad unit's and ad
// source's trackers (pixel, script or frame markup), and the 5-second view.
import { urls } from './values.js';

// Names the event address receives with "&event="; impressions and clicks
// have addresses of their own in the page markup.
const PLATFORM_EVENTS = new Set(['start', 'firstQuartile', 'midpoint', 'thirdQuartile', 'complete',
  'pause', 'resume', 'mute', 'unmute', 'skip', 'close']);

export function pixel(url) {
  const img = new Image();
  img.src = url;
}

function isMarkup(source) {
  return source.trimStart().startsWith('<');
}

// Script markup only runs when its script elements are created anew.
export function runMarkup(host, markup) {
  const holder = document.createElement('div');
  holder.innerHTML = markup;
  for (const old of holder.querySelectorAll('script')) {
    const script = document.createElement('script');
    for (const attr of old.attributes) script.setAttribute(attr.name, attr.value);
    script.text = old.text;
    old.replaceWith(script);
  }
  host.appendChild(holder);
  return holder;
}

export class Beacons {
  constructor(ads, host) {
    this.defaultUrls = urls(ads.defaultEventUrl);
    this.eventUrls = ads.eventUrls && typeof ads.eventUrls === 'object' ? ads.eventUrls : {};
    this.host = host;
  }

  // `name` is the player event name of the trackers (impression, click, ...).
  report(name) {
    if (PLATFORM_EVENTS.has(name)) {
      for (const url of this.defaultUrls) pixel(`${url}&event=${name}`);
    }
    for (const url of urls(this.eventUrls[`_3rd_img_${name}`])) pixel(url);
    for (const source of urls(this.eventUrls[`_3rd_js_${name}`])) {
      if (isMarkup(source)) {
        runMarkup(this.host, source);
      } else {
        const script = document.createElement('script');
        script.src = source;
        this.host.appendChild(script);
      }
    }
    for (const source of urls(this.eventUrls[`_3rd_iframe_${name}`])) {
      if (isMarkup(source)) {
        runMarkup(this.host, source);
      } else {
        const frame = document.createElement('iframe');
        frame.src = source;
        frame.width = frame.height = '1';
        frame.style.display = 'none';
        this.host.appendChild(frame);
      }
    }
  }

  viewable() {
    for (const url of urls(this.eventUrls.viewable)) pixel(url);
    this.report('viewableImpression');
  }
}
