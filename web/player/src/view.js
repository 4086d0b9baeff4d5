// The player's own elements over the video: the click area ("vast-blocker"),
// skip, mute, close, logo and the play button of click-to-play.
import { flag, number, text, cssLength } from './values.js';

function element(tag, className, parent) {
  const el = document.createElement(tag);
  el.className = className;
  if (parent) parent.appendChild(el);
  return el;
}

export function buildView(box, options) {
  const root = element('div', 'tovira-player');
  root.style.width = cssLength(options.width, '100%');
  root.style.height = cssLength(options.height, '100%');
  if (flag(options.responsiveSize)) root.classList.add('tovira-responsive');
  const ads = options.ads || {};
  const style = ads.style || {};
  if (style.zIndex !== undefined && text(style.zIndex) !== '') root.style.zIndex = text(style.zIndex);

  const video = element('video', 'video-js tovira-video', root);
  video.setAttribute('playsinline', '');
  video.setAttribute('preload', 'auto');

  const overlay = element('div', 'tovira-overlay', root);
  const blocker = element('div', 'vast-blocker', overlay);
  const play = element('button', 'tovira-play', overlay);
  play.type = 'button';
  play.setAttribute('aria-label', 'Play');
  play.hidden = true;
  const skip = element('div', `tovira-skip tovira-${text(ads.skipButtonLocation) || 'bottom-right'}`, overlay);
  skip.hidden = true;
  const mute = element('button', 'tovira-mute', overlay);
  mute.type = 'button';
  mute.hidden = true;
  const ui = options.Ui || {};
  let close = null;
  if (flag(ui.closeButton)) {
    close = element('button', 'tovira-close', root);
    close.type = 'button';
    close.setAttribute('aria-label', 'Close');
    close.textContent = '\u00d7';
  }
  let replay = null;
  if (flag(ui.replayButton)) {
    replay = element('button', 'tovira-replay', overlay);
    replay.type = 'button';
    replay.textContent = 'Replay';
    replay.hidden = true;
  }
  const logo = options.logo || {};
  if (flag(logo.enabled) && text(logo.image) !== '') {
    const link = element('a', 'tovira-logo', root);
    link.target = '_blank';
    link.rel = 'noopener';
    if (text(logo.url) !== '') link.href = text(logo.url);
    const img = element('img', '', link);
    img.src = text(logo.image);
    img.alt = '';
    if (number(logo.width) > 0) img.style.width = `${number(logo.width)}px`;
    if (number(logo.height) > 0) img.style.height = `${number(logo.height)}px`;
    link.style.opacity = text(logo.opacity) || '1';
  }
  const trackers = element('div', 'tovira-trackers', root);
  box.appendChild(root);
  return { root, video, overlay, blocker, play, skip, mute, close, replay, trackers };
}

// The floating (side stream) look: fixed in a corner of the window.
export function floatStyle(options) {
  const side = options.sideStream || {};
  const position = text(side.position) || 'bottom-left';
  const css = { width: cssLength(side.width, '320px'), height: cssLength(side.height, '180px'),
    bottom: cssLength(side.offsetB, '10px') };
  if (position.endsWith('right')) css.right = cssLength(side.offsetR, '10px');
  else css.left = cssLength(side.offsetL, '10px');
  if (flag(options.useReminderZindex) && text(options.reminderZindex) !== '') css.zIndex = text(options.reminderZindex);
  return css;
}
