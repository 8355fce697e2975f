// Which stream of each remote user the engine receives (by layout, by view
// size, by request of the large-group module, and by a network analysis
// that moves a user with a bad link to the low stream and back), the low
// stream's settings, and the local uplink quality level.
//
// Participant records are read under the table's lock, which is let go
// before the listener is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/video_engine/i_video_listener.h"

namespace KovraRTC {
class Clock;
}

namespace kovra {

class ParticipantManager;

namespace media {

// Network analysis: periods kept per user, periods judged, the good
// periods needed to return and how long a fallback lasts at least.
constexpr size_t kNetHistoryKept = 6;
constexpr size_t kNetHistoryJudged = 5;
constexpr int64_t kFallbackMinMs = 42000;
// A view whose smaller side is below this gets the low stream.
constexpr int kSmallViewSide = 280;
// Quality below this for kPoorQualityMs makes the bandwidth level 0.
constexpr int kGoodQualityMin = 81;
constexpr int64_t kPoorQualityMs = 500;

// The result of a failed low-stream setting.
constexpr int kLowStreamSettingRejected = 22;

class VideoStreamSelector {
 public:
  VideoStreamSelector(ParticipantManager* participants, KovraRTC::Clock* clock);

  void SetListener(IVideoListener* listener) { listener_.store(listener); }

  // Switching a user's stream (uid, type, from the network analysis).
  void SwitchStream(uint32_t uid, int type, bool fromNetOb);
  // Assigns streams by the views' layout and sizes.
  void AssignStreamsByLayout(bool layoutStreamChoice);
  // One period of the network analysis over the period's statistics.
  void AnalyseNetwork(const std::vector<IVideoListener::RemoteVideoStat>& stats, int64_t nowMs);
  // Large-group module: 0 high, 1 low; other types ignored. Returns whether
  // the request was taken (the caller then turns layout choice off).
  bool SetUserStream(uint32_t uid, int type);

  // Low stream settings: 0, or 22 (nothing changed).
  int setCodecResolutionLow(int width, int height);
  int setCodecFramerateLow(int frameRate);
  int setMaxVideoBitrateLow(int kbps);
  int lowWidth() const { return lowWidth_.load(); }
  int lowHeight() const { return lowHeight_.load(); }
  int lowFrameRate() const { return lowFrameRate_.load(); }
  int lowBitrate() const { return lowBitrate_.load(); }

  // Encoder thread.
  void onLocalVideoQualityStat(int quality);
  // startCapture: level 1, no poor period.
  void ResetBandwidthLevel();
  int bandwidthLevel() const { return bandwidthLevel_.load(); }

 private:
  static bool GoodPeriod(const IVideoListener::RemoteVideoStat& stat);

  ParticipantManager* participants_;
  KovraRTC::Clock* clock_;
  std::atomic<IVideoListener*> listener_{nullptr};
  std::atomic<int> lowWidth_{0};
  std::atomic<int> lowHeight_{0};
  std::atomic<int> lowFrameRate_{0};
  std::atomic<int> lowBitrate_{0};
  std::atomic<int> bandwidthLevel_{1};
  std::atomic<int64_t> poorSinceMs_{-1};
};

}  // namespace media
}  // namespace kovra
