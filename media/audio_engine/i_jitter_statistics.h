// The audio engine's statistics outlet: receive figures per remote user and
// the speaker volumes. The engine core's media adapter implements it.
#pragma once

#include <cstdint>

namespace kovra {
namespace media {

class IJitterStatistics {
 public:
  // Two u16, four u32, nine u16, in the voice engine's order. The engine
  // core reads them by position; their meaning belongs to the audio engine.
  struct JitterStatistics {
    uint16_t delay = 0;          // ms
    uint16_t loss = 0;           // percent
    uint32_t delay2 = 0;         // a record with 0 here carries nothing
    uint32_t extra = 0;          // reported as 16 bits
    uint32_t firstSeq = 0;       // first sequence number of the window; all ones: none
    uint32_t lastSeq = 0;        // last sequence number of the window
    uint16_t remote1 = 0;
    uint16_t duration = 0;       // window, ms
    uint16_t remote2 = 0;
    uint16_t remote3 = 0;
    uint16_t remote4 = 0;
    uint16_t remote5 = 0;
    uint16_t remote6 = 0;
    uint16_t reportA = 0;
    int16_t reportB = 0;
  };

  struct SpeakerInfo {
    uint32_t uid = 0;
    int32_t volume = 0;
  };

  virtual ~IJitterStatistics() {}
  virtual int GetJitterStatistics(int uid, JitterStatistics* statistics) = 0;
  virtual int GetRecapStatistics(uint8_t* data, int length) = 0;
  virtual int GetJitterStatisticsByPkt(int uid, int64_t* values, uint16_t* counts) = 0;
  virtual int GetSpeakersReport(SpeakerInfo* speakers, int count, int totalVolume) = 0;
};

}  // namespace media
}  // namespace kovra
