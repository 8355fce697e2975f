// The parameters through which a page chooses where the engine sends
// traffic: control servers, media edge servers, ICE and proxy servers,
// report and quality addresses. A permitted page may still set them, but
// every change is logged so that a user can see where a page sent the
// engine. Credentials and query strings in the values are left out.
#pragma once

#include <string>
#include <vector>

namespace kovra {
namespace agent {

// True for a parameter key that names a network destination.
bool is_destination_key(const std::string& key);

// "key = value" for every destination key of the JSON object text (other
// keys and texts that aren't a JSON object give nothing), each value
// compact, redacted and printable.
std::vector<std::string> describe_destination_changes(const std::string& parameters);

// The text with user information ("user:secret@") and query strings
// ("?token=...") of the addresses in it replaced by "***".
std::string redact_destination(const std::string& text);

}  // namespace agent
}  // namespace kovra
