// Visits the demo publisher page in Debian's Chromium as a reader would:
// loads it, waits for the ad, scrolls the ad into view, clicks it. Prints
// what the page did as one JSON object; the caller checks it against the
// rows the server stored.
//
//   node visit_demo.mjs PAGE_URL
//
// Requests that the page makes to hosts other than 127.0.0.1 (third-party
// trackers) are recorded and aborted. The landing page is a redirect
// target, which the browser follows itself: it is recorded as a
// navigation and fails to resolve on a closed network.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [pageUrl] = process.argv.slice(2);
const seen = { requests: [], external: [], console: [], errors: [] };

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tovira-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  ignoreHTTPSErrors: true,
  viewport: { width: 1280, height: 720 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync',
         '--ignore-certificate-errors'],
});

function stamp(url) { return { url, at: Date.now() }; }

try {
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') return route.continue();
    seen.external.push(url.href);
    return route.abort();
  });
  context.on('request', (request) => seen.requests.push({ ...stamp(request.url()),
                                                          navigation: request.isNavigationRequest() }));
  seen.clicks = [];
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

  const impression = page.waitForResponse((r) => r.url().includes('/Impression?'), { timeout: 20000 });
  await page.goto(pageUrl, { waitUntil: 'load' });

  // The ad: a box "test-ad<token>" in the slot with the linked creative.
  const box = page.locator('#article-ad [id^="test-ad"]').first();
  await box.waitFor({ state: 'attached', timeout: 20000 });
  const creative = box.locator('a img').first();
  await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await creative.elementHandle(),
                             { timeout: 20000 });
  const impressionResponse = await impression;
  seen.impression = { url: impressionResponse.url(), status: impressionResponse.status() };
  seen.ad = await creative.evaluate((img) => {
    const r = img.getBoundingClientRect();
    return { src: img.getAttribute('src'), width: r.width, height: r.height,
             naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight,
             boxId: img.closest('[id^="test-ad"]').id, href: img.closest('a').href,
             belowTheFold: r.top >= window.innerHeight, visible: r.width > 0 && r.height > 0 };
  });

  // Out of view nothing is viewable yet; give the checker time to say so.
  await page.waitForTimeout(1500);
  seen.viewableBeforeScroll = seen.requests.filter((r) => r.url.includes('/Viewable_Imp?')).length;

  const viewable = page.waitForResponse((r) => r.url().includes('/Viewable_Imp?'), { timeout: 20000 });
  await box.scrollIntoViewIfNeeded();
  const viewableResponse = await viewable;
  seen.viewable = { url: viewableResponse.url(), status: viewableResponse.status() };
  // One beacon per ad, even while the reader keeps scrolling.
  await page.mouse.wheel(0, 40);
  await page.waitForTimeout(800);
  await page.mouse.wheel(0, -40);
  await page.waitForTimeout(800);
  seen.viewableCount = seen.requests.filter((r) => r.url.includes('/Viewable_Imp?')).length;

  const [tab] = await Promise.all([context.waitForEvent('page', { timeout: 20000 }), creative.click()]);
  await tab.waitForLoadState('load');
  // Every navigation of the new tab, in order: the click address, then
  // where it sent the reader.
  seen.tabNavigations = seen.requests.filter((r) => r.navigation && !r.url.startsWith(pageUrl))
                                     .map((r) => r.url);
  // The click trackers are written into the page as the click happens.
  await page.waitForTimeout(500);
} catch (error) {
  seen.failure = String(error && error.stack || error);
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
process.stdout.write(JSON.stringify(seen) + '\n');
