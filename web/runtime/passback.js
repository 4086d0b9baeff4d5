// A slot that shows the publisher's own passback. The server has put the
// passback markup into the slot's container already; here the slot asks the
// server again for an ad after a pause, as many times as the template's
// retry count allows, and refreshes the publisher's GPT slot when the
// passback is one.
import { readConfig } from './config.js';
import { withConsent } from './consent.js';
import { refreshDfp, listenForDfp, dfpDeliveryKey } from './gpt.js';
import { insertMarkup } from './insert.js';
import { retryCounter } from './retry.js';
import { queryUrl } from './url.js';

export const RETRY_DELAY_MS = 5000;

const shape = {
  suffix: '',    // the slot token: element ids and the retry count carry it
  tag: '',       // the tag id
  holder: '',    // the element that receives a new answer
  retries: 0,    // how many times to ask again; none when 0
  base: '',      // this server's public address, ending in "/"
  dfpDiv: '',    // the element of the publisher's GPT slot, if any
  gpt: { slot: '', div: '' },  // present when the passback is the GPT slot
};

export function readPassback(raw) {
  return readConfig(raw, shape);
}

// The address of a retry: the same tag and suffix, flagged as a retry, and
// whether GPT filled the slot meanwhile; `consent`: the page CMP's
// [name, value] pairs (consent.js).
export function retryUrl(config, page, stored, dfpDelivered, consent = []) {
  return queryUrl(config.base, 'AdAsync', [
    ['tagid', config.tag], ['loc', page], ['auto', 'yes'], ['trackingloc', page],
    ['Is_Libload', 'no'], ['Is_vastretry', 'yes'], ['rand', stored],
    ['DFP_Delivery', dfpDelivered ? 'true' : 'false'], ...consent,
  ]);
}

export function passback(win, slot) {
  const config = readPassback(slot.config);
  if (config.gpt) refreshDfp(win, config.gpt, config.suffix);
  if (config.retries <= 0) return;
  const counter = retryCounter(win.localStorage, config.tag, config.suffix, config.retries);
  slot.timer = win.setTimeout(() => askAgain(win, config, counter), RETRY_DELAY_MS);
}

function askAgain(win, config, counter) {
  counter.start();
  const stored = counter.stored();
  if (!counter.take()) return;
  const doc = win.document;
  const holder = doc.getElementById(config.holder);
  if (holder) holder.innerHTML = '';
  listenForDfp(win, config.dfpDiv, config.suffix);
  const delivered = win.localStorage.getItem(dfpDeliveryKey(config.suffix)) !== null;
  withConsent(win, (consent) => win.fetch(retryUrl(config, win.location.href, stored, delivered, consent))
    .then((response) => response.text())
    .then((html) => {
      const target = doc.getElementById(config.holder);
      if (target) return insertMarkup(target, html);
      return 0;
    })
    .catch((error) => console.log('Fetch error:', error)));
}
