// Opens the demo article (its header bidding placement scrolled into view)
// and the header-bidding demo page in Debian's Chromium and prints, as one
// JSON object, where each slot's creative sits against its slot, and what a
// click on the sponsored creative opened.
//
//   node visit_demo_layout.mjs SITE_ORIGIN
import { openBrowser } from './chromium.mjs';

const [site] = process.argv.slice(2);
const seen = { external: [], errors: [] };

// The first element matching `selector` in `frame` or any frame inside it
// (Prebid.js renders a creative into frames of its own), waited for.
async function find(page, frameSelector, selector) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    const box = await page.$(frameSelector);
    const top = box && await box.contentFrame();
    const inside = (frame) => [frame, ...frame.childFrames().flatMap(inside)];
    for (const frame of top ? inside(top) : []) {
      const handle = await frame.$(selector).catch(() => null);
      if (handle && await handle.boundingBox()) return handle;
    }
    await page.waitForTimeout(200);
  }
  throw new Error(`${selector} never showed in ${frameSelector}`);
}

const box = async (handle) => {
  const { x, y, width, height } = await handle.boundingBox();
  return { x, y, width, height };
};

const { context, close } = await openBrowser(seen.external);
try {
  const article = await context.newPage();
  article.on('pageerror', (error) => seen.errors.push(String(error)));
  await article.goto(`${site}/index.html`, { waitUntil: 'load' });
  await article.locator('#sponsored-ad').scrollIntoViewIfNeeded();
  const ad = await find(article, '#sponsored-frame', '#demo-bidder-ad');
  seen.sponsored = { creative: await box(ad), section: await box(await article.$('#sponsored')),
                     frame: await box(await article.$('#sponsored-frame')),
                     href: await ad.evaluate((a) => a.href) };
  // The click opens the landing page in a new tab; the closed network
  // refuses the other host, after the browser asked for it.
  const opened = context.waitForEvent('page', { timeout: 20000 });
  await ad.click();
  await opened;
  seen.opened = true;
  for (const deadline = Date.now() + 20000; !seen.external.includes(seen.sponsored.href) && Date.now() < deadline;) {
    await article.waitForTimeout(100);
  }

  const sidebar = await context.newPage();
  sidebar.on('pageerror', (error) => seen.errors.push(String(error)));
  await sidebar.goto(`${site}/adapter.html`, { waitUntil: 'load' });
  const image = await find(sidebar, '#sidebar-ad', 'img[src*="hanbit_plus"]');
  await image.evaluate((img) => img.complete || new Promise((resolve) => img.addEventListener('load', resolve)));
  seen.sidebar = { creative: await box(image), slot: await box(await sidebar.$('#sidebar-ad')) };
} catch (error) {
  seen.failure = String(error && error.stack || error);
} finally {
  await close();
}
process.stdout.write(JSON.stringify(seen) + '\n');
