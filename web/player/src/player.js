// One linear video ad in one box of the page: load, start as the playback
// method says, report, and tell the page how the ad ended.
import videojs from 'video.js/dist/alt/video.core.js';
import { Beacons, runMarkup } from './beacons.js';
import { buildView, floatStyle } from './view.js';
import { loadVast, VastError } from './vast.js';
import { flag, number, text, urls } from './values.js';

const VAST_FETCH_MS = 5000;
const VAST_DEADLINE_MS = 12000;
const MEDIA_TIMEOUT_MS = 10000;
// Share of the player that must be on screen for a view.
const VIEWABLE_SHARE = 0.5;

// The tracker raises these whether or not the VAST document tracks them.
const PROGRESS_EVENTS = ['start', 'firstQuartile', 'midpoint', 'thirdQuartile', 'complete'];

function vastSource(ads) {
  const inline = ads.adTagXML;
  if (typeof inline === 'function') {
    return new Promise((resolve, reject) => {
      inline((error, xml) => (error ? reject(new VastError(900, String(error))) : resolve({ xml: text(xml) })));
    });
  }
  if (typeof inline === 'string' && inline.trim() !== '') return Promise.resolve({ xml: inline });
  const url = text(ads.adTagUrl).trim();
  if (url === '') return Promise.reject(new VastError(303, 'no VAST address or document'));
  return Promise.resolve({ url });
}

// A media element error as a VAST error code: unreachable file 401, anything
// the browser cannot show 405.
function mediaErrorCode(error) {
  return error && error.code === 2 ? 401 : 405;
}

export class Player {
  constructor(options) {
    this.options = options || {};
    this.ads = this.options.ads || {};
    this.handlers = {};
    this.timers = new Set();
    this.state = 'loading'; // loading, waiting, playing, finished
    this.disposed = false;
    this.started = false;
    this.ratio = 0;
    this.floating = false;
    this.viewSeconds = 0;
    this.viewed = false;
    const id = text(this.options.playerId);
    this.box = id ? document.getElementById(id) : null;
    if (!this.box) {
      this.later(() => this.emit('error', { message: `no player box "${id}"` }), 0);
      this.state = 'finished';
      return;
    }
    this.view = buildView(this.box, this.options);
    this.beacons = new Beacons(this.ads, this.view.trackers);
    this.vjs = videojs(this.view.video, { controls: false, preload: 'auto', children: ['mediaLoader'] });
    this.wireView();
    this.observeView();
    this.later(() => this.load(), 0);
  }

  on(name, handler) {
    if (typeof handler === 'function') (this.handlers[name] = this.handlers[name] || []).push(handler);
    return this;
  }

  emit(name, detail = {}) {
    if (this.disposed) return;
    const event = { type: name, ...detail };
    for (const handler of this.handlers[name] || []) {
      try {
        handler.call(this, event);
      } catch (e) {
        console.error(`tovira-player: a '${name}' handler failed`, e);
      }
    }
  }

  dispose() {
    if (this.disposed) return;
    this.disposed = true;
    this.state = 'finished';
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    if (this.observer) this.observer.disconnect();
    if (this.vjs) this.vjs.dispose();
    if (this.view) this.view.root.remove();
  }

  later(fn, ms) {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.disposed) fn();
    }, ms);
    this.timers.add(timer);
    return timer;
  }

  async load() {
    try {
      const source = await vastSource(this.ads);
      const probe = document.createElement('video');
      const loaded = await loadVast(source, {
        fetchMs: number(this.ads.vastTimeout, VAST_FETCH_MS),
        deadlineMs: number(this.ads.vastDeadline, VAST_DEADLINE_MS),
        width: number(this.options.width, 640), canPlay: (type) => probe.canPlayType(type) !== '',
      });
      if (this.disposed) return;
      this.prepare(loaded);
    } catch (e) {
      const code = e instanceof VastError ? e.code : 900;
      this.fail(code, e.message || String(e), { pingErrorUris: false });
    }
  }

  prepare({ mediaFile, tracker }) {
    this.tracker = tracker;
    for (const name of PROGRESS_EVENTS) tracker.on(name, () => this.beacons.report(name));
    tracker.on('clickthrough', (url) => { if (url) window.open(url, '_blank', 'noopener'); });
    this.mediaTimer = this.later(() => this.fail(402, 'the media file did not load in time'),
                                 number(this.ads.mediaTimeout, MEDIA_TIMEOUT_MS));
    this.vjs.one('loadeddata', () => clearTimeout(this.mediaTimer));
    this.vjs.src({ src: mediaFile.fileURL, type: mediaFile.mimeType || 'video/mp4' });
    this.state = 'waiting';
    this.maybeStart();
  }

  // The ad starts as soon as its playback method and the view allow.
  maybeStart() {
    if (this.state !== 'waiting' || this.disposed) return;
    const method = text(this.options.playbackMethod);
    if (method.startsWith('mouseover') && !this.hovered) return;
    if (this.ratio < this.threshold() && this.threshold() > 0) return;
    this.state = 'starting';
    this.autoplay(method !== 'autoplay_muted');
  }

  threshold() {
    const t = number(this.options.threshold);
    return t > 1 ? t / 100 : t;
  }

  async tryPlay() {
    try {
      await this.vjs.play();
      return true;
    } catch (e) {
      return false;
    }
  }

  // With sound when allowed, else muted, else the reader's click starts it.
  async autoplay(withSound) {
    if (withSound) {
      this.vjs.muted(false);
      if (await this.tryPlay()) return;
      if (this.state !== 'starting') return;
    }
    this.vjs.muted(true);
    if (await this.tryPlay()) return;
    if (this.state === 'starting' && !this.disposed) this.view.play.hidden = false;
  }

  wireView() {
    const { root, blocker, play, skip, mute, close, replay } = this.view;
    root.addEventListener('click', (ev) => this.emit('click', { target: ev.target }));
    root.addEventListener('mouseenter', () => { this.hovered = true; this.maybeStart(); });
    blocker.addEventListener('click', () => this.clickThrough());
    play.addEventListener('click', () => {
      play.hidden = true;
      this.vjs.muted(false);
      this.tryPlay();
    });
    skip.addEventListener('click', () => {
      if (skip.classList.contains('tovira-skippable')) this.end('vast.adSkip', 'skip');
    });
    mute.addEventListener('click', () => this.vjs.muted(!this.vjs.muted()));
    if (close) close.addEventListener('click', () => this.end('vast.adSkip', 'close'));
    if (replay) {
      replay.addEventListener('click', () => {
        replay.hidden = true;
        this.vjs.currentTime(0);
        this.tryPlay();
      });
    }

    this.vjs.on('playing', () => this.onPlaying());
    this.vjs.on('timeupdate', () => this.onTime());
    this.vjs.on('ended', () => this.onEnded());
    this.vjs.on('pause', () => this.onPause());
    this.vjs.on('volumechange', () => this.onVolume());
    this.vjs.on('error', () => {
      if (this.state === 'finished') return;
      const error = this.vjs.error();
      this.fail(mediaErrorCode(error), `media error ${error && error.code}: ${error && error.message}`,
                { pingErrorUris: true });
    });
  }

  observeView() {
    if (typeof IntersectionObserver === 'undefined') {
      this.ratio = 1;
      this.measured = true;
      return;
    }
    const t = this.threshold();
    const steps = [0, 0.25, VIEWABLE_SHARE, 0.75, 1].concat(t > 0 && t <= 1 ? [t] : []);
    this.observer = new IntersectionObserver((entries) => {
      for (const entry of entries) this.ratio = entry.intersectionRatio;
      this.measured = true;
      this.onView();
    }, { threshold: steps });
    this.observer.observe(this.box);
  }

  onView() {
    if (this.state === 'waiting') this.maybeStart();
    // Until the first measurement the share on screen is unknown, not zero.
    if (!this.started || this.state === 'finished' || !this.measured) return;
    const limit = Math.max(this.threshold(), VIEWABLE_SHARE);
    const inView = this.ratio >= limit;
    const side = this.options.sideStream || {};
    if (flag(side.enabled)) {
      if (!inView && !this.floating) this.setFloating(true);
      else if (inView && this.floating && flag(side.returnToPage)) this.setFloating(false);
      return;
    }
    if (!flag(this.options.nonViewableBehavior)) return;
    if (!inView && !this.vjs.paused()) {
      this.pausedOutOfView = true;
      this.vjs.pause();
    } else if (inView && this.pausedOutOfView) {
      this.pausedOutOfView = false;
      this.tryPlay();
    }
  }

  setFloating(on) {
    const { root } = this.view;
    this.floating = on;
    root.classList.toggle('tovira-floating', on);
    if (flag(this.options.responsiveReminderSize)) root.classList.toggle('tovira-floating-responsive', on);
    const css = floatStyle(this.options);
    for (const key of ['width', 'height', 'bottom', 'left', 'right', 'zIndex']) {
      root.style[key] = on ? css[key] || '' : '';
    }
    if (!on) {
      root.style.width = this.savedWidth;
      root.style.height = this.savedHeight;
    }
  }

  onPlaying() {
    this.view.play.hidden = true;
    if (this.started) {
      if (this.paused) {
        this.paused = false;
        this.tracker.setPaused(false);
        this.beacons.report('resume');
      }
      return;
    }
    this.started = true;
    this.state = 'playing';
    this.savedWidth = this.view.root.style.width;
    this.savedHeight = this.view.root.style.height;
    this.muted = this.vjs.muted();
    // The tracker reports changes from here on, not the muted start itself.
    this.tracker.muted = this.muted;
    const duration = this.vjs.duration();
    if (Number.isFinite(duration) && duration > 0) this.tracker.setDuration(duration);
    this.tracker.trackImpression();
    this.beacons.report('impression');
    this.view.mute.hidden = false;
    this.showMute();
    this.showSkip(0);
    this.emit('vast.admShow');
    this.onView();
  }

  onTime() {
    if (!this.started || this.state !== 'playing') return;
    const now = this.vjs.currentTime();
    this.tracker.setProgress(now);
    this.showSkip(now);
    const step = now - (this.lastTime || 0);
    this.lastTime = now;
    if (!this.viewed && step > 0 && step < 1 && (this.ratio >= VIEWABLE_SHARE || this.floating)) {
      this.viewSeconds += step;
      if (this.viewSeconds >= number(this.ads.viewableEventTime, 5)) {
        this.viewed = true;
        this.tracker.trackViewableImpression();
        this.beacons.viewable();
      }
    }
  }

  showSkip(now) {
    const { skip } = this.view;
    if (!flag(this.ads.showSkipButton) || this.state !== 'playing') return;
    const left = Math.ceil(number(this.ads.skipOffSet) - now);
    skip.hidden = false;
    if (left > 0) {
      skip.classList.remove('tovira-skippable');
      skip.textContent = (text(this.ads.skipText) || 'Skip in %%TIME%%').replace('%%TIME%%', String(left));
    } else if (!skip.classList.contains('tovira-skippable')) {
      skip.classList.add('tovira-skippable');
      skip.textContent = text(this.ads.skipButtonText) || 'Skip Ad';
    }
  }

  showMute() {
    const { mute } = this.view;
    mute.textContent = this.vjs.muted() ? '\u{1F507}' : '\u{1F50A}';
    mute.setAttribute('aria-label', this.vjs.muted() ? 'Unmute' : 'Mute');
  }

  onVolume() {
    if (!this.started || this.state !== 'playing') return;
    this.showMute();
    const muted = this.vjs.muted();
    if (muted === this.muted) return;
    this.muted = muted;
    this.tracker.setMuted(muted);
    this.beacons.report(muted ? 'mute' : 'unmute');
  }

  onPause() {
    if (!this.started || this.state !== 'playing' || this.vjs.ended() || this.paused) return;
    this.paused = true;
    this.tracker.setPaused(true);
    this.beacons.report('pause');
  }

  onEnded() {
    if (this.state !== 'playing') return;
    this.tracker.setProgress(this.vjs.duration() || this.vjs.currentTime());
    this.tracker.complete();
    this.state = 'finished';
    this.view.skip.hidden = true;
    if (this.view.replay) this.view.replay.hidden = false;
    if (this.floating) this.setFloating(false);
    this.emit('vast.adEnd');
  }

  clickThrough() {
    if (!this.started) {
      if (this.state === 'starting') this.view.play.click();
      return;
    }
    if (this.state !== 'playing') return;
    this.tracker.click();
    this.beacons.report('click');
    if (!this.vjs.paused()) {
      this.vjs.pause();
      this.view.play.hidden = false;
    }
  }

  // The reader stopped the ad: `how` is "skip" or "close".
  end(eventName, how) {
    if (this.state === 'finished') return;
    const wasPlaying = this.started;
    this.state = 'finished';
    if (wasPlaying) {
      if (how === 'skip') this.tracker.skip();
      else this.tracker.close();
      this.beacons.report(how);
    }
    this.vjs.pause();
    this.view.root.hidden = true;
    this.emit(eventName);
  }

  fail(code, message, { pingErrorUris }) {
    if (this.state === 'finished' || this.disposed) return;
    this.state = 'finished';
    clearTimeout(this.mediaTimer);
    if (pingErrorUris && this.tracker) this.tracker.error({ ERRORCODE: code });
    if (this.vjs) this.vjs.pause();
    if (this.view) this.view.root.hidden = true;
    this.showPassback();
    console.warn(`tovira-player: VAST error ${code}: ${message}`);
    this.emit('vast.adError', { code, message });
  }

  showPassback() {
    if (!this.box || !flag(this.options.usePassback)) return;
    const markup = urls(this.options.passBackScript).join('');
    if (markup === '') return;
    runMarkup(this.box, markup).className = 'tovira-passback';
  }
}
