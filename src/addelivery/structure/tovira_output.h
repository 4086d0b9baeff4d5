#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "addelivery/privacy/privacy.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/global_variables.h"
#include "addelivery/structure/placeholder_records.h"
#include "net/http_types.h"

namespace addelivery::structure {

// The delivery context: one per delivery request, created zeroed by the
// entry flow and shared (through ToviraOutputPtr) by every coroutine working
// on that request. Each step reads what earlier steps left and writes its own
// results. The waterfall's parallel tasks append to the lists only under
// their priority level's lock; lists are never shrunk within a request.
//
// Members without a user keep their zero values; their places belong to the
// record's layout.
struct ToviraOutput {
  net::RequestPtr R;  // the incoming request: headers, query, cookies, peer
  // When the entry flow took the request up; outgoing calls' deadlines count
  // from here.
  std::chrono::steady_clock::time_point Arrival = std::chrono::steady_clock::now();
  // Why the tag's catalogue records could not be read (Redis not reachable
  // or not answering); empty when Redis answered, whatever it held.
  std::string Catalogue_error;
  std::string Adunit_id;
  AdUnitDetails Adunit_details;
  std::string Provider_id;
  std::string Tag_id;
  TagGeneration Tag_Generation;
  TempGeneration Temp_Generation;
  Tagsettings Banner_Template;
  Outstream_Template OutstreamTemplate;
  Instream_Template InstreamTemplate;
  ProviderDetails Provider_Details;
  GlobalVariables Globalvariable;
  structure::PublisherDetails PublisherDetails;
  std::string Publisher_id;
  std::string ImpUrl;
  std::string ClickUrl;
  std::string CORSDomain;
  std::string Html;
  std::string Adunit_type;  // "async", "PrebidPriority", "VideoVast", "Adapter"
  std::int64_t Priority_Level = 0;
  std::int64_t Priority_Call = 0;
  std::int64_t Priority_Next = 0;
  std::vector<AdSourceDetails> Adsource_details;
  std::string Adsource_id;
  std::string ScreenRes;
  std::string Playertype;
  net::RequestPtr Request;
  std::string Autorefreshrand;
  std::string Capping;
  std::map<std::string, std::string> ArrayOfCapping;
  std::string Addelivery_Tag;
  double PrgrmPrice = 0;
  double DrtPrice = 0;
  std::string MultiadPrebidCal;
  std::string MultiadPrebidCPM;
  std::int64_t MultiadWinAdType = 0;
  std::int64_t MultiAdformatPriority = 0;
  std::string Autorefresh;
  std::string DeliveryAdType;
  std::string Js;
  std::string Account_currency;
  std::string Bidding_currency;
  std::string AdapterHTML;
  std::string AdapterPrice;
  std::string AdapterAdtype;
  std::string AdapterVASTtag;
  std::string AdapterVastTracking;
  std::string AdapterVASTImpression;
  std::string AdapterVASTClick;
  std::string AdapterTrackingURL;
  std::string AdapterDeliverAdType;
  // The cookie-sync addresses of the adapter's RTB calls: handed to the
  // page's Prebid.js in the answer, which places them as its user-sync
  // settings and the visitor's consent allow.
  std::vector<std::string> AdapterSyncUrls;
  std::string Request_Id;
  std::string Prebid_Resonse;
  std::string Is_Prebidwon;
  std::string Bidding_price;
  std::string Viewable_Html;
  std::string Viewable_Imp;
  std::string Viewable_Enable;
  std::string Viewable_Rand;
  std::vector<AdSourceDetails> Drtadsource;
  std::vector<AdSourceDetails> DrtadsourceRes;
  std::vector<AdSourceDetails> Prgrmadsource;
  std::vector<AdSourceDetails> PrgrmadsourceRes;
  std::vector<AdSourceDetails> MPadsource;
  std::vector<AdSourceDetails> RTBAdsources;
  std::vector<AdSourceDetails> RTBAdsourcesRes;
  std::vector<AdSourceDetails> PrebidAdsources;
  std::vector<AdSourceDetails> MPRTBAdsources;
  std::vector<AdSourceDetails> MPPrebidAdsources;
  AdSourceDetails MultiAdFinalDir;
  adrtb::RTBResponse MultiAdFinalRTB;
  AdSourceDetails AdapterFinalAdsource;
  Video_Template Video_Temp;
  bool Multiads = false;
  bool MarketPlaceAds = false;
  bool Internal_ad = false;
  bool External_ad = false;
  bool MultiAdFormat = false;
  bool PrebidConnected = false;
  bool NextPriority = false;
  bool AdDelivered = false;
  std::string Viewable_Tagid;
  std::string VastRetry_Enable;
  std::string Is_Libload;
  bool Is_Multiadformat = false;
  std::string Videovastadtype;
  std::string Videovastresponsetype;
  std::string Impcap;
  std::string Passbackcall;
  std::string Is_vastretry;
  std::string DFP_Delivery;
  std::string FinalAdsourceType;
  // Each asked RTB source's outcome (adsource id, outcome name), so an
  // operator can tell why a source did not bid.
  std::vector<std::pair<std::string, std::string>> RTBOutcomes;
  // The tag publisher's privacy policy, then what the request's signals
  // allow under it (read once the ad unit is known).
  privacy::Policy Privacy_policy;
  privacy::Decision Privacy;
};

// How the request's coroutines hold the context.
using ToviraOutputPtr = std::shared_ptr<ToviraOutput>;

}  // namespace addelivery::structure
