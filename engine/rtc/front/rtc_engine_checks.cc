#include "engine/rtc/front/rtc_engine_checks.h"

#include <bitset>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/commons/system_util.h"

namespace kovra {
namespace rtc {

namespace {

constexpr size_t kMaxChannelNameLength = 64;

std::bitset<256> g_channelNameChars;
std::once_flag g_channelNameCharsOnce;

void buildChannelNameChars() {
  for (int c = 'a'; c <= 'z'; ++c) g_channelNameChars.set(c);
  for (int c = 'A'; c <= 'Z'; ++c) g_channelNameChars.set(c);
  for (int c = '0'; c <= '9'; ++c) g_channelNameChars.set(c);
  for (const char* p = " !#$%&()+,-.:;<=>?@[]^_`{|}~"; *p != '\0'; ++p)
    g_channelNameChars.set(static_cast<unsigned char>(*p));
}

}  // namespace

bool isValidChannelName(const char* name) {
  std::call_once(g_channelNameCharsOnce, buildChannelNameChars);
  if (name == nullptr) return false;
  const size_t length = std::strlen(name);
  if (length == 0 || length > kMaxChannelNameLength) return false;
  if (std::strcmp(name, "null") == 0) return false;
  for (size_t i = 0; i < length; ++i)
    if (!g_channelNameChars.test(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

bool isRefusedVideoProfile(int profile) {
  switch (profile) {
    case 2:
    case 10:
    case 12:
    case 22:
    case 32:
    case 42:
      return true;
    default:
      return false;
  }
}

int formatQualityReportUrl(const std::string& appId, const char* channel, uint32_t listenerUid,
                           uint32_t speakerUid, int format, std::string& out) {
  const std::string vendor = commons::url_encode(appId);
  const std::string name = commons::url_encode(channel != nullptr ? channel : "");
  std::string url = "http://";
  url += kQualityReportServer;
  char numbers[64];
  if (speakerUid != 0) {
    std::snprintf(numbers, sizeof(numbers), "/zeldk/public/report?speaker=%u&listener=%u",
                  speakerUid, listenerUid);
  } else {
    std::snprintf(numbers, sizeof(numbers), "/zeldk/public/report?listener=%u", listenerUid);
  }
  url += numbers;
  url += "&venderID=";
  url += vendor;
  url += "&channelName=";
  url += name;
  if (format == 1) url += "&needHtml=1";
  if (url.size() > kQualityReportUrlMax) return -1;
  out = std::move(url);
  return 0;
}

}  // namespace rtc
}  // namespace kovra
