// Records of the engine core that travel on the call's signals.
#pragma once

#include <cstdint>

namespace kovra {
namespace rtc {
namespace signal {

// Beside each audio report: two figures of the audio engine's receive
// statistics for the peer.
struct AudioReportData2 {
  uint32_t figureA = 0;
  int32_t figureB = 0;  // sign-extended from 16 bits
};

// The system monitor's view of this endpoint (handling times in ms per 50
// packets).
struct EndpointQualityData {
  int32_t recordingGrade = 0;
  int32_t playoutGrade = 0;
  int32_t throughputGrade = 0;
  int32_t cpuGrade = 0;
  int32_t audioSendTime = 0;
  int32_t audioReceiveTime = 0;
  int32_t videoSendTime = 0;
  int32_t videoReceiveTime = 0;
  uint8_t videoSendBytes = 0;
  uint8_t videoReceiveBytes = 0;
};

// A data stream whose messages could not be delivered in order.
struct DataStreamEventData {
  uint32_t uid = 0;
  uint16_t streamId = 0;
  int32_t error = 0;
  int32_t missed = 0;
  int32_t cached = 0;
};

}  // namespace signal
}  // namespace rtc
}  // namespace kovra
