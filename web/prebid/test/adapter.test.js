import { test } from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';

// The little of a page that Prebid.js's core reads when it loads.
globalThis.window = globalThis;
globalThis.location = new URL('https://pub.example/article.html');
globalThis.document = { currentScript: null, getElementsByTagName: () => [], querySelector: () => null };
register('./prebid_core.mjs', import.meta.url);

const { config } = await import('../../node_modules/prebid.js/dist/src/src/config.js');
const { registered } = await import('./registered_bidder.mjs');
const adapter = await import('../toviraBidAdapter.js');
const bidder = registered[0];

const TAG = 'c4a7e2d1-9b3f-4e6a-8d2c-1f0e9d8c7b6a';
const bannerBid = (params) => ({ bidId: 'b1', params: { tag_id: TAG, ...params },
                                 mediaTypes: { banner: { sizes: [[300, 250]] } } });

function withServers(servers, run) {
  config.setConfig({ tovira: servers === undefined ? undefined : { servers } });
  try {
    return run();
  } finally {
    config.resetConfig();
  }
}

test('the adapter registers itself as the platform bidder', () => {
  assert.equal(registered.length, 1);
  assert.equal(bidder.code, 'tovira');
  assert.deepEqual(bidder.supportedMediaTypes, ['banner', 'video']);
});

test('only HTTPS ad server addresses are accepted, in one spelling', () => {
  const cases = [
    ['https://ads.example/', 'https://ads.example/'],
    ['https://ads.example', 'https://ads.example/'],
    ['https://ADS.example:8443/ad', 'https://ads.example:8443/ad/'],
    ['https://ads.example:443/', 'https://ads.example/'],
    ['http://ads.example/', null],
    ['//ads.example/', null],
    ['javascript:alert(1)', null],
    ['https://user:pw@ads.example/', null],
    ['https://ads.example/?x=1', null],
    ['https://ads.example/#f', null],
    ['ads.example', null],
    [42, null],
  ];
  for (const [address, base] of cases) assert.equal(adapter.httpsBase(address), base, String(address));
});

test('the endpoint is the bid\'s HTTPS server, or chosen from the configured allow-list', () => {
  const cases = [
    // [allow-list, params.server, endpoint]
    [undefined, 'https://ads.example/', 'https://ads.example/'],
    [undefined, 'http://ads.example/', null],
    [undefined, undefined, null],
    [['https://ads.example/'], 'https://ads.example', 'https://ads.example/'],
    [['https://ads.example/'], 'https://evil.example/', null],
    [['https://ads.example/'], 'http://ads.example/', null],
    [['https://ads.example/', 'https://ads2.example/'], undefined, 'https://ads.example/'],
    [['https://ads2.example/'], 'https://ads2.example/', 'https://ads2.example/'],
    [['http://ads.example/'], undefined, null],
    [[], 'https://ads.example/', null],
  ];
  for (const [servers, server, endpoint] of cases) {
    withServers(servers, () => {
      const params = server === undefined ? {} : { server };
      assert.equal(adapter.endpointOf(params), endpoint, JSON.stringify([servers, server]));
      assert.equal(bidder.isBidRequestValid(bannerBid(params)), endpoint !== null);
    });
  }
});

test('a bid request needs the tag\'s UUID and a banner or video ad unit', () => {
  const server = 'https://ads.example/';
  assert.equal(bidder.isBidRequestValid(bannerBid({ server })), true);
  assert.equal(bidder.isBidRequestValid(bannerBid({ server, tag_id: 'not-a-uuid' })), false);
  assert.equal(bidder.isBidRequestValid({ ...bannerBid({ server }), mediaTypes: { native: {} } }), false);
  assert.equal(bidder.isBidRequestValid({}), false);
});

test('consent signals become the server\'s query keys', () => {
  const cases = [
    [{}, false, {}],
    [{ gdprConsent: { gdprApplies: true, consentString: 'CPx' } }, false, { gdpr: 1, gdpr_consent: 'CPx' }],
    [{ gdprConsent: { gdprApplies: false } }, false, { gdpr: 0 }],
    [{ gdprConsent: { consentString: '' } }, false, {}],
    [{ uspConsent: '1YNN' }, false, { us_privacy: '1YNN' }],
    [{ gppConsent: { gppString: 'DBAB', applicableSections: [2, 6] } }, false, { gpp: 'DBAB', gpp_sid: '2,6' }],
    [{ gppConsent: { gppString: 'DBAB', applicableSections: [-1] } }, false, { gpp: 'DBAB' }],
    [{}, true, { coppa: 1 }],
  ];
  for (const [request, coppa, query] of cases) {
    assert.deepEqual(adapter.consentQuery(request, coppa), query, JSON.stringify(request));
  }
});

test('each bid request is one GET of /Adapter carrying the consent and COPPA of the page', () => {
  config.setConfig({ coppa: true });
  try {
    const bidderRequest = {
      refererInfo: { page: 'https://pub.example/article.html?x=1' },
      gdprConsent: { gdprApplies: true, consentString: 'CPx' },
      uspConsent: '1YNN',
      gppConsent: { gppString: 'DBAB', applicableSections: [7] },
    };
    const video = { bidId: 'v1', params: { tag_id: TAG, server: 'https://ads.example' },
                    mediaTypes: { video: { context: 'instream', playerSize: [[640, 360]], mimes: ['video/mp4'] } } };
    const [banner, vast] = bidder.buildRequests([bannerBid({ server: 'https://ads.example/' }), video], bidderRequest);
    assert.equal(banner.method, 'GET');
    assert.equal(banner.url, 'https://ads.example/Adapter');
    assert.equal(vast.url, 'https://ads.example/Adapter');
    const { scrSize, ...data } = banner.data;
    assert.equal(typeof scrSize, 'string');
    assert.deepEqual(data, { id: 'b1', imp: JSON.stringify([{ bidId: 'b1', banner: { format: [{ w: 300, h: 250 }] } }]),
                             loc: 'https://pub.example/article.html?x=1', tag_id: TAG, gdpr: 1, gdpr_consent: 'CPx',
                             us_privacy: '1YNN', gpp: 'DBAB', gpp_sid: '7', coppa: 1 });
    assert.deepEqual(JSON.parse(vast.data.imp),
                     [{ bidId: 'v1', video: { context: 'instream', w: 640, h: 360, mimes: ['video/mp4'] } }]);
  } finally {
    config.resetConfig();
  }
  const [plain] = bidder.buildRequests([bannerBid({ server: 'https://ads.example/' })], {});
  assert.equal(['gdpr', 'gdpr_consent', 'us_privacy', 'gpp', 'gpp_sid', 'coppa'].some((k) => k in plain.data), false);
});

test('user syncs are the answers\' sync addresses, as the page and the visitor allow', () => {
  const responses = [
    { body: { ext: { syncurls: ['https://sync.example/m?p=tovira', 'https://two.example/s#top'] } } },
    { body: { ext: { syncurls: ['https://sync.example/m?p=tovira', 'javascript:alert(1)', 7, 'ftp://x/'] } } },
    { body: '' },
    {},
  ];
  const pixels = { pixelEnabled: true, iframeEnabled: false };
  assert.deepEqual(bidder.getUserSyncs(pixels, responses), [
    { type: 'image', url: 'https://sync.example/m?p=tovira' },
    { type: 'image', url: 'https://two.example/s#top' },
  ]);
  const consent = [{ gdprApplies: true, consentString: 'CP x' }, '1YNN', { gppString: 'DBAB', applicableSections: [2] }];
  assert.deepEqual(bidder.getUserSyncs(pixels, responses, ...consent).map((s) => s.url), [
    'https://sync.example/m?p=tovira&gdpr=1&gdpr_consent=CP%20x&us_privacy=1YNN&gpp=DBAB&gpp_sid=2',
    'https://two.example/s?gdpr=1&gdpr_consent=CP%20x&us_privacy=1YNN&gpp=DBAB&gpp_sid=2#top',
  ]);
  // No syncs: image syncs not allowed for this bidder, GDPR applying without
  // a consent string, a child-directed page, or nothing to sync.
  assert.deepEqual(bidder.getUserSyncs({ pixelEnabled: false, iframeEnabled: true }, responses), []);
  assert.deepEqual(bidder.getUserSyncs(pixels, responses, { gdprApplies: true }), []);
  assert.deepEqual(bidder.getUserSyncs(pixels, responses, undefined, undefined, undefined, true), []);
  assert.deepEqual(bidder.getUserSyncs(pixels, []), []);
});

test('answers become Prebid bids only for the requested bid and media type', () => {
  const [request] = bidder.buildRequests([bannerBid({ server: 'https://ads.example/' })], {});
  const answer = (bid, cur = 'USD') => ({ body: { id: 'b1', seatbid: [{ bid: [bid], seat: '1' }], cur } });
  const banner = { id: 'b1', impid: 'b1', price: 2.5, adm: '<div>ad</div>', w: 300, h: 250, adid: 'src', crid: 'src' };
  const [bid] = bidder.interpretResponse(answer(banner), request);
  assert.deepEqual({ ...bid, meta: undefined }, {
    requestId: 'b1', cpm: 2.5, currency: 'USD', width: 300, height: 250, creativeId: 'src', netRevenue: true,
    ttl: 300, mediaType: 'banner', ad: '<div>ad</div>', meta: undefined });
  const none = [
    { body: '' }, { body: { seatbid: 'x' } }, answer({ ...banner, impid: 'other' }), answer({ ...banner, price: 0 }),
    answer({ ...banner, price: 'many' }), answer({ ...banner, adm: '' }),
    answer({ ...banner, adm: '<VAST version="3.0"></VAST>' }),  // a video bid for a banner ad unit
  ];
  for (const response of none) assert.deepEqual(bidder.interpretResponse(response, request), [], JSON.stringify(response));
});
