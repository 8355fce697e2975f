// Types the audio coding module shares with its callers: the codec
// description, the send encoder's settings and the type of each encoded frame.
#pragma once

#include <cstdint>

namespace KovraRTC {

struct CodecInst {
  int pltype;       // payload type, 0..127
  char plname[32];  // NUL-terminated, compared without regard to case
  int plfreq;       // Hz
  int pacsize;      // samples per packet and channel
  int channels;     // 1 or 2
  int rate;         // bit/s
};

// 0 (quality) .. 3 (very aggressive); goes unchanged to the detector.
enum ACMVADMode : int { VADNormal = 0, VADLowBitrate = 1, VADAggr = 2, VADVeryAggr = 3 };

namespace acm2 {

struct KovraRtcACMCodecParams {
  CodecInst codec_inst;
  bool enable_dtx;
  bool enable_vad;
  ACMVADMode vad_mode;
};

// Type of one encoded frame; the module picks the payload type from it.
enum KovraRtcACMEncodingType {
  kNoEncoding = 0,
  kActiveNormalEncoded = 1,
  kPassiveNormalEncoded = 2,
  kPassiveDTXNB = 3,
  kPassiveDTXWB = 4,
  kPassiveDTXSWB = 5,
  kPassiveDTXFB = 6
};

}  // namespace acm2
}  // namespace KovraRTC
