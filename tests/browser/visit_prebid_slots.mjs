// A publisher page with the platform's Prebid banner tags, in Debian's
// Chromium, and maybe its own Prebid.js auction (`pbjs`, its progress in
// `window.pub`). Waits until each of BIDDING_SLOTS (element ids, comma
// separated) shows the demo bidder's price and PASSBACK_SLOT (if given) its
// house ad, clicks into the first bidding slot, runs the publisher's
// auction once more, and prints, as one JSON
// object, what each slot shows, both Prebid.js instances' state, the
// requests the page made and its errors.
//
//   node visit_prebid_slots.mjs PAGE_URL SERVER_ORIGIN BIDDING_SLOTS [PASSBACK_SLOT]
import { openBrowser } from './chromium.mjs';

const [pageUrl, server, bidding, passback] = process.argv.slice(2);
const seen = { server: [], bidder: [], prebidLoads: 0, external: [], console: [], errors: [] };

// The text of `selector` inside the slot's frames (Prebid.js renders a
// creative into its frame, or frames of its own inside it).
async function shown(page, slotId, selector) {
  const frames = [];
  for (const handle of await page.$$(`#${slotId} iframe`)) {
    const frame = await handle.contentFrame();
    if (frame) frames.push(frame);
  }
  const inside = (frame) => [frame, ...frame.childFrames().flatMap(inside)];
  for (const frame of frames.flatMap(inside)) {
    const found = await frame.$(selector).catch(() => null);
    if (found) return found.textContent();
  }
  return null;
}

async function until(what, test) {
  const deadline = Date.now() + 40000;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

const { context, close } = await openBrowser(seen.external);
try {
  context.on('request', (request) => {
    const url = request.url();
    if (url.startsWith(server)) seen.server.push(url);
    else if (url.includes('/Adapter?')) seen.bidder.push(url);
    if (url.endsWith('/tovira-prebid.js')) seen.prebidLoads++;
  });
  const page = await context.newPage();
  page.on('console', (message) => seen.console.push(message.text()));
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  await page.goto(pageUrl, { waitUntil: 'load' });

  seen.slots = {};
  for (const id of bidding.split(',')) {
    seen.slots[id] = await until(`${id}'s bid`, () => shown(page, id, '#demo-bidder-price'));
  }
  if (passback) {
    seen.slots[passback] = await until('the passback', () => page.evaluate((id) => {
      const ad = document.querySelector(`#${id} .house-ad`);
      return ad && window.passbackRan ? ad.textContent : null;
    }, passback));
  }
  await until("the publisher's auction", () => page.evaluate(() => !window.pub || window.pub.done));
  // A click into the first bidding slot's frame (the page sees its window
  // lose focus to the frame).
  await page.click(`#${bidding.split(',')[0]} iframe[id^="Prebid_"]`);
  // The win, impression and viewable calls follow the render.
  await page.waitForTimeout(2500);

  seen.state = await page.evaluate(() => new Promise((resolve) => {
    const ours = {
      version: window.Tovira.version,
      kinds: Object.values(window.Tovira.slots).map((slot) => slot.kind),
      ourUnits: toviraPbjs.adUnits.map((unit) => unit.code).sort(),
      ourBids: toviraPbjs.getAllWinningBids().map((bid) => bid.bidderCode),
      // The consent our bidders were asked with.
      consent: toviraPbjs.getEvents().filter((e) => e.eventType === 'bidRequested').map((e) => ({
        gdpr: e.args.gdprConsent ? e.args.gdprConsent.consentString : null,
        usp: e.args.uspConsent || null,
      })),
    };
    if (!window.pub) {
      resolve(ours);
      return;
    }
    const state = {
      ...ours,
      publisherUnits: pbjs.adUnits.map((unit) => unit.code),
      publisherBids: pbjs.getBidResponsesForAdUnitCode('pub-slot').bids.map((bid) => bid.cpm),
      publisherConfig: [pbjs.getConfig('priceGranularity'), pbjs.getConfig('publisherMarker')],
    };
    // The publisher's next auction still runs and gets its bid.
    pbjs.requestBids({
      adUnitCodes: ['pub-slot'], timeout: 8000,
      bidsBackHandler(bids) {
        state.publisherAgain = ((bids && bids['pub-slot'] && bids['pub-slot'].bids) || []).map((bid) => bid.cpm);
        resolve(state);
      },
    });
  }));
} catch (error) {
  seen.failure = String(error && error.stack || error);
} finally {
  await close();
}
process.stdout.write(JSON.stringify(seen) + '\n');
