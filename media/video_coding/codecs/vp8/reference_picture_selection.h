// Chooses VP8 reference flags from the receiver's decoded-reference (RPSI)
// and slice-loss (SLI) reports when the codec's feedback mode is on: new
// references alternate between golden and alternate, and a refresh predicts
// only from the reference the receiver confirmed. Times are RTP units.
#pragma once

#include <cstdint>

namespace KovraRTC {

class ReferencePictureSelection {
 public:
  ReferencePictureSelection();

  void Init();
  void ReceivedRPSI(int rpsi_picture_id);
  // True when a refresh should be sent (at most once per round trip).
  bool ReceivedSLI(uint32_t now_ts);
  int EncodeFlags(int picture_id, bool send_refresh, uint32_t now_ts);
  void EncodedKeyFrame(int picture_id);
  void SetRtt(int rtt_ms);

  // The interval between two reference updates (RTP units).
  uint32_t UpdateInterval() const;

 private:
  static uint32_t TimestampDiff(uint32_t new_ts, uint32_t old_ts) { return new_ts - old_ts; }

  const double kRttConfidence = 1.33;
  bool update_golden_next_;
  bool established_golden_;
  bool received_ack_;
  int last_sent_ref_picture_id_;
  uint32_t last_sent_ref_update_time_;
  int established_ref_picture_id_;
  uint32_t last_refresh_time_;
  uint32_t rtt_;
};

}  // namespace KovraRTC
