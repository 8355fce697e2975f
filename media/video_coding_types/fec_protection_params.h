// Protection settings handed from the coding module to the FEC producer.
#pragma once

namespace KovraRTC {

enum FecMaskType { kFecMaskRandom = 0, kFecMaskBursty = 1 };

struct FecProtectionParams {
  int fec_rate;  // 0..255, share of source packets
  bool use_uep_protection;
  int max_fec_frames;
  FecMaskType fec_mask_type;
};

}  // namespace KovraRTC
