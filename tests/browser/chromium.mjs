// Debian's Chromium as the browser tests drive it: headless, a fresh profile,
// and a closed network: requests to hosts other than 127.0.0.1 (third-party
// trackers) are recorded in `external` and aborted.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export async function openBrowser(external) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tovira-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    ignoreHTTPSErrors: true,
    viewport: { width: 1280, height: 720 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--ignore-certificate-errors'],
  });
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') return route.continue();
    external.push(url.href);
    return route.abort();
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// Runs `visit(page, name, result)` on a fresh page for each case name and
// prints, as one JSON object `out`, every case's result (with the page's
// uncaught errors, its console errors and any failure of the visit) and the
// refused requests to other hosts.
export async function visitCases(names, visit, out = { cases: {}, external: [] }) {
  const { context, close } = await openBrowser(out.external);
  try {
    for (const name of names) {
      const result = { console: [], errors: [] };
      out.cases[name] = result;
      const page = await context.newPage();
      page.on('console', (message) => { if (message.type() === 'error') result.console.push(message.text()); });
      page.on('pageerror', (error) => result.errors.push(String(error)));
      try {
        await visit(page, name, result);
      } catch (error) {
        result.failure = String(error && error.stack || error);
      }
      await page.close();
    }
  } catch (error) {
    out.failure = String(error && error.stack || error);
  } finally {
    await close();
  }
  process.stdout.write(JSON.stringify(out) + '\n');
}
