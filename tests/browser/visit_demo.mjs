// Visits the demo publisher page in Debian's Chromium as a reader would.
// Prints what the page did as one JSON object; the caller checks it against
// the rows the server stored.
//
//   node visit_demo.mjs PAGE_URL            load, scroll the ad into view, click it
//   node visit_demo.mjs PAGE_URL refresh    load on a virtual clock, move it past
//                                           the template's refresh interval
//
// Requests that the page makes to hosts other than 127.0.0.1 (third-party
// trackers) are recorded and aborted. The landing page is a redirect
// target, which the browser follows itself: it is recorded as a
// navigation and fails to resolve on a closed network.
import { openBrowser } from './chromium.mjs';

const [pageUrl, mode] = process.argv.slice(2);
const seen = { requests: [], external: [], console: [], errors: [], clicks: [] };

const countOf = (part) => seen.requests.filter((r) => r.url.includes(part)).length;

// The first ad: its box, its creative once loaded, its impression answer.
async function firstAd(page) {
  const impression = page.waitForResponse((r) => r.url().includes('/Impression?'), { timeout: 20000 });
  await page.goto(pageUrl, { waitUntil: 'load' });
  const box = page.locator('#article-ad [id^="test-ad"]').first();
  await box.waitFor({ state: 'attached', timeout: 20000 });
  const creative = box.locator('a img').first();
  await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await creative.elementHandle(),
                             { timeout: 20000 });
  const answer = await impression;
  seen.impression = { url: answer.url(), status: answer.status() };
  seen.ad = await creative.evaluate((img) => {
    const r = img.getBoundingClientRect();
    return { src: img.getAttribute('src'), width: r.width, height: r.height,
             naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight,
             boxId: img.closest('[id^="test-ad"]').id, href: img.closest('a').href,
             belowTheFold: r.top >= window.innerHeight, visible: r.width > 0 && r.height > 0 };
  });
  return { box, creative };
}

async function scrollAndClick(context, page, box, creative) {
  // Out of view nothing is viewable yet; give the checker time to say so.
  await page.waitForTimeout(1500);
  seen.viewableBeforeScroll = countOf('/Viewable_Imp?');

  const viewable = page.waitForResponse((r) => r.url().includes('/Viewable_Imp?'), { timeout: 20000 });
  await box.scrollIntoViewIfNeeded();
  const answer = await viewable;
  seen.viewable = { url: answer.url(), status: answer.status() };
  // One beacon per ad, even while the reader keeps scrolling.
  await page.mouse.wheel(0, 40);
  await page.waitForTimeout(800);
  await page.mouse.wheel(0, -40);
  await page.waitForTimeout(800);
  seen.viewableCount = countOf('/Viewable_Imp?');

  const [tab] = await Promise.all([context.waitForEvent('page', { timeout: 20000 }), creative.click()]);
  await tab.waitForLoadState('load');
  // Every navigation of the new tab, in order: the click address, then
  // where it sent the reader.
  seen.tabNavigations = seen.requests.filter((r) => r.navigation && !r.url.startsWith(pageUrl))
                                     .map((r) => r.url);
  // The click trackers are written into the page as the click happens.
  await page.waitForTimeout(500);
}

async function refresh(page) {
  const refreshed = page.waitForResponse(
    (r) => r.url().includes('/Impression?') && r.url() !== seen.impression.url, { timeout: 20000 });
  await page.clock.runFor(31000);
  const answer = await refreshed;
  seen.refreshedImpression = { url: answer.url(), status: answer.status() };
  await page.waitForFunction(() => {
    const frame = document.querySelector('#article-ad iframe[id^="Autoref_"]');
    const img = frame && frame.contentDocument && frame.contentDocument.querySelector('a img');
    return img && img.complete && img.naturalWidth > 0;
  }, null, { timeout: 20000 });
  seen.refreshed = await page.evaluate(() => {
    const frames = document.querySelectorAll('#article-ad iframe[id^="Autoref_"]');
    const img = frames[0].contentDocument.querySelector('a img');
    return { frameId: frames[0].id, width: frames[0].width, height: frames[0].height, frames: frames.length,
             src: img.getAttribute('src'), naturalWidth: img.naturalWidth,
             oldCreatives: document.querySelectorAll('#article-ad > [id^="test-ad"] a img').length };
  });
  seen.adRequests = seen.requests.filter((r) => r.url.includes('/AdAsync?')).map((r) => r.url);
}

const { context, close } = await openBrowser(seen.external);

try {
  context.on('request', (request) => seen.requests.push({ url: request.url(),
                                                          navigation: request.isNavigationRequest() }));
  context.on('response', (response) => {
    if (response.url().includes('/Click?')) {
      seen.clicks.push({ url: response.url(), status: response.status(),
                         location: response.headers()['location'] || '',
                         navigation: response.request().isNavigationRequest() });
    }
  });

  const page = await context.newPage();
  page.on('console', (message) => seen.console.push(message.text()));
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  if (mode === 'refresh') await context.clock.install();

  const { box, creative } = await firstAd(page);
  if (mode === 'refresh') {
    await refresh(page);
  } else {
    await scrollAndClick(context, page, box, creative);
  }
} catch (error) {
  seen.failure = String(error && error.stack || error);
} finally {
  await close();
}
process.stdout.write(JSON.stringify(seen) + '\n');
