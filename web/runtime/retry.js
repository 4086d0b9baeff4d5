// The one retry counter of the page: how many more times a slot may ask the
// server again, kept in local storage under "TEMPTAG_" + tag id + suffix as
// "<suffix>_<left>", so that a reload of the answer into the same slot keeps
// counting down instead of starting over.

export function retryKey(tagId, suffix) {
  return 'TEMPTAG_' + tagId + suffix;
}

// A counter over `storage` (a Storage-like object) for one tag and suffix,
// starting at `max` once start() finds none stored.
export function retryCounter(storage, tagId, suffix, max) {
  const key = retryKey(tagId, suffix);
  const start = () => {
    if (storage.getItem(key) === null) storage.setItem(key, suffix + '_' + max);
  };
  return {
    key,
    start,
    // What is stored: the suffix the count belongs to and the tries left.
    // Nothing stored (never started, or used up) reads as no try left.
    read() {
      const [stored, left] = String(storage.getItem(key)).split('_');
      const count = parseInt(left, 10);
      return { stored, left: Number.isFinite(count) ? count : 0 };
    },
    // Uses up one try: true when one was left; false once none is, and the
    // count is then dropped.
    take() {
      const { stored, left } = this.read();
      if (left > 0) {
        storage.setItem(retryKey(tagId, stored), stored + '_' + (left - 1));
        return true;
      }
      storage.removeItem(key);
      return false;
    },
    stored() {
      return this.read().stored;
    },
  };
}
