// Stands in for Prebid.js's bidder factory in the adapter's tests: keeps the
// bidder the adapter registers.
export const registered = [];
export function registerBidder(bidder) {
  registered.push(bidder);
}
