// Visits the demo video article in Debian's Chromium once per case and
// prints, as one JSON object, what the page asked the servers for and what
// the reader saw. The caller checks it against the rows the server stored.
//
//   node visit_video.mjs PAGE_URL CASE...
//
//   play    the ad plays to its end on its own (muted autoplay)
//   skip    the reader presses skip once it is offered
//   broken  the clip cannot be loaded: the page asks for the next level
import { visitCases } from './chromium.mjs';

const [pageUrl, ...cases] = process.argv.slice(2);

const video = (page) => page.locator('#article-video video').first();

async function started(page, result) {
  await page.goto(pageUrl, { waitUntil: 'load' });
  await page.waitForFunction(() => {
    const v = document.querySelector('#article-video video');
    return v && v.currentTime > 0.2;
  }, null, { timeout: 20000 });
  result.playing = await video(page).evaluate((v) => ({ muted: v.muted, paused: v.paused, src: v.currentSrc }));
  result.box = await page.locator('#article-video [id^="rm_videowrapper_"]').first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { id: el.id, width: r.width, height: r.height };
  });
}

const visits = {
  async play(page, result) {
    await started(page, result);
    await page.waitForFunction(() => {
      const v = document.querySelector('#article-video video');
      return !v || v.ended;
    }, null, { timeout: 20000 });
    // The last beacons leave as the clip ends.
    await page.waitForTimeout(1000);
    result.disposed = await page.locator('#article-video video').count() === 0;
  },
  async skip(page, result) {
    await started(page, result);
    const button = page.locator('#article-video .tovira-skip.tovira-skippable');
    await button.waitFor({ state: 'visible', timeout: 20000 });
    result.skippedAt = await video(page).evaluate((v) => v.currentTime);
    await button.click();
    await page.waitForTimeout(500);
    result.disposed = await page.locator('#article-video video').count() === 0;
  },
  async broken(page, result) {
    await page.route('**/creatives/images/video/**', (route) => route.abort());
    const next = page.waitForResponse((r) => r.url().includes('/AdAsync?') && r.url().includes('adtype=PrebidPriority'),
                                      { timeout: 30000 });
    await page.goto(pageUrl, { waitUntil: 'load' });
    const answer = await next;
    result.nextLevel = { url: answer.url(), status: answer.status(), body: await answer.text() };
    // The answer's player takes the first one's place in the slot.
    await page.waitForFunction(() => document.querySelectorAll('#article-video [id^="rm_videowrapper_"]').length > 0,
                               null, { timeout: 10000 });
  },
};

await visitCases(cases, async (page, name, result) => {
  result.requests = [];
  page.on('request', (request) => result.requests.push(request.url()));
  await visits[name](page, result);
});
