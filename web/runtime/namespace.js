// The runtime's namespace on a page: installed once per window, slots kept
// by their token, commands run from the queue in order.

export const VERSION = 1;

function report(kind, error) {
  console.error('Tovira: the ' + kind + ' slot failed:', error);
}

// Installs the runtime into `win` with `handlers` (slot kind -> function of
// (win, slot, the slot's previous state under the same token)); returns the namespace. A second call finds the first one's
// runner and leaves it (and its slots) alone.
export function install(win, handlers) {
  const ns = win.Tovira && typeof win.Tovira === 'object' ? win.Tovira : {};
  win.Tovira = ns;
  if (ns.version) return ns;
  ns.version = VERSION;
  ns.slots = {};
  const run = (command) => {
    if (typeof command === 'function') {
      try {
        command(ns);
      } catch (error) {
        report('queued', error);
      }
      return;
    }
    const [kind, config] = Array.isArray(command) ? command : [];
    const handler = handlers[kind];
    if (!handler) {
      report(String(kind), new Error('unknown slot kind'));
      return;
    }
    const token = config && typeof config.suffix === 'string' ? config.suffix : '';
    // A token seen before is the same slot answered again (a refresh or a
    // retry): the new answer replaces the old state.
    const slot = { kind, token, config };
    const previous = ns.slots[token];
    ns.slots[token] = slot;
    try {
      handler(win, slot, previous);
    } catch (error) {
      report(kind, error);
    }
  };
  const pending = Array.isArray(ns.que) ? ns.que : [];
  ns.que = {
    push(...commands) {
      commands.forEach(run);
      return commands.length;
    },
  };
  pending.forEach(run);
  return ns;
}
