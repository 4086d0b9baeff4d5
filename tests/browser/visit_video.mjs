// Visits the demo video article in Debian's Chromium once per case and
// prints, as one JSON object, what the page asked the servers for and what
// the reader saw. The caller checks it against the rows the server stored.
//
//   node visit_video.mjs PAGE_URL CASE...
//
//   play    the ad plays to its end on its own (muted autoplay)
//   skip    the reader presses skip once it is offered
//   broken  the clip cannot be loaded: the page asks for the next level
//   retry   the ad plays to its end, then the slot's retry fetches and plays
//           a further ad in the same box; with VISIT_ON_FIRST_AD set (a JSON
//           list: a command and its arguments) that command is run once the
//           first ad is playing, before the retry is asked for
import { execFileSync } from 'node:child_process';
import { visitCases } from './chromium.mjs';

const [pageUrl, ...cases] = process.argv.slice(2);

const video = (page) => page.locator('#article-video video').first();

const playing = (page) => page.waitForFunction(() => {
  const v = document.querySelector('#article-video video');
  return v && !v.ended && v.currentTime > 0.2;
}, null, { timeout: 20000 });

const ended = (page) => page.waitForFunction(() => {
  const v = document.querySelector('#article-video video');
  return !v || v.ended;
}, null, { timeout: 20000 });

// What the slot shows: its text and the ids of its elements.
const slot = (page) => page.locator('#article-video').evaluate((el) => ({
  text: el.innerText, ids: [...el.querySelectorAll('[id]')].map((e) => e.id),
}));

async function started(page, result) {
  await page.goto(pageUrl, { waitUntil: 'load' });
  await playing(page);
  result.playing = await video(page).evaluate((v) => ({ muted: v.muted, paused: v.paused, src: v.currentSrc }));
  result.box = await page.locator('#article-video [id^="rm_videowrapper_"]').first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { id: el.id, width: r.width, height: r.height };
  });
}

const visits = {
  async play(page, result) {
    await started(page, result);
    await ended(page);
    // The last beacons leave as the clip ends.
    await page.waitForTimeout(1000);
    result.disposed = await page.locator('#article-video video').count() === 0;
    result.slotHeightAfter = await page.locator('#article-video').evaluate((el) => el.getBoundingClientRect().height);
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
  async retry(page, result) {
    // The retry leaves 5 seconds after the first ad ended.
    const retried = page.waitForResponse((r) => /\/(VideoVast|AdAsync)\?/.test(r.url()) && r.url().includes('auto=yes'),
                                         { timeout: 60000 });
    retried.catch(() => {});  // awaited below, once the first ad ended
    await started(page, result);
    if (process.env.VISIT_ON_FIRST_AD) {
      const [command, ...args] = JSON.parse(process.env.VISIT_ON_FIRST_AD);
      execFileSync(command, args, { stdio: 'ignore' });
    }
    await ended(page);
    const answer = await retried;
    result.retry = { url: answer.url(), status: answer.status(), type: answer.headers()['content-type'] || '',
                     body: await answer.text() };
    // A retry that shows nothing still says what the slot holds.
    result.replayed = await playing(page).then(() => true, () => false);
    result.slot = await slot(page);
    if (result.replayed) await ended(page);
    await page.waitForTimeout(1000);
    result.slotAfter = await slot(page);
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
