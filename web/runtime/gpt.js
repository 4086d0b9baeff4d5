// The one Google Publisher Tag snippet: refresh the page's own GPT slot for
// a passback and remember, per suffix, that GPT filled it (the server reads
// that back as DFP_Delivery on the next request).

function queue(win) {
  win.googletag = win.googletag || { cmd: [] };
  win.googletag.cmd = win.googletag.cmd || [];
  return win.googletag.cmd;
}

export function dfpDeliveryKey(suffix) {
  return 'DFP_Delivery_' + suffix;
}

export function listenForDfp(win, divId, suffix) {
  queue(win).push(() => {
    win.googletag.pubads().addEventListener('slotRenderEnded', (event) => {
      if (event.slot.getSlotElementId() === divId) win.localStorage.setItem(dfpDeliveryKey(suffix), 'true');
    });
  });
}

// A global (or a member path "a.b.c" from the window) holding a GPT slot.
function namedSlot(win, slotName) {
  if (!/^[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)*$/.test(slotName || '')) return null;
  let value = win;
  for (const part of slotName.split('.')) {
    value = value != null ? value[part] : undefined;
  }
  return value && typeof value.getSlotElementId === 'function' ? value : null;
}

// The page's slot named `slotName`: a global holding the slot, or the defined
// slot with that ad unit path or element id.
function findSlot(win, slotName, divId) {
  const named = namedSlot(win, slotName);
  if (named) return named;
  const slots = win.googletag.pubads().getSlots ? win.googletag.pubads().getSlots() : [];
  return slots.find((slot) => slot.getAdUnitPath() === slotName || slot.getSlotElementId() === divId);
}

function refreshSlot(win, { slot, div }) {
  queue(win).push(() => {
    const found = findSlot(win, slot, div);
    if (found) win.googletag.pubads().refresh([found]);
  });
}

export function refreshDfp(win, gpt, suffix) {
  refreshSlot(win, gpt);
  listenForDfp(win, gpt.div, suffix);
}

// Slot kind "gptPassback": a passback that is the publisher's GPT slot (its
// element, written by the server, holds this call), refreshed where the
// passback is shown.
export function gptPassback(win, slot) {
  const config = slot.config && typeof slot.config === 'object' ? slot.config : {};
  refreshSlot(win, { slot: String(config.slot || ''), div: String(config.div || '') });
}
