// The page-side entry: `toVira.load(options)` starts one ad player.
import { Player } from './player.js';

if (!window.toVira) {
  window.toVira = { load: (options) => new Player(options) };
}
