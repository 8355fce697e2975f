#include "engine/rtc/media/video_profile.h"

#include <cstdint>
#include <mutex>

#include "engine/commons/json_wrapper.h"
#include "engine/rtc/core/rtc_context.h"

namespace kovra {
namespace rtc {

namespace {

struct ProfileRow {
  int32_t id;
  int16_t width;
  int16_t height;
  int16_t frameRate;
  int16_t bitrate;  // kbit/s
};

constexpr int32_t kCustomProfileId = -1;

// Searched in this order, after the custom row; not sorted by id (100 stands
// between 39 and 40).
constexpr ProfileRow kProfiles[] = {
    {0, 160, 120, 15, 65},      {2, 120, 120, 15, 50},      {10, 320, 180, 15, 140},
    {12, 180, 180, 15, 100},    {13, 240, 180, 15, 120},    {20, 320, 240, 15, 200},
    {22, 240, 240, 15, 140},    {23, 424, 240, 15, 220},    {30, 640, 360, 15, 400},
    {32, 360, 360, 15, 260},    {33, 640, 360, 30, 600},    {35, 360, 360, 30, 400},
    {36, 480, 360, 15, 320},    {37, 480, 360, 30, 490},    {38, 640, 360, 15, 800},
    {39, 640, 360, 24, 800},    {100, 640, 360, 24, 1000},  {40, 640, 480, 15, 500},
    {42, 480, 480, 15, 400},    {43, 640, 480, 30, 750},    {45, 480, 480, 30, 600},
    {47, 848, 480, 15, 610},    {48, 848, 480, 30, 930},    {49, 640, 480, 10, 400},
    {50, 1280, 720, 15, 1130},  {52, 1280, 720, 30, 1710},  {54, 960, 720, 15, 910},
    {55, 960, 720, 30, 1380},   {60, 1920, 1080, 15, 2080}, {62, 1920, 1080, 30, 3150},
    {64, 1920, 1080, 60, 4780}, {66, 2560, 1440, 30, 4850}, {67, 2560, 1440, 60, 7350},
    {70, 3840, 2160, 30, 8190}, {72, 3840, 2160, 60, 13500},
};

// The custom row is written by application threads (setVideoProfileEx) and
// read on the engine thread; the lock keeps a look-up from seeing half of an
// update. It lives for the process, so its values outlast engine instances.
std::mutex g_customLock;
ProfileRow g_custom{kCustomProfileId, 0, 0, 0, 0};

// Copies the row with this id into row; false when there is none.
bool findProfile(int profile, ProfileRow& row) {
  if (profile == kCustomProfileId) {
    std::lock_guard<std::mutex> guard(g_customLock);
    row = g_custom;
    return true;
  }
  for (const ProfileRow& r : kProfiles) {
    if (r.id == profile) {
      row = r;
      return true;
    }
  }
  return false;
}

}  // namespace

bool VideoProfile::getVideoOptionsByProfile(RtcContext& context, int profile, bool swap,
                                            VideoNetOptions& out) {
  ProfileRow row{};
  if (!findProfile(profile, row)) return false;
  out.width = swap ? row.height : row.width;
  out.height = swap ? row.width : row.height;
  out.frameRate = row.frameRate;
  out.bitrate = row.bitrate;
  if (quorinApp(context, false)) {
    const int limit = getVideoBitrateLimitation(context, -1);
    if (limit > 0) out.bitrate = limit / 1000;
  }
  return true;
}

void VideoProfile::setVideoProfile(int width, int height, int frameRate, int bitrate) {
  std::lock_guard<std::mutex> guard(g_customLock);
  g_custom.width = static_cast<int16_t>(width);
  g_custom.height = static_cast<int16_t>(height);
  g_custom.frameRate = static_cast<int16_t>(frameRate);
  g_custom.bitrate = static_cast<int16_t>(bitrate);
}

bool VideoProfile::quorinApp(RtcContext& context, bool def) {
  bool value = def;
  context.withProfile([&value](JsonWrapper& profile) {
    if (!profile.isValid()) return;
    JsonWrapper engine = profile.getObject("audioEngine");
    if (engine.isValid()) value = engine.getBooleanValue("lurex", value);
  });
  return value;
}

int VideoProfile::getVideoBitrateLimitation(RtcContext& context, int def) {
  int value = def;
  context.withProfile([&value](JsonWrapper& profile) {
    if (!profile.isValid()) return;
    JsonWrapper engine = profile.getObject("audioEngine");
    if (engine.isValid()) value = engine.getIntValue("maxBitRateSupported", value);
  });
  return value;
}

}  // namespace rtc
}  // namespace kovra
