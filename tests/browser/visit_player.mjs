// Opens the web player's test page in Debian's Chromium once per case and
// prints, as one JSON object, what the player told the page and what the
// reader saw. The caller checks it against the requests its server recorded.
//
//   node visit_player.mjs BASE_URL CASE...
//
// The case "skip" is played as a reader would: a click on the ad, play again,
// an early press on the skip box, then the skip button once it is offered.
import { openBrowser } from './chromium.mjs';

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

const { context, close } = await openBrowser(out.external);

try {
  for (const name of cases) {
    const result = { console: [], errors: [] };
    out.cases[name] = result;
    const page = await context.newPage();
    page.on('console', (message) => result.console.push(message.text()));
    page.on('pageerror', (error) => result.errors.push(String(error)));
    page.on('popup', async (popup) => {
      await popup.waitForLoadState('domcontentloaded').catch(() => {});
      out.popups.push(popup.url());
    });
    try {
      await page.goto(`${base}page.html?case=${encodeURIComponent(name)}`, { waitUntil: 'load' });
      if (name === 'skip') await skipLikeAReader(page, result);
      await page.waitForFunction(() => seen.done, null, { timeout: 30000 });
      // Late beacons (the 5-second view, trackers of the last event) settle.
      await page.waitForTimeout(300);
      Object.assign(result, await page.evaluate(() => ({
        events: seen.events,
        passback: (document.querySelector('#rm_videowrapper_test .tovira-passback') || {}).innerHTML || null,
        playerHidden: !!document.querySelector('.tovira-player[hidden]'),
      })));
    } catch (error) {
      result.failure = String(error && error.stack || error);
    }
    await page.close();
  }
} catch (error) {
  out.failure = String(error && error.stack || error);
} finally {
  await close();
}
process.stdout.write(JSON.stringify(out) + '\n');
