#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addelivery/capping/admission.h"
#include "addelivery/structure/catalogue.h"
#include "addelivery/structure/tovira_output.h"
#include "common/random.h"

// The choice among a level's direct ad sources that passed screening: ranked
// by price when they differ, drawn at random (pacing first) when alike.
namespace addelivery::delivery {

// True when the list must be ranked by price: one source, or sources whose
// (adformat, env_type, bidprice) views differ as JSON texts.
bool ArrayChecker(const std::vector<structure::AdSourceDetails>& adsources);

// The position of the highest-priced source (raw catalogue price; ties keep
// the earlier source; an unreadable price counts as 0 and its error is
// printed). The list must not be empty.
std::size_t HighestCPMIndex(const std::vector<structure::AdSourceDetails>& adsources);
structure::AdSourceDetails HighestCPMCal(const std::vector<structure::AdSourceDetails>& adsources);

// A uniform position in [0, n), n > 0, by rejection so that no position is
// favoured.
std::size_t UniformIndex(std::size_t n, common::RandomSource& random);

// Which markup renders a source.
enum class RenderKind { kNothing, kBanner, kVideo };

// The price-ranked winner: banner for template type "1" with a "Banner"
// format, video for other formats and for types "2" and "3".
RenderKind WinnerRenderKind(std::string_view template_type, std::string_view adformat);
// A randomly drawn source: banner for type "1" whatever its format, video
// for "2" and "3".
RenderKind RandomRenderKind(std::string_view template_type);

// A random draw: the drawn position and whether its delivery is counted.
struct RandomPick {
  std::size_t index = 0;
  bool record_delivery = false;
};

// Draws uniformly from the "asap" sources, else the "even" ones (both
// counted), else the rest (not counted); nullopt for an empty list.
std::optional<RandomPick> DrawRandomAd(const std::vector<structure::AdSourceDetails>& adsources,
                                       common::RandomSource& random);

// The steps around the choice, replaceable in tests.
struct DirectServices {
  using Render =
      std::function<boost::asio::awaitable<void>(structure::AdSourceDetails, structure::ToviraOutputPtr)>;
  using Admit = std::function<boost::asio::awaitable<capping::Admission>(structure::AdSourceDetails,
                                                                         capping::CapEnforcement)>;
  using Convert =
      std::function<boost::asio::awaitable<std::optional<double>>(double, std::string, std::string)>;

  Render banner;    // banner markup
  Render video;     // video markup; when unset a video choice renders nothing
  Admit admit;      // admits and counts a delivery against the source's capping
  Convert convert;  // price, bidding currency, account currency -> converted price, nullopt: no rate
  common::RandomSource* random = nullptr;
};

// Whether markup of `kind` shows something for `adsource`: banner markup
// knows the four banner types only, and video markup must be present.
bool Renders(RenderKind kind, const structure::AdSourceDetails& adsource, const DirectServices& services);

// The server's own services: banner and video markup, capping, currency conversion and
// the system random source.
DirectServices DefaultDirectServices();

// Chooses and renders (or, on a multi-format level, records with its
// converted price) one of `survivors`. Runs as one of the level's tasks.
// A paced winner is rendered only once its delivery is admitted against its
// cap; a refused winner is left out and the choice is made again among the
// others. A winner that no markup can show is neither counted nor delivered,
// so the walk goes on to the next level.
boost::asio::awaitable<void> DirectAD(structure::ToviraOutputPtr ctx,
                                      std::vector<structure::AdSourceDetails> survivors);
boost::asio::awaitable<void> DirectAD(structure::ToviraOutputPtr ctx,
                                      std::vector<structure::AdSourceDetails> survivors,
                                      DirectServices services);

// Draws one source, converts its price and renders it; pacing draws are
// admitted first. The position of a drawn source whose delivery was
// refused, nullopt otherwise.
boost::asio::awaitable<std::optional<std::size_t>> RandomAdDelivery(
    std::vector<structure::AdSourceDetails> adsources, structure::ToviraOutputPtr ctx,
    DirectServices services);

// Renders `adsource` by the tag template's type.
boost::asio::awaitable<void> RandomAdRender(structure::ToviraOutputPtr ctx,
                                            structure::AdSourceDetails adsource, DirectServices services);

}  // namespace addelivery::delivery
