// The page runtime: one global, `Tovira`, shared by every tag on the page.
// Answers of the server push commands onto `Tovira.que`, an array until the
// runtime has loaded and a runner afterwards, so an answer may arrive before
// or after the runtime itself. Loading the runtime again (another tag, or a
// page that includes it twice) finds it installed and changes nothing.
import { banner } from './banner.js';
import { install } from './namespace.js';
import { passback } from './passback.js';
import { prebidBanner } from './prebid_banner.js';
import { prebidVideo } from './prebid_video.js';
import { refresh } from './refresh.js';
import { video } from './video.js';

install(window, { banner, passback, prebid: prebidBanner, prebidVideo, refresh, video });
