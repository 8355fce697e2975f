#include "media/video_engine/receive/vie_stream_selector.h"

#include <algorithm>
#include <queue>

#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_engine/vie_video_statistics.h"

namespace kovra {
namespace media {

using KovraRTC::Trace;

VideoStreamSelector::VideoStreamSelector(ParticipantManager* participants,
                                         KovraRTC::Clock* clock)
    : participants_(participants), clock_(clock) {}

void VideoStreamSelector::SwitchStream(uint32_t uid, int type, bool fromNetOb) {
  int current = -1;
  int last = -1;
  int64_t fallbackSince = -1;
  {
    auto record = participants_->LockParameters(uid);
    if (record) {
      current = record->currentStreamType;
      last = record->requestedStreamType;
      fallbackSince = record->fallbackSinceMs;
    }
  }
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1,
             "switchStream (%u): current %d lastRequested %d newRequested %d", uid, current, last,
             type);
  if (type == current && type == last) return;
  if (!fromNetOb && type == kVideoStreamHigh && KovraRTC::g_tv_fec.load() &&
      fallbackSince != -1) {
    // The network analysis keeps the user on the low stream; the wish is
    // remembered for when it lets go.
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1,
               "switchStream (uid %u fromNetOb %d): overwrite by netOb, not to switch to %d", uid,
               fromNetOb ? 1 : 0, type);
    participants_->SetRequestedStreamType(uid, kVideoStreamHigh);
    return;
  }
  IVideoListener* listener = listener_.load();
  if (listener == nullptr) return;
  listener->switchVideoStream(uid, static_cast<VideoStreamType>(type));
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1,
             "switchStream (uid %u fromNetOb %d): switch to %d", uid, fromNetOb ? 1 : 0, type);
  if (!fromNetOb) participants_->SetRequestedStreamType(uid, type);
}

void VideoStreamSelector::AssignStreamsByLayout(bool layoutStreamChoice) {
  if (!KovraRTC::g_tv_fec.load()) return;
  std::queue<unsigned> online;
  participants_->GetOnlineRemoteParticipantList(online);
  const size_t n = online.size();
  if (n == 0 || (!layoutStreamChoice && n > 3)) return;
  if (n == 1) {
    SwitchStream(online.front(), kVideoStreamHigh, false);
    return;
  }
  const int layout = participants_->GetLayoutType();
  if (layout > 1 && layout != 2 && layout != 3) return;
  std::vector<std::pair<unsigned, int>> wanted;
  for (; !online.empty(); online.pop()) {
    const unsigned uid = online.front();
    if (layout == 2) {
      wanted.emplace_back(uid, kVideoStreamMedium);
    } else if (layout == 3) {
      wanted.emplace_back(uid, kVideoStreamLow);
    } else {
      int width = 0;
      int height = 0;
      if (participants_->GetWindowSize(uid, width, height) != 0 || width <= 0 || height <= 0)
        continue;
      wanted.emplace_back(uid, std::min(width, height) < kSmallViewSide ? kVideoStreamLow
                                                                       : kVideoStreamHigh);
    }
  }
  for (const auto& w : wanted) SwitchStream(w.first, w.second, false);
}

bool VideoStreamSelector::GoodPeriod(const IVideoListener::RemoteVideoStat& s) {
  const uint32_t expected =
      s.maxFrameNumber >= s.minFrameNumber ? s.maxFrameNumber - s.minFrameNumber + 1 : 0;
  if (s.receivedBytes < 10 || expected == 0 || s.decodedFrames <= 0) return false;
  if (static_cast<float>(s.decodedFrames) / static_cast<float>(expected) < 0.2f) return false;
  return s.lossAfterFec < 36 || (s.lossAfterFec < 43 && s.decodedFrames >= 4);
}

void VideoStreamSelector::AnalyseNetwork(
    const std::vector<IVideoListener::RemoteVideoStat>& stats, int64_t nowMs) {
  if (!KovraRTC::g_tv_fec.load()) return;
  const int remotes = participants_->getRemoteParticipants();
  for (const auto& stat : stats) {
    int switchTo = -1;
    {
      auto record = participants_->LockParameters(stat.uid);
      if (!record || record->lastPacketMs <= 0 || nowMs - record->lastPacketMs > kUserOfflineMs)
        continue;
      std::list<int>& history = record->netHistory;
      history.push_back(GoodPeriod(stat) ? 1 : 0);
      while (history.size() > kNetHistoryKept) history.pop_front();
      if (history.size() < kNetHistoryJudged) continue;
      int newest = 0;
      auto it = history.rbegin();
      for (size_t i = 0; i < kNetHistoryJudged; ++i, ++it) newest += *it;
      const bool sixthGood = history.size() == kNetHistoryKept && history.front() == 1;
      if (newest > 1) {
        if (newest == static_cast<int>(kNetHistoryJudged) && sixthGood &&
            record->fallbackSinceMs > 0 && nowMs - record->fallbackSinceMs > kFallbackMinMs) {
          record->fallbackSinceMs = -1;
          if (record->requestedStreamType != kVideoStreamLow) switchTo = kVideoStreamHigh;
        }
      } else if (remotes >= 2 && record->fallbackSinceMs <= 0) {
        record->fallbackSinceMs = nowMs;
        switchTo = kVideoStreamLow;
      }
    }
    if (switchTo >= 0) SwitchStream(stat.uid, switchTo, true);
  }
}

bool VideoStreamSelector::SetUserStream(uint32_t uid, int type) {
  if (type != kVideoStreamHigh && type != kVideoStreamLow) return false;
  SwitchStream(uid, type, false);
  return true;
}

int VideoStreamSelector::setCodecResolutionLow(int width, int height) {
  const char* fn = __FUNCTION__;
  auto reject = [fn](const char* format, int value) {
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1, format, fn, value);
    return kLowStreamSettingRejected;
  };
  if (width < 64) return reject("%s: width(%d) is less than 64", width);
  if (width > 320) return reject("%s: width(%d) is more than 320", width);
  if (width % 2 != 0) return reject("%s: width(%d) is not multiple of 2", width);
  if (height < 64) return reject("%s: height(%d) is less than 64", height);
  if (height > 320) return reject("%s: height(%d) is more than 320", height);
  if (height % 2 != 0) return reject("%s: height(%d) is not multiple of 2", height);
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1, "%s: %d * %d", fn, width, height);
  lowWidth_.store(width);
  lowHeight_.store(height);
  return 0;
}

int VideoStreamSelector::setCodecFramerateLow(int frameRate) {
  if (frameRate > 15) {
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1,
               "%s: framerate(%d) is more than 15", __FUNCTION__, frameRate);
    return kLowStreamSettingRejected;
  }
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1, "%s: %d", __FUNCTION__, frameRate);
  lowFrameRate_.store(frameRate);
  return 0;
}

int VideoStreamSelector::setMaxVideoBitrateLow(int kbps) {
  if (kbps > 400) {
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1,
               "%s: bitrate(%d) is more than 400", __FUNCTION__, kbps);
    return kLowStreamSettingRejected;
  }
  if (kbps < 5) {
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1,
               "%s: bitrate(%d) is less than 5", __FUNCTION__, kbps);
    return kLowStreamSettingRejected;
  }
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1, "%s: %d", __FUNCTION__, kbps);
  lowBitrate_.store(kbps);
  return 0;
}

void VideoStreamSelector::onLocalVideoQualityStat(int quality) {
  if (quality <= 0) return;
  int level = bandwidthLevel_.load();
  if (quality >= kGoodQualityMin) {
    level = 1;
    poorSinceMs_.store(-1);
  } else {
    const int64_t now = clock_->TimeInMilliseconds();
    const int64_t since = poorSinceMs_.load();
    if (since <= 0) {
      poorSinceMs_.store(now);
      return;
    }
    if (now - since >= kPoorQualityMs) level = 0;
  }
  if (level == bandwidthLevel_.load()) return;
  IVideoListener* listener = listener_.load();
  if (listener == nullptr) return;
  bandwidthLevel_.store(level);
  listener->onBandWidthLevelChanged(level);
}

void VideoStreamSelector::ResetBandwidthLevel() {
  bandwidthLevel_.store(1);
  poorSinceMs_.store(-1);
}

}  // namespace media
}  // namespace kovra
