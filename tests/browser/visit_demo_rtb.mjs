// Visits the demo publisher page in Debian's Chromium and looks at its RTB
// placement (#rtb-ad): the demo SSP's banner, its impression, its viewable
// impression once scrolled into view, and the click beacon of a click.
// Prints what the page did as one JSON object.
//
//   node visit_demo_rtb.mjs PAGE_URL
import { openBrowser } from './chromium.mjs';

const [pageUrl] = process.argv.slice(2);
const RTB_SOURCE = 'a0000005-0b1c-4d2e-8f3a-4b5c6d7e8f90';
const seen = { external: [], errors: [], beacons: [] };
const ofRtb = (path) => (r) => r.url().includes(path) && r.url().includes(`adsource_id=${RTB_SOURCE}`);

const { context, close } = await openBrowser(seen.external);
try {
  const page = await context.newPage();
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  context.on('request', (request) => {
    if (/\/(Impression|Viewable_Imp|Click)\?/.test(request.url())) seen.beacons.push(request.url());
  });

  const impression = page.waitForResponse(ofRtb('/Impression?'), { timeout: 20000 });
  await page.goto(pageUrl, { waitUntil: 'load' });
  const box = page.locator('#rtb-ad [id^="ad_"]').first();
  await box.waitFor({ state: 'attached', timeout: 20000 });
  const answer = await impression;
  seen.impression = { url: answer.url(), status: answer.status() };
  seen.ad = await box.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { text: el.innerText, width: r.width, height: r.height, belowTheFold: r.top >= window.innerHeight };
  });

  const viewable = page.waitForResponse(ofRtb('/Viewable_Imp?'), { timeout: 20000 });
  await box.scrollIntoViewIfNeeded();
  const view = await viewable;
  seen.viewable = { url: view.url(), status: view.status() };

  const click = page.waitForResponse((r) => r.url().includes('/Click?') && r.url().includes(RTB_SOURCE),
                                     { timeout: 20000 });
  await box.click();
  const clicked = await click;
  seen.click = { url: clicked.url(), status: clicked.status() };
} catch (error) {
  seen.failure = String(error && error.stack || error);
} finally {
  await close();
}
process.stdout.write(JSON.stringify(seen) + '\n');
