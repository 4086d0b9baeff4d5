/*
 * OpenAdViewability: how much of an ad element a visitor can see.
 *
 *   var oav = new OpenAdViewability();
 *   oav.DEBUG_MODE = true;               // log every measurement to the console
 *                                        // (on by itself when the page's address
 *                                        // has the query flag tovira_debug=1)
 *   oav.checkViewability(element, function (check) {
 *     // check.percentViewable: 0..100, the share of the element's area inside
 *     // the viewport while the page is visible
 *   });
 *
 * The callback runs once with the first measurement and again whenever the
 * visible share changes (in steps of 1 %) or the page is hidden or shown.
 * A hidden page (another tab, a minimised window) counts as 0 %.
 */
(function (global) {
  'use strict';

  var STEPS = [];
  for (var i = 0; i <= 100; i++) STEPS.push(i / 100);

  function OpenAdViewability() {
    var search = global.location && global.location.search || '';
    this.DEBUG_MODE = /[?&]tovira_debug=1(&|$)/.test(search);
  }

  OpenAdViewability.prototype.log = function (text) {
    if (this.DEBUG_MODE && global.console) global.console.log('[OpenAdViewability] ' + text);
  };

  OpenAdViewability.prototype.checkViewability = function (element, callback) {
    var self = this;
    if (!element || typeof callback !== 'function') {
      self.log('no element to measure');
      return null;
    }
    if (typeof global.IntersectionObserver !== 'function') {
      self.log('IntersectionObserver is not available; nothing is measured');
      return null;
    }

    var ratio = 0;
    var reported = -1;
    var target = element;

    function visible() {
      return !global.document || global.document.visibilityState !== 'hidden';
    }

    function report() {
      var percent = visible() ? Math.round(ratio * 100) : 0;
      if (percent === reported) return;
      reported = percent;
      self.log((element.id || 'element') + ' is ' + percent + '% viewable');
      try {
        callback({ percentViewable: percent });
      } catch (e) {
        self.log('callback failed: ' + e);
      }
    }

    // A wrapper without a box of its own (display: contents, or an empty
    // inline element) has no area; its first child with one is measured.
    function measurable(el) {
      if (el.getBoundingClientRect) {
        var r = el.getBoundingClientRect();
        if (r.width > 0 && r.height > 0) return el;
      }
      var children = el.children || [];
      for (var c = 0; c < children.length; c++) {
        var found = measurable(children[c]);
        if (found) return found;
      }
      return null;
    }

    var observer = new global.IntersectionObserver(function (entries) {
      for (var e = 0; e < entries.length; e++) {
        if (entries[e].target === target) ratio = entries[e].isIntersecting ? entries[e].intersectionRatio : 0;
      }
      report();
    }, { threshold: STEPS });

    function observe() {
      target = measurable(element) || element;
      observer.observe(target);
    }

    // The creative may get its size only once its image has loaded.
    if (measurable(element)) {
      observe();
    } else {
      var tries = 0;
      var wait = global.setInterval(function () {
        tries++;
        if (measurable(element) || tries >= 50) {
          global.clearInterval(wait);
          observe();
        }
      }, 100);
    }

    if (global.document && global.document.addEventListener) {
      global.document.addEventListener('visibilitychange', report);
    }

    return {
      stop: function () {
        observer.disconnect();
        if (global.document && global.document.removeEventListener) {
          global.document.removeEventListener('visibilitychange', report);
        }
      }
    };
  };

  global.OpenAdViewability = OpenAdViewability;
})(window);
