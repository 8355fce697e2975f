// Steers the video target bitrate of a live broadcast by the media edge
// server's presenter reports: heavy loss lowers it towards what the server
// still receives, low loss lets it climb back towards the base rate. It sits
// in the video filter chain without touching packets. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/commons/sigslot.h"
#include "engine/rtc/call/call_signals.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/media/video_net_options.h"

namespace kovra {
namespace pacing {

class BitrateController : public rtc::VideoPacketFilter, public sigslot::has_slots<> {
 public:
  // The media engine's video options entry point (the adapter's
  // setVideoNetOptions).
  using SetVideoNetOptions = std::function<int(const rtc::VideoNetOptions&)>;
  // The options of the current video profile; false when there are none.
  using GetVideoProfileOptions = std::function<bool(rtc::VideoNetOptions&)>;

  static constexpr int32_t kDefaultBitrate = 1000000;

  // Connects to the presenterStat signal; takes the profile's bitrate as base
  // when the profile options are given.
  BitrateController(rtc::CallSignals& signals,
                    SetVideoNetOptions setVideoNetOptions,
                    GetVideoProfileOptions getVideoProfileOptions = GetVideoProfileOptions());
  ~BitrateController() override;
  BitrateController(const BitrateController&) = delete;
  BitrateController& operator=(const BitrateController&) = delete;

  // Both base and current rate become kbps, and the media engine gets it.
  void setTargetBitrate(int32_t kbps);
  void onVideoStat(int32_t link, const rtc::protocol::PPresenterReport& report);
  int onFilterVideoPacket(rtc::video_packet_t& packet) override;

  int32_t baseBitrate() const { return baseBitrate_; }
  int32_t currentBitrate() const { return currentBitrate_; }

 private:
  void apply(int32_t kbps);

  SetVideoNetOptions setVideoNetOptions_;
  int32_t baseBitrate_ = kDefaultBitrate;
  int32_t currentBitrate_ = kDefaultBitrate;
};

}  // namespace pacing
}  // namespace kovra
