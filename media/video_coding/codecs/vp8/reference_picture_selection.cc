/*
 * Turns RPSI, SLI and key-frame events into the libvpx flags of the next frame. Of golden and
 * alternate, one holds the picture the receiver confirmed while the other takes the next update; a
 * confirmation swaps the roles. No forced update or refresh happens until ReceivedRPSI has matched
 * the last sent reference, and EncodedKeyFrame starts that wait again.
 */
#include "media/video_coding/codecs/vp8/reference_picture_selection.h"

#include <vpx/vp8cx.h>

#include <algorithm>

namespace KovraRTC {

ReferencePictureSelection::ReferencePictureSelection() { Init(); }

void ReferencePictureSelection::Init() {
  update_golden_next_ = true;
  established_golden_ = false;
  received_ack_ = false;
  last_sent_ref_picture_id_ = 0;
  last_sent_ref_update_time_ = 0;
  established_ref_picture_id_ = 0;
  last_refresh_time_ = 0;
  rtt_ = 0;
}

void ReferencePictureSelection::ReceivedRPSI(int rpsi_picture_id) {
  // Picture ids travel with 14 significant bits.
  if ((rpsi_picture_id & 0x3fff) == (last_sent_ref_picture_id_ & 0x3fff)) {
    received_ack_ = true;
    established_golden_ = update_golden_next_;
    // The roles swap only here, so an update that is never confirmed is overwritten in the same
    // buffer and the confirmed picture stays.
    update_golden_next_ = !update_golden_next_;
    established_ref_picture_id_ = last_sent_ref_picture_id_;
  }
}

bool ReferencePictureSelection::ReceivedSLI(uint32_t now_ts) {
  bool send_refresh = false;
  // Unsigned subtraction keeps the elapsed time right when the RTP timestamp wraps.
  if (TimestampDiff(now_ts, last_refresh_time_) > rtt_) {
    send_refresh = true;
    last_refresh_time_ = now_ts;
  }
  return send_refresh;
}

uint32_t ReferencePictureSelection::UpdateInterval() const {
  // An rtt of 100 ms is 9000 units and gives an interval of about 11970; the floor of 900 is 10
  // ms.
  return std::max<uint32_t>(900, static_cast<uint32_t>(kRttConfidence * rtt_));
}

int ReferencePictureSelection::EncodeFlags(int picture_id, bool send_refresh, uint32_t now_ts) {
  int flags = 0;
  if (send_refresh && received_ack_) {
    flags |= VP8_EFLAG_NO_REF_LAST;
    flags |= established_golden_ ? VP8_EFLAG_NO_REF_ARF : VP8_EFLAG_NO_REF_GF;
  }
  if (TimestampDiff(now_ts, last_sent_ref_update_time_) > UpdateInterval() && received_ack_) {
    flags |= VP8_EFLAG_NO_REF_LAST;
    // The new reference is predicted only from the confirmed buffer, so the receiver can decode it
    // even when last is damaged.
    if (update_golden_next_) {
      flags |= VP8_EFLAG_FORCE_GF | VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_REF_GF;
    } else {
      flags |= VP8_EFLAG_FORCE_ARF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_REF_ARF;
    }
    last_sent_ref_picture_id_ = picture_id;
    last_sent_ref_update_time_ = now_ts;
  } else {
    flags |= VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_UPD_ARF;
    flags |= established_golden_ ? VP8_EFLAG_NO_REF_ARF : VP8_EFLAG_NO_REF_GF;
  }
  return flags;
}

void ReferencePictureSelection::EncodedKeyFrame(int picture_id) {
  last_sent_ref_picture_id_ = picture_id;
  received_ack_ = false;
}

void ReferencePictureSelection::SetRtt(int rtt_ms) { rtt_ = static_cast<uint32_t>(rtt_ms) * 90; }

}  // namespace KovraRTC
