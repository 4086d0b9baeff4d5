import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CONSENT_TIMEOUT_MS, withConsent } from '../consent.js';
import { passback } from '../passback.js';
import { refresh } from '../refresh.js';
import { fakePage, runTimers } from './fake_page.js';

const TC = 'CQtE_2QQtH80AAfAHCENCWEgAPAAAAAAAAYgF5wAwACgAcAXmAAAAAAA.YAAAAAAAAAAA';

// A CMP as the standard stubs answer: TCF reports "cmpuishown" first, then
// the visitor's choice.
function withCmps(page, { tcf = true, gpp = true, usp = true } = {}) {
  const removed = [];
  if (tcf) {
    page.__tcfapi = (command, version, callback, id) => {
      if (command === 'removeEventListener') return removed.push(id);
      callback({ eventStatus: 'cmpuishown', gdprApplies: true, listenerId: 3 }, true);
      return callback({ eventStatus: 'useractioncomplete', gdprApplies: true, tcString: TC, listenerId: 3 }, true);
    };
  }
  if (gpp) page.__gpp = (command, callback) => callback({ gppString: 'DBABMA~' + TC, applicableSections: [2, -1, 6] }, true);
  if (usp) page.__uspapi = (command, version, callback) => callback({ version: 1, uspString: '1YNN' }, true);
  return removed;
}

function collect(page, timeoutMs) {
  const sent = [];
  withConsent(page, (pairs) => sent.push(pairs), timeoutMs);
  return sent;
}

test('a page without a CMP sends at once, with nothing added', () => {
  const page = fakePage();
  assert.deepEqual(collect(page), [[]]);
  assert.equal(page.timers.length, 0);
});

test('the CMPs\' answers become the query values the server reads, once', () => {
  const page = fakePage();
  const removed = withCmps(page);
  const sent = collect(page);
  assert.deepEqual(sent, [[['gdpr', '1'], ['gdpr_consent', TC], ['us_privacy', '1YNN'],
                           ['gpp', 'DBABMA~' + TC], ['gpp_sid', '2,6']]]);
  assert.deepEqual(removed, [3]);
  runTimers(page);  // the time-out after every answer changes nothing
  assert.equal(sent.length, 1);
});

test('a silent, failing or throwing CMP does not hold the request past the time-out', () => {
  const page = fakePage();
  withCmps(page, { tcf: false, gpp: false });
  page.__tcfapi = () => {};  // never answers
  page.__gpp = () => { throw new Error('not ready'); };
  const sent = collect(page);
  assert.deepEqual(sent, []);
  assert.deepEqual(runTimers(page), [CONSENT_TIMEOUT_MS]);
  assert.deepEqual(sent, [[['us_privacy', '1YNN']]]);

  const failing = fakePage();
  failing.__uspapi = (command, version, callback) => callback(null, false);
  failing.__tcfapi = (command, version, callback) => callback({ gdprApplies: false, eventStatus: 'tcloaded' }, true);
  assert.deepEqual(collect(failing), [[['gdpr', '0']]]);
});

test('retries and refreshes carry the page\'s consent', () => {
  const page = fakePage('https://pub.example/a');
  withCmps(page, { gpp: false });
  passback(page, { kind: 'passback', token: '42',
                   config: { suffix: '42', tag: 'tag-1', holder: 'h', retries: 1, base: 'https://ads.example/' } });
  runTimers(page);
  assert.ok(page.fetched[0].endsWith(`&DFP_Delivery=false&gdpr=1&gdpr_consent=${TC}&us_privacy=1YNN`),
            page.fetched[0]);

  const banner = fakePage();
  withCmps(banner, { tcf: false });
  refresh(banner, { token: '7', config: { suffix: '7', tag: 'T', loc: 'https://n.example', base: 'https://ads.example/',
                                          periodMs: 1000, maxImpressions: 2 } });
  banner.intervals[0].f();
  assert.ok(banner.fetched[0].endsWith(`&rand=7&us_privacy=1YNN&gpp=DBABMA~${TC}&gpp_sid=2%2C6`),
            banner.fetched[0]);
});
