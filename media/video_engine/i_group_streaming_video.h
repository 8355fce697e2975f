// What large-group streaming asks of the video engine: its per-user report,
// the choice of each remote user's stream, and the local user's encoding
// size, frame rate and bitrate. The video engine implements it; tests put a
// recording fake in its place. Called from "StreamingModuleThread".
#pragma once

#include <cstdint>
#include <string>

namespace kovra {
namespace media {

class IGroupStreamingVideo {
 public:
  virtual ~IGroupStreamingVideo() {}

  // " users: %d\n", one line per user, then the send settings line.
  virtual std::string getUserParams() = 0;
  // type 0 the high stream, 1 the low stream.
  virtual void SetUserStream(unsigned int uid, int type) = 0;
  virtual int EnableManyParties(bool enable) = 0;
  virtual int setCodecResolution(uint16_t width, uint16_t height) = 0;
  // bit/s.
  virtual int setMaxVideoBitrate(unsigned int bitrate) = 0;
  // The bitrate argument is not used.
  virtual int setCodecRates(unsigned int bitrate, unsigned int frameRate) = 0;
};

}  // namespace media
}  // namespace kovra
