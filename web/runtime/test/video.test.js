import { test } from 'node:test';
import assert from 'node:assert/strict';
import { playbackMethod, playerOptions, readTemplate, trackerUrls, passbackMarkup } from '../player.js';
import { readVideo, firstOptions, retryOptions } from '../video.js';

test('the playback rule: the base rule, then the floating modes, first match winning', () => {
  const cases = [
    // [playerMode, playOnview, autoPlay, floatType, method]
    ['1', false, true, '', 'autoplay_muted'],
    ['1', true, false, '', 'autoplay'],
    ['1', false, false, '', 'mouseover'],
    ['2', false, true, 'impression', 'autoplay'],
    ['2', false, true, 'bottom', 'autoplay_muted'],
    ['3', false, true, '', 'autoplay_muted'],
    ['3', false, false, 'bottom', 'mouseover'],  // the third float rule before the fourth
    ['2', false, false, 'bottom', 'mouseover2'],
    ['2', true, false, 'other', 'autoplay'],
  ];
  for (const [playerMode, playOnview, autoPlay, floatType, method] of cases) {
    const ts = readTemplate({ autoPlay, playerMode: { playerMode, playOnview, floatType } });
    assert.equal(playbackMethod(ts), method, JSON.stringify({ playerMode, playOnview, autoPlay, floatType }));
  }
});

test('the options table reads a template with parts missing or of the wrong type', () => {
  const options = playerOptions(readTemplate({ playerMode: 'x', skip: { skip_time: '5' } }), { playerId: 'b' });
  assert.equal(options.width, 300);
  assert.equal(options.height, 300);
  assert.equal(options.playbackMethod, 'mouseover');
  assert.equal(options.ads.skipOffSet, 0);
  assert.equal(options.threshold, 0);
  assert.deepEqual(options.sideStream.width, '');
  assert.deepEqual(options.passBackScript, ['']);
});

test('side sizes, threshold, logo and passback as the page sees them', () => {
  const ts = readTemplate({
    maxWidth: 640, playerMode: { playerMode: '2', location: 'right', remainderWidth: 200, playModeView: 40, leftMargin: 7 },
    LogoVideo: { LogoVideo: true, logoLink: 'javascript:alert(1)', logoClickthrough: 'https://brand.example/', logoWidth: 20 },
    Passback: { url: encodeURIComponent('<div>ad\n</div>'), linkOrTag: 'tag' },
  });
  const options = playerOptions(ts, { playerId: 'box', context: 'outstream' });
  assert.deepEqual(options.sideStream, { enabled: true, returnToPage: true, position: 'bottom-right', width: '200',
                                         height: '', offsetL: '7', offsetR: '0', offsetB: '0' });
  assert.equal(options.threshold, 40);
  assert.equal(options.width, 640);
  assert.deepEqual([options.logo.image, options.logo.url, options.logo.width], ['', 'https://brand.example/', '20']);
  assert.equal(options.usePassback, true);
  assert.deepEqual(options.passBackScript, ['<div>ad</div>']);
  // The outstream page's bare player: its own floating size, no passback.
  const bare = playerOptions(readTemplate({ playerMode: { playerMode: '2' } }), { playerId: 'box', bare: true, zIndex: 1 });
  assert.deepEqual([bare.sideStream.width, bare.sideStream.height], ['200', '140']);
  assert.equal('usePassback' in bare, false);
  assert.equal(bare.ads.style.zIndex, 1);
  assert.equal(passbackMarkup('100%'), '100%');
});

test('tracker entries become the player\'s event addresses; damaged ones are left out', () => {
  const text = '_3rd_img_click: ["https://t.example/c\\u005d,x"],_3rd_js_start: ["<script>s()<\\/script>"],' +
               '_3rd_img_bad: [not json],evil: ["x"],';
  assert.deepEqual(trackerUrls(text), { _3rd_img_click: ['https://t.example/c],x'], _3rd_js_start: ['<script>s()</script>'] });
  assert.deepEqual(trackerUrls(''), {});
});

test('a first ad and its retry differ only where the retry plays outstream', async () => {
  const config = readVideo({
    suffix: 't1', box: 'rm_videowrapper_t1', context: 'instream', replay: true, videoSource: 'https://c/v.mp4',
    vastXml: '<VAST/>',
    ad: { deliveryadtype: 'Direct', vast_url: 'https://a/VastGen?x', event_url: 'https://a/Event_Track?r=1',
          viewable_url: 'https://a/Event_Track?r=1&event=5sView', third_part_trackers: '_3rd_img_start: ["https://s"],',
          template_settings: { zIndex: 4, maxWidth: 320, minHeight: 180 } },
  });
  const first = firstOptions(config);
  assert.equal(first.context, 'instream');
  assert.equal(first.Ui.replayButton, true);
  assert.equal(first.ads.adTagUrl, 'https://a/VastGen?x');
  assert.equal(first.ads.style.zIndex, 4);
  assert.deepEqual(first.ads.eventUrls, { viewable: ['https://a/Event_Track?r=1&event=5sView'], _3rd_img_start: ['https://s'] });
  assert.equal(first.ads.defaultEventUrl, 'https://a/Event_Track?r=1');
  const rtb = retryOptions(config, readVideo({ ad: { deliveryadtype: 'RTB' } }).ad);
  assert.equal(rtb.context, 'outstream');
  assert.equal(rtb.Ui.replayButton, false);
  assert.equal(rtb.playerId, 'rm_videowrapper_t1');
  assert.equal('adTagUrl' in rtb.ads, false);
  const xml = await new Promise((resolve) => rtb.ads.adTagXML((error, text) => resolve(text)));
  assert.equal(xml, '<VAST/>');
});
