import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readBanner, viewableRequestId, watchViewability, banner } from '../banner.js';
import { fakePage, runTimers } from './fake_page.js';

function withRequests(page) {
  page.sent = [];
  page.XMLHttpRequest = class {
    open(method, url) {
      this.line = method + ' ' + url;
    }
    send() {
      page.sent.push(this.line);
    }
  };
  return page;
}

// A viewability measurer that reports the given shares in turn.
function measurer(shares, seen) {
  return class {
    checkViewability(element, callback) {
      seen.push(element && element.id);
      shares.forEach((percentViewable) => callback({ percentViewable }));
    }
  };
}

const base = {
  suffix: 'tok01', requestId: 'r-1', viewableUrl: 'https://s.example/Viewable_Imp?req_id=r-1&adsource_id=9',
  clickUrl: 'https://s.example/Click?requestid=r-1', percent: 75,
};

test('a banner configuration reads its fields and defaults the rest', () => {
  const config = readBanner({ ...base, percent: '30', clicks: 'box', extra: 1 });
  assert.equal(config.percent, 75);
  assert.equal(config.clicks, 'box');
  assert.equal(config.viewableTrackers, '');
  assert.equal('extra' in config, false);
});

test('the viewable address is fetched once, at the threshold, for the answer the slot holds', () => {
  const cases = [
    { shares: [10, 74, 75, 100], stored: null, sent: 1 },
    { shares: [10, 74], stored: null, sent: 0 },
    // a later answer in the slot stored its own request id
    { shares: [100], stored: 'r-2', sent: 0 },
  ];
  for (const c of cases) {
    const page = withRequests(fakePage());
    const seen = [];
    class Stale {
      checkViewability(element, callback) {
        if (c.stored) page.localStorage.setItem('reqIDAuto' + base.suffix, c.stored);
        return new (measurer(c.shares, seen))().checkViewability(element, callback);
      }
    }
    watchViewability(page, readBanner(base), Stale);
    assert.deepEqual(seen, ['test-adtok01']);
    assert.deepEqual(page.sent, c.sent ? ['GET ' + base.viewableUrl] : [], JSON.stringify(c));
    assert.equal(page.localStorage.getItem('reqIDAuto' + base.suffix), c.sent ? null : (c.stored ?? 'r-1'));
  }
  assert.equal(viewableRequestId(fakePage(), 'Viewable_Imp?req_id=a+b'), 'a b');
});

test('clicks: a box sends the click, an anchor only tracks, the frame counts on blur into it', () => {
  for (const clicks of ['box', 'anchor', 'frame']) {
    const page = withRequests(fakePage());
    const listeners = {};
    page.addEventListener = (name, f) => (listeners[name] = f);
    page.focus = () => (page.refocused = true);
    for (const id of ['checkclktr_tok01', 'checkclimg_tok01']) {
      page.document.getElementById(id).addEventListener = (name, f) => (listeners[id] = f);
    }
    banner(page, { config: { ...base, clicks } });
    if (clicks === 'box') listeners.checkclktr_tok01();
    if (clicks === 'anchor') listeners.checkclimg_tok01();
    if (clicks === 'frame') {
      page.document.activeElement = { id: 'other' };
      listeners.blur();
      runTimers(page);
      assert.deepEqual(page.sent, []);
      page.document.activeElement = { id: 'rv-h5-tok01' };
      listeners.blur();
      runTimers(page);
      assert.equal(page.refocused, true);
    }
    assert.deepEqual(page.sent, clicks === 'anchor' ? [] : ['GET ' + base.clickUrl], clicks);
  }
});

test('an RTB banner sends its impression at once and counts clicks on the bid box', () => {
  const page = withRequests(fakePage());
  let clicked;
  page.document.getElementById('ad_tok01').addEventListener = (name, f) => (clicked = f);
  page.document.getElementById('checkclktr_tok01').addEventListener = () => assert.fail('default box used');
  const impressionUrl = 'https://s.example/Impression?req_id=r-1';
  banner(page, { config: { ...base, clicks: 'box', clickBox: 'ad_tok01', impressionUrl } });
  assert.deepEqual(page.sent, ['GET ' + impressionUrl]);
  clicked();
  assert.deepEqual(page.sent, ['GET ' + impressionUrl, 'GET ' + base.clickUrl]);
});
