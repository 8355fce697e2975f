/*
 * Maps payload type numbers to codec records and uses them to classify and unwrap incoming
 * packets. Registration fills the map, while a strategy object decides how audio and video records
 * are built and compared. When an RTX payload type is set, SetIncomingPayloadType must have seen a
 * media packet before RestoreOriginalPacket can put the media type back. One lock guards the map
 * and the settings, and -1 marks a type that is not set.
 */
#include "media/video_transport/rtp_rtcp/rtp_payload_registry.h"

#include <cstring>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace KovraRTC {
namespace {

// The caller owns the result. Zeroing first leaves the type-specific part at 0 and guarantees a
// terminator, since at most kPayloadNameSize - 1 characters are copied; longer names are cut.
RtpUtility::Payload* NewPayload(const char payload_name[kPayloadNameSize], bool audio) {
  RtpUtility::Payload* payload = new RtpUtility::Payload;
  std::memset(payload, 0, sizeof(*payload));
  std::strncpy(payload->name, payload_name, kPayloadNameSize - 1);
  payload->audio = audio;
  return payload;
}

class RTPPayloadAudioStrategy : public RTPPayloadStrategy {
 public:
  bool CodecsMustBeUnique() const override { return true; }
  // Frequency and channels must agree, but a rate of 0 on either side matches any rate. A record
  // at 64000 accepts 0 and refuses 32000.
  bool PayloadIsCompatible(const RtpUtility::Payload& payload, uint32_t frequency, uint8_t channels,
                           uint32_t rate) const override {
    return payload.audio && payload.typeSpecific.Audio.frequency == frequency &&
           payload.typeSpecific.Audio.channels == channels &&
           (payload.typeSpecific.Audio.rate == rate || payload.typeSpecific.Audio.rate == 0 || rate == 0);
  }
  void UpdatePayloadRate(RtpUtility::Payload* payload, uint32_t rate) const override {
    payload->typeSpecific.Audio.rate = rate;
  }
  RtpUtility::Payload* CreatePayloadType(const char payload_name[kPayloadNameSize], int8_t, uint32_t frequency,
                                         uint8_t channels, uint32_t rate) const override {
    RtpUtility::Payload* payload = NewPayload(payload_name, true);
    payload->typeSpecific.Audio.frequency = frequency;
    payload->typeSpecific.Audio.channels = channels;
    payload->typeSpecific.Audio.rate = rate;
    return payload;
  }
  int GetPayloadTypeFrequency(const RtpUtility::Payload& payload) const override {
    return static_cast<int>(payload.typeSpecific.Audio.frequency);
  }
};

class RTPPayloadVideoStrategy : public RTPPayloadStrategy {
 public:
  bool CodecsMustBeUnique() const override { return false; }
  // Any non-audio record will do, so a video registration with the same name and number is a
  // repeat whatever its frequency or rate.
  bool PayloadIsCompatible(const RtpUtility::Payload& payload, uint32_t, uint8_t, uint32_t) const override {
    return !payload.audio;
  }
  void UpdatePayloadRate(RtpUtility::Payload* payload, uint32_t rate) const override {
    payload->typeSpecific.Video.maxRate = rate;
  }
  RtpUtility::Payload* CreatePayloadType(const char payload_name[kPayloadNameSize], int8_t, uint32_t, uint8_t,
                                         uint32_t rate) const override {
    // A name that matches none of these stays generic, so an unknown video codec is still
    // registered.
    RtpVideoCodecTypes video_type = kRtpVideoGeneric;
    if (RtpUtility::StringCompare(payload_name, "VP8", 3)) {
      video_type = kRtpVideoVp8;
    } else if (RtpUtility::StringCompare(payload_name, "H264", 4)) {
      video_type = kRtpVideoH264;
    } else if (RtpUtility::StringCompare(payload_name, "I420", 4)) {
      video_type = kRtpVideoGeneric;
    } else if (RtpUtility::StringCompare(payload_name, "ULPFEC", 6)) {
      video_type = kRtpVideoNone;
    }
    RtpUtility::Payload* payload = NewPayload(payload_name, false);
    payload->typeSpecific.Video.videoCodecType = video_type;
    payload->typeSpecific.Video.maxRate = rate;
    return payload;
  }
  // Video uses the 90 kHz RTP clock; the frequency given at registration is not consulted.
  int GetPayloadTypeFrequency(const RtpUtility::Payload&) const override { return 90000; }
};

}  // namespace

RTPPayloadStrategy* RTPPayloadStrategy::CreateStrategy(bool handling_audio) {
  if (handling_audio) return new RTPPayloadAudioStrategy();
  return new RTPPayloadVideoStrategy();
}

RTPPayloadRegistry::RTPPayloadRegistry(int32_t id, RTPPayloadStrategy* rtp_payload_strategy)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      id_(id),
      rtp_payload_strategy_(rtp_payload_strategy) {}

RTPPayloadRegistry::~RTPPayloadRegistry() = default;

// Adds a record, or settles with the one already under this number. Returns 0 for a new or
// tolerated registration and -1 for a refused one. *created_new_payload becomes true for a new
// codec record, but not for RED, ULPFEC or a repeat.
int32_t RTPPayloadRegistry::RegisterReceivePayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                                   uint32_t frequency, uint8_t channels, uint32_t rate,
                                                   bool* created_new_payload) {
  *created_new_payload = false;
  if (payload_name == nullptr) return -1;
  // Types that would read as RTCP packet types on a shared port.
  switch (payload_type) {
    // Byte 1 holds the marker bit above the 7-bit type. With the marker set, 72 reads as 72 + 128
    // = 200, the RTCP sender report, while 64 gives 192 and 79 gives 207.
    case 64:
    case 72:
    case 73:
    case 74:
    case 75:
    case 76:
    case 77:
    case 78:
    case 79:
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid payloadtype:%d", "RegisterReceivePayload",
                 payload_type);
      return -1;
    default:
      break;
  }
  // Keeps the map keys within 0..127 and leaves -1 free to mean unset.
  if (payload_type < 0) return -1;
  const size_t payload_name_length = strnlen(payload_name, kPayloadNameSize);
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(payload_type);
  if (it != payload_type_map_.end()) {
    RtpUtility::Payload* payload = it->second.get();
    const size_t name_length = strnlen(payload->name, kPayloadNameSize);
    if (payload_name_length == name_length &&
        RtpUtility::StringCompare(payload->name, payload_name, static_cast<uint32_t>(payload_name_length))) {
      if (rtp_payload_strategy_->PayloadIsCompatible(*payload, frequency, channels, rate)) {
        // The newest rate replaces the old one, 0 included: an audio record at 64000 registered
        // again with 0 matches any rate from then on.
        rtp_payload_strategy_->UpdatePayloadRate(payload, rate);
        return 0;
      }
    }
    // An audio number must be deregistered before another codec can take it. RED records are not
    // audio, so repeating RED in an audio registry fails the compatibility test yet still returns
    // 0.
    if (payload->audio) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument payload_type:%d already registered",
                 "RegisterReceivePayload", payload_type);
      return -1;
    }
    // A video type keeps its first registration.
    return 0;
  }
  // The same audio codec is moved rather than duplicated: PCMU at 8000 Hz mono under 0, registered
  // again under 96, loses entry 0 before 96 is added.
  if (rtp_payload_strategy_->CodecsMustBeUnique()) {
    DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(payload_name, payload_name_length, frequency, channels,
                                                         rate);
  }
  RtpUtility::Payload* payload = nullptr;
  // RED and ULPFEC are wrappers rather than codecs: they bypass the strategy, are marked as
  // non-audio, and have their number remembered in a field of its own.
  if (RtpUtility::StringCompare(payload_name, "red", 3)) {
    red_payload_type_ = payload_type;
    payload = NewPayload(payload_name, false);
  } else if (RtpUtility::StringCompare(payload_name, "ulpfec", 3)) {
    ulpfec_payload_type_ = payload_type;
    payload = NewPayload(payload_name, false);
  } else {
    *created_new_payload = true;
    payload = rtp_payload_strategy_->CreatePayloadType(payload_name, payload_type, frequency, channels, rate);
  }
  payload_type_map_[payload_type].reset(payload);
  // A new table: the next packet is a type change whatever its type.
  last_received_payload_type_ = -1;
  last_received_media_payload_type_ = -1;
  return 0;
}

// Frees the record, so a pointer obtained from PayloadTypeToPayload for this type must no longer
// be used.
int32_t RTPPayloadRegistry::DeRegisterReceivePayload(int8_t payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (payload_type_map_.erase(payload_type) == 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s failed to find payload_type:%d", "DeRegisterReceivePayload",
               payload_type);
    return -1;
  }
  return 0;
}

// Removes the first record that matches by name and, for audio, by format, whatever its number;
// RED needs the name alone. The caller must hold crit_sect_.
void RTPPayloadRegistry::DeregisterAudioCodecOrRedTypeRegardlessOfPayloadType(
    const char payload_name[kPayloadNameSize], size_t payload_name_length, uint32_t frequency, uint8_t channels,
    uint32_t rate) {
  for (auto it = payload_type_map_.begin(); it != payload_type_map_.end(); ++it) {
    RtpUtility::Payload* payload = it->second.get();
    const size_t name_length = strnlen(payload->name, kPayloadNameSize);
    if (payload_name_length == name_length &&
        RtpUtility::StringCompare(payload->name, payload_name, static_cast<uint32_t>(payload_name_length))) {
      if (payload->audio) {
        if (rtp_payload_strategy_->PayloadIsCompatible(*payload, frequency, channels, rate)) {
          // The erase invalidates the iterator, so the loop must end here.
          payload_type_map_.erase(it);
          return;
        }
      } else if (RtpUtility::StringCompare(payload_name, "red", 3)) {
        payload_type_map_.erase(it);
        return;
      }
    }
  }
}

// Finds the number for a codec. Entries are visited in ascending order, so the lowest number wins
// when a video codec is registered under several; *payload_type is left unwritten on -1.
int32_t RTPPayloadRegistry::ReceivePayloadType(const char payload_name[kPayloadNameSize], uint32_t frequency,
                                               uint8_t channels, uint32_t rate, int8_t* payload_type) const {
  if (payload_type == nullptr || payload_name == nullptr) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "ReceivePayloadType");
    return -1;
  }
  const size_t payload_name_length = strnlen(payload_name, kPayloadNameSize);
  CriticalSectionScoped cs(crit_sect_.get());
  for (const auto& entry : payload_type_map_) {
    const RtpUtility::Payload* payload = entry.second.get();
    const size_t name_length = strnlen(payload->name, kPayloadNameSize);
    if (name_length != payload_name_length ||
        !RtpUtility::StringCompare(payload->name, payload_name, static_cast<uint32_t>(payload_name_length)))
      continue;
    if (!payload->audio) {
      *payload_type = entry.first;
      return 0;
    }
    // Stricter than PayloadIsCompatible: a stored rate of 0 does not match a requested 64000,
    // while a requested 0 matches any stored rate.
    if (payload->typeSpecific.Audio.frequency == frequency && payload->typeSpecific.Audio.channels == channels &&
        (rate == 0 || payload->typeSpecific.Audio.rate == rate)) {
      *payload_type = entry.first;
      return 0;
    }
  }
  return -1;
}

void RTPPayloadRegistry::SetRtxStatus(bool enable, uint32_t ssrc) {
  CriticalSectionScoped cs(crit_sect_.get());
  rtx_ = enable;
  ssrc_rtx_ = ssrc;
}

bool RTPPayloadRegistry::RtxEnabled() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return rtx_;
}

void RTPPayloadRegistry::SetRtxPayloadType(int payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  payload_type_rtx_ = payload_type;
}

// RTX is recognised by its own SSRC, not by its payload type.
bool RTPPayloadRegistry::IsRtx(const RTPHeader& header) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return rtx_ && ssrc_rtx_ == header.ssrc;
}

bool RTPPayloadRegistry::RestoreOriginalPacket(uint8_t* restored_packet, const uint8_t* packet, int* packet_length,
                                               uint32_t original_ssrc, const RTPHeader& header) const {
  // The two bytes behind the header carry the original sequence number and must be present. A
  // 100-byte packet with a 12-byte header is restored to 12 + 86 = 98 bytes.
  if (*packet_length < header.headerLength + 2) return false;
  const uint8_t* rtx_header = packet + header.headerLength;
  const uint16_t original_sequence_number = static_cast<uint16_t>((rtx_header[0] << 8) | rtx_header[1]);
  // The header, then everything behind the 2-byte original sequence number.
  std::memcpy(restored_packet, packet, header.headerLength);
  std::memcpy(restored_packet + header.headerLength, packet + header.headerLength + 2,
              *packet_length - header.headerLength - 2);
  *packet_length -= 2;
  // Must follow the copy, which would overwrite both fields: offsets 2 and 8 are the sequence
  // number and SSRC in the fixed RTP header. The timestamp is kept as received.
  RtpUtility::AssignUWord16ToBuffer(restored_packet + 2, original_sequence_number);
  RtpUtility::AssignUWord32ToBuffer(restored_packet + 8, original_ssrc);
  CriticalSectionScoped cs(crit_sect_.get());
  if (payload_type_rtx_ != -1) {
    // The media type comes from the last packet SetIncomingPayloadType accepted and is -1 before
    // the first. On a mismatch the buffer and length have already changed, so the caller must
    // discard both.
    if (header.payloadType == payload_type_rtx_ && incoming_payload_type_ >= 0) {
      restored_packet[1] = static_cast<uint8_t>(incoming_payload_type_);
      // The assignment cleared the marker in bit 7. Type 100 is 0x64, and with the marker back it
      // is 0xE4.
      if (header.markerBit) restored_packet[1] |= 0x80;
    } else {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Incorrect RTX configuration, dropping packet.");
      return false;
    }
  }
  return true;
}

bool RTPPayloadRegistry::IsRed(const RTPHeader& header) const {
  CriticalSectionScoped cs(crit_sect_.get());
  return red_payload_type_ >= 0 && red_payload_type_ == header.payloadType;
}

bool RTPPayloadRegistry::IsEncapsulated(const RTPHeader& header) const { return IsRed(header) || IsRtx(header); }

bool RTPPayloadRegistry::GetPayloadSpecifics(uint8_t payload_type, PayloadUnion* payload) const {
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(static_cast<int8_t>(payload_type));
  // Registered keys are never negative, so a type above 127, which the cast turns negative (200
  // becomes -56), has no record to find.
  if (payload_type > 127 || it == payload_type_map_.end()) return false;
  *payload = it->second->typeSpecific;
  return true;
}

int RTPPayloadRegistry::GetPayloadTypeFrequency(uint8_t payload_type) const {
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(static_cast<int8_t>(payload_type));
  if (payload_type > 127 || it == payload_type_map_.end()) return -1;
  return rtp_payload_strategy_->GetPayloadTypeFrequency(*it->second);
}

// Hands out the registry's own record, not a copy: it stays owned by the map and is valid while
// the type is registered.
bool RTPPayloadRegistry::PayloadTypeToPayload(uint8_t payload_type, RtpUtility::Payload*& payload) const {
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(static_cast<int8_t>(payload_type));
  if (payload_type > 127 || it == payload_type_map_.end()) return false;
  payload = it->second.get();
  return true;
}

bool RTPPayloadRegistry::PayloadTypeToPayloadCopy(uint8_t payload_type, RtpUtility::Payload* payload) const {
  CriticalSectionScoped cs(crit_sect_.get());
  auto it = payload_type_map_.find(static_cast<int8_t>(payload_type));
  if (payload_type > 127 || it == payload_type_map_.end()) return false;
  *payload = *it->second;
  return true;
}

void RTPPayloadRegistry::ResetLastReceivedPayloadTypes() {
  CriticalSectionScoped cs(crit_sect_.get());
  last_received_payload_type_ = -1;
  last_received_media_payload_type_ = -1;
}

void RTPPayloadRegistry::SetIncomingPayloadType(const RTPHeader& header) {
  CriticalSectionScoped cs(crit_sect_.get());
  // RTX packets are skipped so that the remembered type is the one RestoreOriginalPacket should
  // write back. The condition repeats IsRtx inline because the lock is already held.
  if (!(rtx_ && ssrc_rtx_ == header.ssrc)) incoming_payload_type_ = static_cast<int8_t>(header.payloadType);
}

// After a reset, 96 returns false, a second 96 returns true, and a following 97 returns false
// again.
bool RTPPayloadRegistry::ReportMediaPayloadType(uint8_t media_payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (last_received_media_payload_type_ == static_cast<int8_t>(media_payload_type)) return true;
  last_received_media_payload_type_ = static_cast<int8_t>(media_payload_type);
  return false;
}

int8_t RTPPayloadRegistry::red_payload_type() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return red_payload_type_;
}

int8_t RTPPayloadRegistry::ulpfec_payload_type() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return ulpfec_payload_type_;
}

int8_t RTPPayloadRegistry::last_received_payload_type() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return last_received_payload_type_;
}

// Apart from the resets to -1, this setter is the one place where the value changes.
void RTPPayloadRegistry::set_last_received_payload_type(int8_t last_received_payload_type) {
  CriticalSectionScoped cs(crit_sect_.get());
  last_received_payload_type_ = last_received_payload_type;
}

int8_t RTPPayloadRegistry::last_received_media_payload_type() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return last_received_media_payload_type_;
}

}  // namespace KovraRTC
