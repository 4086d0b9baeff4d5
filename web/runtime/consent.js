// The page CMP's answers for the runtime's own requests to the server (the
// refresh of a banner, the retry of a passback): TCF (__tcfapi), GPP
// (__gpp) and US Privacy (__uspapi), each asked once per request with a short
// time-out, as the query values the server reads. A page without a CMP sends
// at once, without them.
export const CONSENT_TIMEOUT_MS = 500;

// Names in the order they are added to an address.
const NAMES = ['gdpr', 'gdpr_consent', 'us_privacy', 'gpp', 'gpp_sid'];

function askTcf(win, answer) {
  win.__tcfapi('addEventListener', 2, (data, success) => {
    if (!success || !data) return answer({});
    // Wait for the visitor's choice (or the one loaded from before).
    const settled = data.gdprApplies === false || data.eventStatus === 'tcloaded' ||
      data.eventStatus === 'useractioncomplete';
    if (!settled) return undefined;
    if (data.listenerId !== undefined) {
      try {
        win.__tcfapi('removeEventListener', 2, () => {}, data.listenerId);
      } catch (error) {
        // A CMP without the command keeps calling; later answers are ignored.
      }
    }
    const values = {};
    if (typeof data.gdprApplies === 'boolean') values.gdpr = data.gdprApplies ? '1' : '0';
    if (typeof data.tcString === 'string' && data.tcString) values.gdpr_consent = data.tcString;
    return answer(values);
  });
}

function askGpp(win, answer) {
  win.__gpp('ping', (data, success) => {
    if (success === false || !data) return answer({});
    const values = {};
    if (typeof data.gppString === 'string' && data.gppString) values.gpp = data.gppString;
    const sections = Array.isArray(data.applicableSections)
      ? data.applicableSections.filter((id) => Number.isInteger(id) && id >= 0) : [];
    if (sections.length) values.gpp_sid = sections.join(',');
    return answer(values);
  });
}

function askUsp(win, answer) {
  win.__uspapi('getUSPData', 1, (data, success) => {
    if (!success || !data || typeof data.uspString !== 'string') return answer({});
    return answer({ us_privacy: data.uspString });
  });
}

// Calls `send` once with the [name, value] pairs the CMPs gave within
// `timeoutMs`; at once, with none, when the page has no CMP.
export function withConsent(win, send, timeoutMs = CONSENT_TIMEOUT_MS) {
  const asks = [];
  if (typeof win.__tcfapi === 'function') asks.push(askTcf);
  if (typeof win.__gpp === 'function') asks.push(askGpp);
  if (typeof win.__uspapi === 'function') asks.push(askUsp);
  if (asks.length === 0) {
    send([]);
    return;
  }
  const found = {};
  let pending = asks.length;
  let done = false;
  let timer;
  const finish = () => {
    if (done) return;
    done = true;
    if (win.clearTimeout) win.clearTimeout(timer);
    send(NAMES.filter((name) => name in found).map((name) => [name, found[name]]));
  };
  const answered = (values) => {
    if (done) return;
    Object.assign(found, values);
    pending -= 1;
    if (pending === 0) finish();
  };
  timer = win.setTimeout(finish, timeoutMs);
  for (const ask of asks) {
    try {
      ask(win, (values) => answered(values));
    } catch (error) {
      answered({});
    }
  }
}
