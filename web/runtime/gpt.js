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

// The page's slot named `slotName`: a global holding the slot, or the defined
// slot with that ad unit path or element id.
function findSlot(win, slotName, divId) {
  const named = win[slotName];
  if (named && typeof named.getSlotElementId === 'function') return named;
  const slots = win.googletag.pubads().getSlots ? win.googletag.pubads().getSlots() : [];
  return slots.find((slot) => slot.getAdUnitPath() === slotName || slot.getSlotElementId() === divId);
}

export function refreshDfp(win, { slot, div }, suffix) {
  queue(win).push(() => {
    const found = findSlot(win, slot, div);
    if (found) win.googletag.pubads().refresh([found]);
  });
  listenForDfp(win, div, suffix);
}
