// The options object is written by server-side markup from template settings:
// flags arrive as bare booleans or as text, numbers as numbers or text, URL
// lists as one text or a list. These readers give each its one meaning.

export function flag(value) {
  if (typeof value === 'string') return value.trim().toLowerCase() === 'true' || value.trim() === '1';
  return value === true || value === 1;
}

export function number(value, fallback = 0) {
  const n = typeof value === 'number' ? value : parseFloat(value);
  return Number.isFinite(n) ? n : fallback;
}

export function text(value) {
  return typeof value === 'string' ? value : value == null ? '' : String(value);
}

export function urls(value) {
  const list = Array.isArray(value) ? value : [value];
  return list.filter((u) => typeof u === 'string' && u.trim() !== '').map((u) => u.trim());
}

// A CSS length: numbers (or numeric text) are pixels, other text is kept
// (for "100%"), empty gives the fallback.
export function cssLength(value, fallback) {
  const t = text(value).trim();
  if (t === '') return fallback;
  return /^\d+(\.\d+)?$/.test(t) ? `${t}px` : t;
}
