#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

// Function-local statics: created on first use, thread-safe, never freed.
RtpData* NullObjectRtpData() {
  static NullRtpData* instance = new NullRtpData();
  return instance;
}

RtpFeedback* NullObjectRtpFeedback() {
  static NullRtpFeedback* instance = new NullRtpFeedback();
  return instance;
}

RtpAudioFeedback* NullObjectRtpAudioFeedback() {
  static NullRtpAudioFeedback* instance = new NullRtpAudioFeedback();
  return instance;
}

}  // namespace KovraRTC
