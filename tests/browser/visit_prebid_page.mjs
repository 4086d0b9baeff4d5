// Scrolls the demo page's header bidding placement into view in Debian's
// Chromium and waits until its slot shows `expect` (a CSS selector inside the
// slot's frames). Prints, as one JSON object, the ad server requests the
// page made, what the slot shows and the page's errors.
//
//   node visit_prebid_page.mjs PAGE_URL SERVER_ORIGIN EXPECT_SELECTOR
import { openBrowser } from './chromium.mjs';

const [pageUrl, server, expect] = process.argv.slice(2);
const seen = { server: [], bidder: [], external: [], console: [], errors: [] };

// The first element matching `selector` in the placement's frame or any frame
// inside it (Prebid.js renders a creative into frames of its own).
async function find(page, selector) {
  const box = await page.$('#sponsored-frame');
  const slot = box && await box.contentFrame();
  if (!slot) return null;
  const inside = (frame) => [frame, ...frame.childFrames().flatMap(inside)];
  for (const frame of inside(slot)) {
    const handle = await frame.$(selector).catch(() => null);
    if (handle) return { frame, handle };
  }
  return null;
}

const { context, close } = await openBrowser(seen.external);
try {
  context.on('request', (request) => {
    const url = request.url();
    if (url.startsWith(server)) seen.server.push(url);
    if (url.includes('/Adapter?')) seen.bidder.push(url);
  });
  const page = await context.newPage();
  page.on('console', (message) => seen.console.push(message.text()));
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  await page.goto(pageUrl, { waitUntil: 'load' });
  // Nothing of the placement is asked for before the reader reaches it.
  await page.waitForTimeout(500);
  seen.adRequestsBeforeScroll = seen.server.filter((u) => u.includes('97c531a7-597e-4388-b53a-e243ed030265')).length;
  await page.locator('#sponsored-ad').scrollIntoViewIfNeeded();

  const deadline = Date.now() + 30000;
  let found = null;
  while (!found && Date.now() < deadline) {
    found = await find(page, expect);
    if (!found) await page.waitForTimeout(200);
  }
  if (!found) throw new Error(`the slot never showed ${expect}`);
  seen.shown = await found.handle.evaluate((el) => ({
    text: el.textContent, src: el.getAttribute('src'), width: el.getBoundingClientRect().width,
  }));
  // The win, impression and viewable calls follow the render.
  await page.waitForTimeout(2500);
} catch (error) {
  seen.failure = String(error && error.stack || error);
} finally {
  await close();
}
process.stdout.write(JSON.stringify(seen) + '\n');
