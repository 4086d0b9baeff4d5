// Reading a slot's configuration as the server wrote it: every field of
// `shape` is taken from `raw` when it has the default's type (a nested shape
// is read the same way, or left null when absent), else the default stays.
// What the server did not send never reaches the behaviour as undefined.
export function readConfig(raw, shape) {
  const source = raw && typeof raw === 'object' ? raw : {};
  const out = {};
  for (const [name, fallback] of Object.entries(shape)) {
    const value = source[name];
    if (fallback !== null && typeof fallback === 'object' && !Array.isArray(fallback)) {
      out[name] = value && typeof value === 'object' ? readConfig(value, fallback) : null;
    } else if (Array.isArray(fallback)) {
      out[name] = Array.isArray(value) ? value : fallback.slice();
    } else if (typeof value === typeof fallback && !(typeof value === 'number' && !Number.isFinite(value))) {
      out[name] = value;
    } else {
      out[name] = fallback;
    }
  }
  return out;
}
