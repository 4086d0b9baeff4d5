// A page for the runtime's pure parts in Node: storage, timers and fetches
// are recorded; elements are plain objects.
export function fakePage(href = 'https://pub.example/a?x=1') {
  const store = new Map();
  const page = {
    timers: [],
    fetched: [],
    elements: {},
    errors: [],
    location: { href },
    localStorage: {
      getItem: (k) => (store.has(k) ? store.get(k) : null),
      setItem: (k, v) => store.set(k, String(v)),
      removeItem: (k) => store.delete(k),
    },
    store,
    setTimeout(f, ms) {
      page.timers.push({ f, ms });
      return page.timers.length;
    },
    intervals: [],
    cleared: [],
    setInterval(f, ms) {
      page.intervals.push({ f, ms });
      return 100 + page.intervals.length;
    },
    clearInterval(id) {
      page.cleared.push(id);
    },
    fetch(url) {
      page.fetched.push(url);
      return new Promise(() => {});
    },
  };
  page.document = {
    getElementById: (id) => (page.elements[id] ??= { id, innerHTML: '', appendChild() {} }),
    createElement: (tag) => ({ tag, style: {}, setAttribute() {} }),
  };
  return page;
}

export function runTimers(page) {
  const due = page.timers.splice(0);
  due.forEach((t) => t.f());
  return due.map((t) => t.ms);
}
