// The one way markup from the server gets into a page after it has loaded.
// Scripts in markup set by innerHTML do not run, so each one is run here,
// in document order: a script with a source is loaded (and waited for) from
// the document head, an inline one is evaluated in the page's global scope.
// Each script is isolated: one that throws (or fails to load) is reported
// once for this insert and the scripts after it still run, so the slot
// keeps the rest of its markup.

function runInline(win, text) {
  // Indirect eval: global scope, like a script element, but its exception
  // reaches us instead of the page's error handler.
  (0, win.eval)(text);
}

function loadScript(doc, source) {
  return new Promise((resolve, reject) => {
    const script = doc.createElement('script');
    for (const attr of source.attributes) script.setAttribute(attr.name, attr.value);
    script.onload = () => resolve();
    script.onerror = () => reject(new Error('script failed to load: ' + source.src));
    doc.head.appendChild(script);
  });
}

// Appends `html` to `target` and runs its scripts; resolves with the number
// of scripts that failed. `report(error)` is called once, for the first.
export async function insertMarkup(target, html, report = defaultReport) {
  const doc = target.ownerDocument;
  const win = doc.defaultView;
  const box = doc.createElement('div');
  box.innerHTML = html;
  target.appendChild(box);
  let failed = 0;
  for (const script of Array.from(box.getElementsByTagName('script'))) {
    try {
      if (script.src) await loadScript(doc, script);
      else runInline(win, script.text);
    } catch (error) {
      if (failed++ === 0) report(error);
    }
  }
  return failed;
}

function defaultReport(error) {
  console.error('Tovira: a script of the ad failed:', error);
}
