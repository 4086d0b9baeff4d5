// Loads VAST documents in @dailymotion/vast-client inside Debian's Chromium
// and prints, per document, what the client found: impressions, viewable
// impressions, and of the first linear creative its media files, tracking
// events, click-through and click trackers.
//
//   node parse_vast.mjs DOCUMENTS.json    ({"name": "<VAST ...>", ...})
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { visitCases } from './chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const client = fs.readFileSync(
  path.join(here, '..', '..', 'web', 'node_modules', '@dailymotion', 'vast-client', 'dist', 'vast-client.min.js'), 'utf8');
const documents = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));

await visitCases(Object.keys(documents), async (page, name, result) => {
  await page.setContent('<!doctype html><html><body></body></html>');
  Object.assign(result, await page.evaluate(async ({ source, xml }) => {
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    const { VASTParser } = await import(url);
    const doc = new DOMParser().parseFromString(xml, 'text/xml');
    const response = await new VASTParser().parseVAST(doc);
    const ad = response.ads[0];
    const linear = ad.creatives.find((c) => c.type === 'linear');
    return {
      ads: response.ads.length,
      impressions: ad.impressionURLTemplates.map((i) => i.url),
      viewable: ad.viewableImpression.flatMap((v) => v.viewable),
      mediaFiles: linear.mediaFiles.map((m) => m.fileURL),
      trackingEvents: linear.trackingEvents,
      clickThrough: linear.videoClickThroughURLTemplate && linear.videoClickThroughURLTemplate.url,
      clickTracking: linear.videoClickTrackingURLTemplates.map((c) => c.url),
    };
  }, { source: client, xml: documents[name] }));
});
