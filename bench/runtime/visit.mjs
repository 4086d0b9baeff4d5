// Loads each of PAGES (a JSON object: kind -> address) ROUNDS times, taking
// turns, in fresh pages of one browser, and prints the median time from
// navigation to the slot's ad shown (every image of the slot loaded or
// failed; the demo banner's caps may turn later rounds into its passback, on
// every page alike) for each kind, and the files each kind's first load
// fetched (page, scripts, images), query strings left off.
//
//   node visit.mjs ROUNDS PAGES   (run from tests/browser)
import { openBrowser } from '../../tests/browser/chromium.mjs';

const [rounds, pagesJson] = process.argv.slice(2);
const pages = JSON.parse(pagesJson);
const external = [];
const times = Object.fromEntries(Object.keys(pages).map((kind) => [kind, []]));
const fetched = {};

async function timeOf(context, kind) {
  const page = await context.newPage();
  const urls = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    urls.push(url.origin + url.pathname);
  });
  await page.goto(pages[kind], { waitUntil: 'commit' });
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
  // What the first visit fetched, once its late tracking calls are made.
  if (!fetched[kind]) {
    await page.waitForTimeout(1500);
    fetched[kind] = [...new Set(urls)];
  }
  await page.close();
  times[kind].push(ms);
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const { context, close } = await openBrowser(external);
try {
  for (let n = 0; n < Number(rounds); n++) {
    for (const kind of Object.keys(pages)) await timeOf(context, kind);
  }
} finally {
  await close();
}
const ms = Object.fromEntries(Object.entries(times).map(([kind, list]) => [kind, median(list)]));
process.stdout.write(JSON.stringify({ ms, fetched, external }) + '\n');
