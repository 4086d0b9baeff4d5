// Loads TAG_PAGE and STATIC_PAGE ROUNDS times each, alternating, in fresh
// pages of one browser, and prints the median time from navigation to the
// slot's ad shown (every image of the slot loaded or failed; the demo
// banner's caps may turn later rounds into its passback, on both pages alike) for each, and whether the
// tag page fetched Prebid.js or the player.
//
//   node visit.mjs TAG_PAGE STATIC_PAGE ROUNDS   (run from tests/browser)
import { openBrowser } from '../../tests/browser/chromium.mjs';

const [tagPage, staticPage, rounds] = process.argv.slice(2);
const external = [];
const times = { tag: [], static: [] };
let heavy = false;

async function timeOf(context, url, kind) {
  const page = await context.newPage();
  page.on('request', (request) => {
    if (kind === 'tag' && /\/(Tovira\.js|tovira-player\.js)/.test(request.url())) heavy = true;
  });
  await page.goto(url, { waitUntil: 'commit' });
  const ms = await page.evaluate(() => new Promise((resolve, reject) => {
    const deadline = performance.now() + 20000;
    const check = () => {
      if (performance.now() > deadline) reject(new Error('no banner in ' + location.href + ': ' +
                                                         document.body.innerHTML.slice(0, 2000)));
      const images = [...document.querySelectorAll('#slot [id^="test-ad"] img')];
      if (images.length && images.every((img) => img.complete)) resolve(performance.now());
      else requestAnimationFrame(check);
    };
    check();
  }));
  await page.close();
  times[kind].push(ms);
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const { context, close } = await openBrowser(external);
try {
  for (let n = 0; n < Number(rounds); n++) {
    await timeOf(context, tagPage, 'tag');
    await timeOf(context, staticPage, 'static');
  }
} finally {
  await close();
}
process.stdout.write(JSON.stringify({ tag_ms: median(times.tag), static_ms: median(times.static), heavy }) + '\n');
