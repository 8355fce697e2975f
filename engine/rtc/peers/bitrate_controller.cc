#include "engine/rtc/peers/bitrate_controller.h"

#include <algorithm>
#include <utility>

#include "engine/commons/log.h"
#include "engine/transport/zel_report_packets.h"

namespace kovra {
namespace pacing {

namespace {
// Loss percentages: at or below kLowLoss the rate may rise, from kHighLoss on
// it falls; in between it is left alone.
constexpr int kLowLoss = 4;
constexpr int kHighLoss = 15;
constexpr double kRiseTrigger = 0.95;  // of the base rate
constexpr double kRiseFactor = 1.1;
constexpr double kFallFactor = 1.05;
// A rise smaller than this is not worth reconfiguring the encoder for.
constexpr int64_t kMinRiseKbps = 20;
}  // namespace

BitrateController::BitrateController(rtc::CallSignals& signals,
                                     SetVideoNetOptions setVideoNetOptions,
                                     GetVideoProfileOptions getVideoProfileOptions)
    : setVideoNetOptions_(std::move(setVideoNetOptions)) {
  if (getVideoProfileOptions) {
    rtc::VideoNetOptions options;
    if (getVideoProfileOptions(options)) baseBitrate_ = currentBitrate_ = options.bitrate;
  }
  signals.presenterStat.connect(this, &BitrateController::onVideoStat);
}

BitrateController::~BitrateController() {}

void BitrateController::setTargetBitrate(int32_t kbps) {
  baseBitrate_ = kbps;
  apply(kbps);
}

void BitrateController::apply(int32_t kbps) {
  rtc::VideoNetOptions options;
  options.bitrate = kbps;
  if (setVideoNetOptions_) setVideoNetOptions_(options);
  currentBitrate_ = kbps;
}

void BitrateController::onVideoStat(int32_t, const rtc::protocol::PPresenterReport& report) {
  if (report.stats.empty()) {
    // Nothing to follow; an empty report must not be read.
    commons::log(commons::LOG_WARN, "[bc] presenter report without video statistics ignored");
    return;
  }
  const rtc::protocol::video_stat& stat = report.stats.back();
  if (stat.lost <= kLowLoss) {
    if (currentBitrate_ >= static_cast<int32_t>(baseBitrate_ * kRiseTrigger)) return;
    const int32_t next =
        static_cast<int32_t>(std::min<int32_t>(stat.rate1, currentBitrate_) * kRiseFactor);
    if (static_cast<int64_t>(next) > static_cast<int64_t>(currentBitrate_) + kMinRiseKbps)
      apply(next);
  } else if (stat.lost >= kHighLoss) {
    apply(static_cast<int32_t>(std::min<int32_t>(stat.rate2, currentBitrate_) * kFallFactor));
  }
}

int BitrateController::onFilterVideoPacket(rtc::video_packet_t&) { return 0; }

}  // namespace pacing
}  // namespace kovra
