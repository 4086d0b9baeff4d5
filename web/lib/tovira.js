// Tovira.js: the platform's loader. It brings Prebid.js (global `pbjs`, its
// command queue `pbjs.que` kept) with the modules the delivered Prebid pages
// configure (currency, floors, supply chain, consent), the bidder adapters the
// catalogue's Prebid sources name, and this platform's own bidder adapter.
// The same bundle is built again as tovira-prebid.js under the global
// `toviraPbjs`: the copy the page runtime's own auctions run on.
import pbjs from 'prebid.js';
import 'prebid.js/modules/currency';
import 'prebid.js/modules/priceFloors';
import 'prebid.js/modules/schain';
import 'prebid.js/modules/consentManagementTcf';
import 'prebid.js/modules/consentManagementUsp';
import 'prebid.js/modules/consentManagementGpp';
import 'prebid.js/modules/appnexusBidAdapter';
import '../prebid/toviraBidAdapter.js';

pbjs.processQueue();
