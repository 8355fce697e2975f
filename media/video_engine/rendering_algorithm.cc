#include "media/video_engine/rendering_algorithm.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>

#include "media/base/system/trace/trace.h"
#include "media/video_engine/i_group_streaming_video.h"

namespace kovra {
namespace media {

namespace {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  KovraRTC::Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceChatEngine, -1, "%s", text);
}

// The text of the line that starts at pos, without its line break.
std::string LineAt(const std::string& text, size_t pos) {
  const size_t end = text.find('\n', pos);
  return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

int32_t ClampToInt32(__int128 value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint16_t ClampToU16(int32_t value) {
  return static_cast<uint16_t>(std::min<int32_t>(std::max<int32_t>(value, 0), UINT16_MAX));
}

}  // namespace

int RenderingAlgorithm::CollectVideoStatusData(IGroupStreamingVideo* engine, int durationMs) {
  if (engine == nullptr) return -1;
  users_.clear();
  userCount_ = 0;
  connectedCount_ = 0;
  bps_ = fps_ = width_ = height_ = 0;
  sizeChanged_ = fpsChanged_ = bpsChanged_ = false;
  restoring_ = false;
  durationMs_ = durationMs;

  Log("[STREAMING] #########################################");
  Log("[STREAMING] Duration: %d ms", durationMs_);
  Log("[STREAMING] max significant remote users = %d fpsFactor = %f sizeFactor = %f",
      kMaxSignificantUsers, kFpsFactor, kSizeFactor);
  Log("[STREAMING] threshold(S=%.1f P=%.1f)", kThresholdS, kThresholdP);

  const std::string report = engine->getUserParams();
  if (report.empty()) return -1;
  unsigned int count = 0;
  if (sscanf(LineAt(report, 0).c_str(), " users: %u", &count) != 1 || count == 0) return -1;

  Log("[STREAMING] video engine parameters:");
  KovraRTC::Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceChatEngine, -1, "[STREAMING] %s",
                       report.c_str());
  Log("[STREAMING] total user count %u", count);

  // Records grow with the lines actually present, so an announced count the
  // text cannot back costs nothing before the missing line ends the run.
  users_.reserve(std::min<unsigned int>(count, 64));
  size_t pos = 0;
  for (unsigned int i = 0; i < count; ++i) {
    const size_t lineBreak = report.find('\n', pos);
    if (lineBreak == std::string::npos) {
      users_.clear();
      return -1;
    }
    pos = lineBreak + 1;
    int viewWidth = 0, viewHeight = 0, rendered = 0, high = 0, width = 0, height = 0;
    int connected = 0;
    unsigned int uid = 0;
    // Each line is read on its own: a short line leaves its missing fields
    // at 0 instead of taking them from the next line.
    sscanf(LineAt(report, pos).c_str(),
           " size %d x %d rendered %d high %d vedio %d x %d uid %u connected %d ", &viewWidth,
           &viewHeight, &rendered, &high, &width, &height, &uid, &connected);
    UserRecord user;
    user.uid = uid;
    user.renderedFrames = rendered;
    user.viewWidth = viewWidth;
    user.viewHeight = viewHeight;
    user.pictureWidth = width;
    user.pictureHeight = height;
    user.onHighStream = high == 1;
    if (uid != 0) {
      if (width != 0 && height != 0) {
        user.sizeRatio = (static_cast<float>(viewWidth) * static_cast<float>(viewHeight)) /
                         (static_cast<float>(width) * static_cast<float>(height));
        if (!user.onHighStream) user.sizeRatio *= 0.25f;
      }
      if (connected != 0) ++connectedCount_;
    }
    users_.push_back(user);
  }
  userCount_ = static_cast<int32_t>(std::min<size_t>(users_.size(), INT32_MAX));
  Log("[STREAMING] online remote users: %d", connectedCount_);

  const size_t settingsBreak = report.find('\n', pos);
  if (settingsBreak == std::string::npos) return -1;
  int bps = 0, fps = 0, width = 0, height = 0;
  const int read = sscanf(LineAt(report, settingsBreak + 1).c_str(),
                          " bpscfg %d fpscfg %d sizecfg %d x %d ", &bps, &fps, &width, &height);
  bps_ = bps;
  fps_ = fps;
  width_ = width;
  height_ = height;
  if (origWidth_ == 0 && read == 4) {
    origBps_ = bps_;
    origFps_ = fps_;
    origWidth_ = width_;
    origHeight_ = height_;
  }
  return 0;
}

bool RenderingAlgorithm::OriginalsKnown() const {
  return origWidth_ > 0 && origHeight_ > 0 && origBps_ > 0 && origFps_ > 0;
}

int RenderingAlgorithm::MakeDecision() {
  if (connectedCount_ + 1 < 5) {
    // The group has shrunk below four: what an earlier run lowered goes
    // back to the original once; the streams stay as they are.
    if (!lowered_ || !OriginalsKnown()) return -1;
    Log("[STREAMING] online remote users %d: original settings %d x %d, bps %d fps %d back",
        connectedCount_, origWidth_, origHeight_, origBps_, origFps_);
    restoring_ = true;
    lowered_ = false;
    RestoreSendSettings();
    return 0;
  }
  Score();
  Select();
  Log("[STREAMING] original settings: %d x %d, bps %d fps %d", origWidth_, origHeight_, origBps_,
      origFps_);
  if (!OriginalsKnown()) return 0;
  LowerSendSettings();
  lowered_ = width_ != origWidth_ || height_ != origHeight_ || fps_ != origFps_ ||
             bps_ != origBps_;
  return 0;
}

void RenderingAlgorithm::Score() {
  const double duration = static_cast<double>(durationMs_);
  for (UserRecord& user : users_) {
    if (user.uid == 0) continue;
    const double rendered = static_cast<double>(user.renderedFrames) * 1000.0;
    if (rendered < kThresholdS * duration) {
      user.decision = kNotCandidate;
    } else if (rendered > kThresholdP * duration) {
      user.decision = kCandidate;
      user.score = user.onHighStream ? kFpsFactor : kFpsFactor * 0.25f;
    } else if (user.onHighStream) {
      user.decision = kCandidate;
      user.score = kFpsFactor * 0.125f;
    } else {
      user.decision = kNotCandidate;
    }
    if (user.sizeRatio < 0.8f) {
      user.decision = kNotCandidate;
    } else if (user.decision == kCandidate) {
      user.score = user.sizeRatio * kSizeFactor + user.score;
    }
    Log("[STREAMING] user %u score %f", user.uid, user.score);
  }
}

void RenderingAlgorithm::Select() {
  for (int round = 0; round < kMaxSignificantUsers; ++round) {
    UserRecord* best = nullptr;
    for (UserRecord& user : users_) {
      if (user.uid == 0 || user.decision != kCandidate) continue;
      if (best == nullptr || user.score > best->score) best = &user;
    }
    if (best == nullptr) return;
    best->decision = kHighStream;
    Log("[STREAMING] user %u rendered frames %d duration %u", best->uid, best->renderedFrames,
        static_cast<unsigned int>(durationMs_));
  }
}

void RenderingAlgorithm::LowerSendSettings() {
  const int32_t n = connectedCount_;
  int64_t capWidth = 640, capHeight = 360;
  if (n >= 13) {
    capWidth = kSmallCapWidth;
    capHeight = kSmallCapHeight;
  } else if (n >= 7) {
    capWidth = kMediumCapWidth;
    capHeight = kMediumCapHeight;
  }
  const int64_t capArea = capWidth * capHeight;
  if (static_cast<int64_t>(width_) * height_ > capArea) {
    width_ = static_cast<int32_t>(capWidth);
    height_ = static_cast<int32_t>(capHeight);
    sizeChanged_ = true;
  } else if (static_cast<int64_t>(origWidth_) * origHeight_ <= capArea &&
             (width_ != origWidth_ || height_ != origHeight_)) {
    width_ = origWidth_;
    height_ = origHeight_;
    sizeChanged_ = true;
  }

  const int32_t frameRateLimit = std::max<int32_t>(60 / n, kMinFrameRate);
  if (fps_ > frameRateLimit) {
    fps_ = frameRateLimit;
    fpsChanged_ = true;
  } else if (frameRateLimit >= origFps_) {
    fps_ = origFps_;
    fpsChanged_ = true;
  }

  // 3456000 = 640 x 360 x 15: the budget's share scales with pixels per
  // second against that reference.
  const __int128 perUser = static_cast<__int128>(fps_) * origWidth_ * origHeight_ *
                           kBitrateBudget / 3456000;
  int32_t rate = ClampToInt32(perUser);
  if (static_cast<int64_t>(rate) * n >= kBitrateBudget) rate = kBitrateBudget / n;
  if (bps_ > rate) {
    bps_ = rate;
    bpsChanged_ = true;
  } else if (rate >= origBps_) {
    bps_ = origBps_;
    bpsChanged_ = true;
  }
}

void RenderingAlgorithm::RestoreSendSettings() {
  if (width_ != origWidth_ || height_ != origHeight_) {
    width_ = origWidth_;
    height_ = origHeight_;
    sizeChanged_ = true;
  }
  if (fps_ != origFps_) {
    fps_ = origFps_;
    fpsChanged_ = true;
  }
  if (bps_ != origBps_) {
    bps_ = origBps_;
    bpsChanged_ = true;
  }
}

int RenderingAlgorithm::Execution(IGroupStreamingVideo* engine) {
  if (engine == nullptr) return -1;
  if (!restoring_) {
    for (const UserRecord& user : users_) {
      if (user.uid == 0) continue;
      if (user.decision == kHighStream) {
        Log("[STREAMING] Set high resolution video for user %u", user.uid);
        engine->SetUserStream(user.uid, 0);
      } else {
        Log("[STREAMING] Set low resolution video for user %u", user.uid);
        engine->SetUserStream(user.uid, 1);
      }
    }
  }
  if (sizeChanged_) {
    Log("[STREAMING] set video resolution %d x %d", width_, height_);
    engine->setCodecResolution(ClampToU16(width_), ClampToU16(height_));
  }
  if (bpsChanged_) {
    Log("[STREAMING] set video bitrate %d", bps_);
    engine->setMaxVideoBitrate(static_cast<unsigned int>(std::max<int32_t>(bps_, 0)));
  }
  if (fpsChanged_) {
    Log("[STREAMING] set video fps %d", fps_);
    engine->setCodecRates(0, static_cast<unsigned int>(std::max<int32_t>(fps_, 0)));
  }
  return 0;
}

}  // namespace media
}  // namespace kovra
