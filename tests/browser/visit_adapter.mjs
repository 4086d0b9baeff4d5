// Opens the header-bidding demo page (web/demo/adapter.html) in Debian's
// Chromium: the page's own Prebid.js auction asks the ad server's "/Adapter"
// through the platform's bidder adapter and renders the winning bid. Prints
// the auction's result, what the sidebar frame shows and the impression
// call as one JSON object.
//
//   node visit_adapter.mjs PAGE_URL
import { visitCases } from './chromium.mjs';

const [pageUrl] = process.argv.slice(2);

await visitCases(['page'], async (page, name, result) => {
  result.adapterCalls = [];
  page.on('request', (request) => {
    if (request.url().includes('/Adapter?')) result.adapterCalls.push(request.url());
  });
  const impression = page.waitForResponse((r) => r.url().includes('/Impression?'), { timeout: 20000 });
  await page.goto(pageUrl, { waitUntil: 'load' });
  await page.waitForFunction(() => window.adapterDemo && adapterDemo.done, null, { timeout: 20000 });
  result.bid = await page.evaluate(() => adapterDemo.bid);
  const answer = await impression;
  result.impression = { url: answer.url(), status: answer.status() };
  // Prebid.js renders the bid's markup into a frame of its own inside the slot.
  const creative = page.frameLocator('#sidebar-ad').frameLocator('iframe').locator('img[src*="hanbit_plus"]').first();
  await creative.waitFor({ state: 'attached', timeout: 20000 });
  await creative.evaluate((img) => (img.complete && img.naturalWidth > 0) ||
    new Promise((resolve) => img.addEventListener('load', resolve, { once: true })));
  result.creative = await creative.evaluate((img) => {
    const r = img.getBoundingClientRect();
    return { src: img.getAttribute('src'), width: r.width, height: r.height, naturalWidth: img.naturalWidth };
  });
  result.report = await page.locator('#auction').textContent();
});
