// Opens the Prebid adapter test page in Debian's Chromium once per case and
// prints, as one JSON object, the bids the auction produced and what the
// slot shows. The caller checks it against the requests its servers recorded.
//
//   node visit_prebid.mjs PAGE_URL SERVER_URL CASE:MEDIA:TAG[:PRIVACY]...
import { visitCases } from './chromium.mjs';

const [pageUrl, server, ...cases] = process.argv.slice(2);
// A fourth part, if any, names the page's privacy settings for the case.
const settings = Object.fromEntries(cases.map((c) => c.split(':'))
  .map(([name, media, tag, privacy]) => [name, { media, tag, ...(privacy ? { privacy } : {}) }]));

await visitCases(Object.keys(settings), async (page, name, result) => {
  const query = new URLSearchParams({ ...settings[name], server });
  await page.goto(`${pageUrl}?${query}`, { waitUntil: 'load' });
  await page.waitForFunction(() => window.seen && seen.done, null, { timeout: 20000 });
  // The rendered creative loads its pixel.
  await page.waitForTimeout(300);
  Object.assign(result, await page.evaluate(() => ({
    bids: seen.bids,
    rendered: seen.rendered,
    slot: document.getElementById('slot').contentWindow.document.body.innerHTML,
    pbjsVersion: pbjs.version,
    adapters: pbjs.installedModules,
  })));
});
