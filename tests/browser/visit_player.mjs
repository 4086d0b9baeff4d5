// Opens the web player's test page in Debian's Chromium once per case and
// prints, as one JSON object, what the player told the page and what the
// reader saw. The caller checks it against the requests its server recorded.
//
//   node visit_player.mjs BASE_URL CASE...
//
// Some cases are played as a reader would (see `readers`); those in
// `untilShown` end once the ad shows, the others once it ended or failed.
import { visitCases } from './chromium.mjs';

const [base, ...cases] = process.argv.slice(2);
const out = { cases: {}, external: [], popups: [] };

async function skipLikeAReader(page, result) {
  await page.waitForFunction(() => seen.events.some((e) => e.type === 'vast.admShow'), null, { timeout: 20000 });
  result.skipAtStart = await page.locator('.tovira-skip').evaluate((el) => ({
    text: el.textContent, skippable: el.classList.contains('tovira-skippable'), hidden: el.hidden }));

  await page.locator('.vast-blocker').click();
  await page.waitForTimeout(300);
  result.pausedAfterClick = await page.evaluate(() => document.querySelector('#rm_videowrapper_test video').paused);
  await page.locator('.tovira-play').click();
  await page.waitForTimeout(300);
  result.playingAgain = await page.evaluate(() => !document.querySelector('#rm_videowrapper_test video').paused);

  // Before the offset a press on the skip box does nothing.
  await page.evaluate(() => document.querySelector('.tovira-skip').click());
  await page.waitForTimeout(100);
  result.endedByEarlyPress = await page.evaluate(() => seen.done);

  const button = page.locator('.tovira-skip.tovira-skippable');
  await button.waitFor({ state: 'visible', timeout: 20000 });
  result.skipOffered = await button.evaluate((el) => ({
    text: el.textContent, time: document.querySelector('#rm_videowrapper_test video').currentTime }));
  await button.click();
}

const shown = (page) => page.evaluate(() => seen.events.some((e) => e.type === 'vast.admShow'));
const waitShown = (page) => page.waitForFunction(() => seen.events.some((e) => e.type === 'vast.admShow'), null,
                                                 { timeout: 20000 });
const box = (page) => page.locator('#rm_videowrapper_test');

function playerPlace(page) {
  return page.locator('.tovira-player').evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { floating: el.classList.contains('tovira-floating'), position: getComputedStyle(el).position,
             left: r.left, bottom: window.innerHeight - r.bottom, width: r.width, height: r.height,
             playing: !document.querySelector('#rm_videowrapper_test video').paused };
  });
}

const readers = {
  skip: skipLikeAReader,
  'click-to-play': async (page, result) => {
    await page.waitForTimeout(1000);
    result.shownBeforeClick = await shown(page);
    result.playButton = await page.locator('.tovira-play').isVisible();
    await page.locator('.tovira-play').click();
    await waitShown(page);
  },
  'on-view-float': async (page, result) => {
    await page.waitForTimeout(1000);
    result.shownBeforeView = await shown(page);
    await box(page).scrollIntoViewIfNeeded();
    await waitShown(page);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(500);
    result.outOfView = await playerPlace(page);
    await box(page).scrollIntoViewIfNeeded();
    await page.waitForTimeout(500);
    result.backInView = await playerPlace(page);
  },
};
const untilShown = new Set(['autoplay-fallback', 'click-to-play', 'on-view-float']);

await visitCases(cases, async (page, name, result) => {
  page.on('popup', async (popup) => {
    await popup.waitForLoadState('domcontentloaded').catch(() => {});
    out.popups.push(popup.url());
  });
  await page.goto(`${base}page.html?case=${encodeURIComponent(name)}`, { waitUntil: 'load' });
  if (readers[name]) await readers[name](page, result);
  if (untilShown.has(name)) await waitShown(page);
  else await page.waitForFunction(() => seen.done, null, { timeout: 30000 });
  // Late beacons (the 5-second view, trackers of the last event) settle.
  await page.waitForTimeout(300);
  Object.assign(result, await page.evaluate(() => ({
    events: seen.events,
    passback: (document.querySelector('#rm_videowrapper_test .tovira-passback') || {}).innerHTML || null,
    playerHidden: !!document.querySelector('.tovira-player[hidden]'),
    playerGone: !document.querySelector('.tovira-player') && !document.querySelector('video'),
  })));
}, out);
