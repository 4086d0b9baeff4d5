// A publisher page with two slots of the platform's tags and the page
// runtime included twice, in Debian's Chromium. Prints, as one JSON object,
// what the slots show, the runtime's state, the ad requests and the page's
// console errors.
//
//   node visit_runtime.mjs PAGE_URL
import { openBrowser } from './chromium.mjs';

const [pageUrl] = process.argv.slice(2);
const seen = { external: [], adRequests: [], console: [], errors: [] };

const { context, close } = await openBrowser(seen.external);
try {
  context.on('request', (request) => {
    if (request.url().includes('/AdAsync?')) seen.adRequests.push(request.url());
  });
  seen.impressions = [];
  context.on('response', (response) => {
    if (response.url().includes('/Impression?')) seen.impressions.push(response.status());
  });
  const tab = await context.newPage();
  tab.on('console', (message) => { if (message.type() === 'error') seen.console.push(message.text()); });
  tab.on('pageerror', (error) => seen.errors.push(String(error)));
  await tab.goto(pageUrl, { waitUntil: 'load' });
  // The passback asks again after five seconds; its answer's second script
  // runs although the first one throws.
  await tab.waitForFunction(() => window.passbackRan === 2, null, { timeout: 30000 });
  // The banner slot has its ad, with the impression beacon that counts it.
  await tab.waitForFunction(() => {
    const beacon = document.querySelector('#slot-banner [id^="test-ad"] [id^="beacon_"] img');
    return beacon && beacon.complete;
  }, null, { timeout: 20000 });
  // Long enough for a second retry, had the runtime started two.
  await tab.waitForTimeout(6000);
  seen.state = await tab.evaluate(() => ({
    version: window.Tovira.version,
    slots: Object.values(window.Tovira.slots).map((slot) => slot.kind),
    passbackRan: window.passbackRan,
    houseAds: document.querySelectorAll('#slot-passback .house-ad').length,
    bannerBeacon: document.querySelector('#slot-banner [id^="beacon_"] img').getAttribute('src'),
  }));
} catch (error) {
  seen.failure = String(error && error.stack || error);
} finally {
  await close();
}
process.stdout.write(JSON.stringify(seen) + '\n');
