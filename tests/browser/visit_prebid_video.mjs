// A page with a Prebid video slot beside a Prebid banner slot, in Debian's
// Chromium: waits until the banner shows its bid and the video slot plays
// its bid, then (the template asks for one refresh) until the refresh's
// auction plays a second ad in the same box, and prints, as one JSON object,
// what the slots showed, the requests the page made and its errors.
//
//   node visit_prebid_video.mjs PAGE_URL SERVER_ORIGIN
import { openBrowser } from './chromium.mjs';

const [pageUrl, server] = process.argv.slice(2);
const seen = { server: [], external: [], console: [], errors: [], plays: [] };

async function until(what, test, ms = 40000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// The banner's price inside its frames.
async function bannerText(page) {
  const inside = (frame) => [frame, ...frame.childFrames().flatMap(inside)];
  for (const handle of await page.$$('#slot-banner iframe')) {
    const frame = await handle.contentFrame();
    for (const f of frame ? inside(frame) : []) {
      const found = await f.$('#demo-bidder-price').catch(() => null);
      if (found) return found.textContent();
    }
  }
  return null;
}

// The clip playing in the video slot: its source, once past its start.
const playing = (page) => page.evaluate(() => {
  const v = document.querySelector('#slot-video video');
  return v && !v.ended && v.currentTime > 0.2 ? { src: v.currentSrc, box: v.closest('[id^="Prebid_"]')?.id } : null;
});

const { context, close } = await openBrowser(seen.external);
try {
  context.on('request', (request) => {
    if (request.url().startsWith(server)) seen.server.push(request.url());
  });
  const page = await context.newPage();
  page.on('console', (message) => seen.console.push(message.text()));
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  await page.goto(pageUrl, { waitUntil: 'load' });
  seen.banner = await until('the banner bid', () => bannerText(page));
  seen.plays.push(await until('the video bid playing', () => playing(page)));
  await until('the first ad to end', () => page.evaluate(() => !document.querySelector('#slot-video video')));
  // The refresh asks after 5 seconds; its auction plays the next ad.
  seen.plays.push(await until('the refreshed ad playing', () => playing(page), 60000));
  await until('the second ad to end', () => page.evaluate(() => !document.querySelector('#slot-video video')));
  // The last beacons leave as the clip ends.
  await page.waitForTimeout(1500);
  seen.kinds = await page.evaluate(() => Object.values(window.Tovira.slots).map((slot) => slot.kind).sort());
} catch (error) {
  seen.failure = String(error && error.stack || error);
} finally {
  await close();
}
process.stdout.write(JSON.stringify(seen) + '\n');
