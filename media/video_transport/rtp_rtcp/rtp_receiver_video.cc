#include "media/video_transport/rtp_rtcp/rtp_receiver_video.h"

#include <cstring>
#include <memory>

#include "media/base/system/trace/trace.h"
#include "media/video_transport/rtp_rtcp/format/rtp_format.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace KovraRTC {

RTPReceiverStrategy* RTPReceiverStrategy::CreateVideoStrategy(int32_t id, RtpData* data_callback) {
  return new RTPReceiverVideo(id, data_callback);
}

RTPReceiverVideo::RTPReceiverVideo(int32_t id, RtpData* data_callback)
    : RTPReceiverStrategy(data_callback), id_(id) {}

RTPReceiverVideo::~RTPReceiverVideo() = default;

int RTPReceiverVideo::ProcessDeadOrAlive(uint16_t) const { return 0; }

bool RTPReceiverVideo::ShouldReportCsrcChanges(uint8_t) const { return true; }

int32_t RTPReceiverVideo::OnNewPayloadTypeCreated(const char[kPayloadNameSize], int8_t, uint32_t) { return 0; }

int32_t RTPReceiverVideo::InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                                    const char payload_name[kPayloadNameSize],
                                                    const PayloadUnion&) const {
  if (callback->OnInitializeDecoder(id, payload_type, payload_name, 90000, 1, 0) == -1) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id, "Failed to create video decoder for payload type:%d", payload_type);
    return -1;
  }
  return 0;
}

int32_t RTPReceiverVideo::ParseRtpPacket(rtp::KovraRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload,
                                         bool is_red, const uint8_t* payload, uint16_t payload_length,
                                         int64_t timestamp_ms, bool is_first_packet) {
  (void)is_red;
  (void)timestamp_ms;
  rtp_header->type.Video.codec = specific_payload.Video.videoCodecType;
  if (payload_length == 0) {
    return data_callback_->OnReceivedPayloadData(nullptr, 0, rtp_header) == 0 ? 0 : -1;
  }
  switch (rtp_header->type.Video.codec) {
    case kRtpVideoGeneric:
      rtp_header->type.Video.isFirstPacket = is_first_packet;
      return ReceiveGenericCodec(rtp_header, payload, payload_length);
    case kRtpVideoVp8:
      return ReceiveVp8Codec(rtp_header, payload, payload_length);
    case kRtpVideoH264:
      rtp_header->type.Video.isFirstPacket = is_first_packet;
      if (rtp_header->interopVersion >= 10) return ReceiveH264Codec(rtp_header, payload, payload_length);
      return ReceiveGenericCodec(rtp_header, payload, payload_length);
    default:
      return -1;
  }
}

int32_t RTPReceiverVideo::ReceiveVp8Codec(rtp::KovraRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                          uint16_t payload_data_length) {
  RtpUtility::RTPPayloadParser rtp_payload_parser(kRtpVideoVp8, payload_data, payload_data_length, id_);
  RtpUtility::RTPPayload parsed_packet;
  if (!rtp_payload_parser.Parse(parsed_packet)) return -1;
  if (parsed_packet.dataLength == 0) return 0;
  rtp_header->frameType = parsed_packet.frameType == RtpUtility::kIFrame ? kVideoFrameKey : kVideoFrameDelta;
  const RtpUtility::RTPPayloadVP8* from_header = &parsed_packet.info.VP8;
  RTPVideoHeaderVP8* to_header = &rtp_header->type.Video.codecHeader.VP8;
  rtp_header->type.Video.isFirstPacket = from_header->beginningOfPartition && from_header->partitionID == 0;
  to_header->nonReference = from_header->nonReferenceFrame;
  to_header->pictureId = static_cast<int16_t>(from_header->hasPictureID ? from_header->pictureID : int{kNoPictureId});
  to_header->tl0PicIdx = static_cast<int16_t>(from_header->hasTl0PicIdx ? from_header->tl0PicIdx : int{kNoTl0PicIdx});
  if (from_header->hasTID) {
    to_header->temporalIdx = static_cast<uint8_t>(from_header->tID);
    to_header->layerSync = from_header->layerSync;
  } else {
    to_header->temporalIdx = kNoTemporalIdx;
    to_header->layerSync = false;
  }
  to_header->keyIdx = from_header->hasKeyIdx ? from_header->keyIdx : int{kNoKeyIdx};
  rtp_header->type.Video.width = static_cast<uint16_t>(parsed_packet.frameWidth);
  rtp_header->type.Video.height = static_cast<uint16_t>(parsed_packet.frameHeight);
  to_header->partitionId = from_header->partitionID;
  to_header->beginningOfPartition = from_header->beginningOfPartition;
  Trace::Add(kTraceDebug, kTraceRtpRtcp, 0, "Decoder: got a rtp video frame %d x %d", parsed_packet.frameWidth,
             parsed_packet.frameHeight);
  return data_callback_->OnReceivedPayloadData(parsed_packet.data, static_cast<uint32_t>(parsed_packet.dataLength),
                                               rtp_header) == 0
             ? 0
             : -1;
}

int32_t RTPReceiverVideo::ReceiveH264Codec(rtp::KovraRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                           uint16_t payload_data_length) {
  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(kRtpVideoH264));
  if (!depacketizer) return -1;
  scratch_.assign(payload_data, payload_data + payload_data_length);
  RtpDepacketizer::ParsedPayload parsed;
  std::memset(&parsed.video, 0, sizeof(parsed.video));
  if (!depacketizer->Parse(&parsed, scratch_.data(), scratch_.size())) return -1;
  rtp_header->frameType = parsed.frame_type;
  rtp_header->type.Video.isFirstPacket = parsed.video.isFirstPacket;
  rtp_header->type.Video.width = parsed.video.width;
  rtp_header->type.Video.height = parsed.video.height;
  rtp_header->type.Video.codecHeader.H264 = parsed.video.codecHeader.H264;
  return data_callback_->OnReceivedPayloadData(parsed.payload, static_cast<uint32_t>(parsed.payload_length),
                                               rtp_header) == 0
             ? 0
             : -1;
}

int32_t RTPReceiverVideo::ReceiveGenericCodec(rtp::KovraRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                                              uint16_t payload_data_length) {
  // One-byte generic header: bit 0 key frame, bit 1 first packet.
  const uint8_t generic_header = *payload_data++;
  --payload_data_length;
  rtp_header->frameType = (generic_header & 0x01) ? kVideoFrameKey : kVideoFrameDelta;
  rtp_header->type.Video.isFirstPacket = (generic_header & 0x02) != 0;
  return data_callback_->OnReceivedPayloadData(payload_data, payload_data_length, rtp_header) == 0 ? 0 : -1;
}

int32_t RTPReceiverVideo::BuildRTPheader(const rtp::KovraRtcRTPHeader* rtp_header, uint8_t* data_buffer) const {
  data_buffer[0] = static_cast<uint8_t>(0x80);  // version 2
  data_buffer[1] = static_cast<uint8_t>(rtp_header->header.payloadType);
  if (rtp_header->header.markerBit) data_buffer[1] |= 0x80;
  RtpUtility::AssignUWord16ToBuffer(data_buffer + 2, rtp_header->header.sequenceNumber);
  RtpUtility::AssignUWord32ToBuffer(data_buffer + 4, rtp_header->header.timestamp);
  RtpUtility::AssignUWord32ToBuffer(data_buffer + 8, rtp_header->header.ssrc);
  int32_t rtp_header_length = 12;
  const uint8_t count = static_cast<uint8_t>(
      rtp_header->header.numCSRCs > int{kRtpCsrcSize} ? int{kRtpCsrcSize} : int{rtp_header->header.numCSRCs});
  if (count > 0) {
    uint8_t* ptr = &data_buffer[rtp_header_length];
    for (uint32_t i = 0; i < count; ++i) {
      RtpUtility::AssignUWord32ToBuffer(ptr, rtp_header->header.arrOfCSRCs[i]);
      ptr += 4;
    }
    data_buffer[0] = static_cast<uint8_t>((data_buffer[0] & 0xF0) | count);
    rtp_header_length += sizeof(uint32_t) * count;
  }
  return rtp_header_length;
}

}  // namespace KovraRTC
