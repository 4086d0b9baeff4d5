// Query-value escaping as the server does it: every byte but letters,
// digits and "-_.~" percent-encoded, a space as "+".
export function queryEscape(value) {
  return encodeURIComponent(String(value))
    .replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase())
    .replace(/%20/g, '+');
}

// `base` + `path` + "?" + the pairs as query values, in their order.
export function queryUrl(base, path, pairs) {
  const query = pairs.map(([name, value]) => name + '=' + queryEscape(value)).join('&');
  return base + path + (query ? '?' + query : '');
}
