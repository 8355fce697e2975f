// Argument checks and texts of the engine API that have rules of their own:
// channel names, refused video profiles and the quality report address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovra {
namespace rtc {

// 1 to 64 bytes, not exactly "null", each byte a letter, a digit, a space or
// one of ! # $ % & ( ) + , - . : ; < = > ? @ [ ] ^ _ ` { | } ~. Null counts as
// empty.
bool isValidChannelName(const char* name);

// The ids setVideoProfile refuses (2, 10, 12, 22, 32, 42).
bool isRefusedVideoProfile(int profile);

// Host of the quality report page. No built-in public address: the page is
// served on this machine unless a deployment changes it.
constexpr const char kQualityReportServer[] = "127.0.0.1";
// Longest address handed out. Escaping can triple a 64-byte channel name, so
// the bound leaves room for that and any sensible application id; beyond it
// the address is refused rather than cut.
constexpr size_t kQualityReportUrlMax = 1023;

// The quality report address for a channel: the vendor id (application id)
// and the channel name are percent-encoded. speakerUid 0 leaves the speaker
// out; format 1 asks for the HTML page. -1 (out untouched) when the address
// would pass kQualityReportUrlMax: an address is never cut.
int formatQualityReportUrl(const std::string& appId, const char* channel, uint32_t listenerUid,
                           uint32_t speakerUid, int format, std::string& out);

}  // namespace rtc
}  // namespace kovra
