// A library the runtime needs on the page (the player, our Prebid.js, the
// viewability script): its script added once per address and window.
// Resolves when the script has run; rejects when it fails to load, and a
// later call then tries again.
const loads = new WeakMap();

export function loadLibrary(win, src) {
  let byAddress = loads.get(win);
  if (!byAddress) {
    byAddress = new Map();
    loads.set(win, byAddress);
  }
  let pending = byAddress.get(src);
  if (!pending) {
    const doc = win.document;
    pending = new Promise((resolve, reject) => {
      const script = doc.createElement('script');
      script.async = true;
      script.src = src;
      script.onload = () => resolve();
      script.onerror = () => reject(new Error('failed to load ' + src));
      (doc.head || doc.body).appendChild(script);
    });
    pending.catch(() => byAddress.delete(src));
    byAddress.set(src, pending);
  }
  return pending;
}
