// Which parameter keys name a network destination: control servers, media
// edge servers, ICE and proxy servers, report and quality addresses, ports
// and the stream player's URL. The agent logs a page's changes to them; the
// policy service never takes them from a downloaded profile.
#pragma once

#include <string>

namespace kovra {
namespace commons {

// The key as the engine spells it (lower case).
bool is_destination_key(const std::string& key);

}  // namespace commons
}  // namespace kovra
