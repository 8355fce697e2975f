#include "engine/services/flv/http_flv_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/rtc/packets/rtc_packet.h"

namespace kovra {
namespace rtc {

using commons::log;
using commons::LOG_DEBUG;
using commons::LOG_ERROR;
using commons::LOG_WARN;

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint8_t kTagAudio = 8;
constexpr uint8_t kTagVideo = 9;
constexpr uint8_t kAvcNalUnits = 1;
constexpr uint8_t kAvcSequenceHeader = 0;
constexpr uint8_t kSoundFormatAac = 10;
constexpr uint8_t kNalIdr = 5;

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t be24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
uint32_t be32(const uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

void append(std::vector<uint8_t>& out, const uint8_t* data, size_t n) {
  out.insert(out.end(), data, data + n);
}

}  // namespace

HttpFlvDecoder::HttpFlvDecoder(HttpFlvSink& sink) : sink_(sink) { frame_.reserve(kFrameReserve); }

void HttpFlvDecoder::initialize(std::vector<uint8_t>* input) {
  input_ = input;
  pos_ = 0;
}

void HttpFlvDecoder::reset() {
  headerRead_ = false;
  sequenceHeaderPending_ = false;
  tagSizePending_ = false;
  std::memset(flvHeader_, 0, sizeof flvHeader_);
  videoFrameNumber_ = 0;
  audioFrameCount_ = 0;
  frameIsIdr_ = false;
  input_ = nullptr;
  pos_ = 0;
  skipBytes_ = 0;
  // The memory a stream made the frame take goes back with it.
  std::vector<uint8_t>().swap(frame_);
  frame_.reserve(kFrameReserve);
}

int HttpFlvDecoder::read_flv_header() {
  if (available() < kHeaderSize) return 1;
  if (at(0)[0] != 'F' || at(0)[1] != 'L' || at(0)[2] != 'V') {
    notFlv_.write("[HTTP-FLV] flv header must start with FLV. ret=%d", 1);
    return 1;
  }
  std::memcpy(flvHeader_, at(0), kHeaderSize);
  pos_ += kHeaderSize;
  return 0;
}

int HttpFlvDecoder::read_previous_tag_size(const char* failureLine) {
  if (available() < kTagSizeField) {
    tagSizePending_ = true;
    shortSizeField_.write(failureLine, 1);
    return 1;
  }
  pos_ += kTagSizeField;
  tagSizePending_ = false;
  return 0;
}

int HttpFlvDecoder::read_tag_header(uint8_t& type, uint32_t& dataSize, uint32_t& timestamp) {
  if (available() <= kTagHeaderSize - 1) return 1;
  const uint8_t* h = at(0);
  const uint32_t size = be24(h + 1);
  if (size > kMaxPlayableData) {
    oversizedTag_.write("[HTTP-FLV] tag of %u bytes can never be played, skipped", size);
    pos_ += kTagHeaderSize;
    skipBytes_ = size;
    return kSkipping;
  }
  if (available() - kTagHeaderSize < size) return 1;
  type = h[0] & 0x1F;
  dataSize = size;
  timestamp = be24(h + 4) | (uint32_t{h[7]} << 24);
  pos_ += kTagHeaderSize;
  return 0;
}

void HttpFlvDecoder::read_audio_data(uint32_t dataSize) {
  const uint8_t* data = at(0);
  pos_ += dataSize;
  if ((data[0] >> 4) != kSoundFormatAac) {
    badAudio_.write("[HTTP-FLV] audio data is not aac");
    return;
  }
  if (dataSize < 2) {
    badAudio_.write("[HTTP-FLV] audio tag of %u bytes is too short", dataSize);
    return;
  }
  if (dataSize - 2 + 3 > kMaxPayload) {
    badAudio_.write("[HTTP-FLV] audio frame of %u bytes does not fit a packet", dataSize);
    return;
  }
  if (audioFrameCount_ == 0) sink_.setPlayJitterBuffer(kStartPlayoutDelayMs);
  audio_packet_t packet;
  packet.uid = 1;
  packet.seq = 0;
  packet.payload.reserve(dataSize + 1);
  packet.payload.append("\x30\x30\x10", 3);
  packet.payload.append(reinterpret_cast<const char*>(data + 2), dataSize - 2);
  packet.payloadLength = static_cast<uint16_t>(packet.payload.size());
  // The audio engine orders and times the frames by mediaTs.
  packet.mediaTs = audioFrameCount_ * kAudioSamplesPerFrame;
  packet.ts = packet.mediaTs;
  packet.payloadType = kAudioPayloadType;
  ++audioFrameCount_;
  sink_.onFlvAudioPacket(packet);
  log(LOG_DEBUG, "[HTTP_FLV] flv: audio data");
}

bool HttpFlvDecoder::appendNalUnits(const uint8_t* data, uint32_t dataSize, uint8_t& nalType,
                                    uint64_t& claimed) {
  // Bytes 2-4 are the composition time; the NAL units start at 5.
  uint64_t offset = 5;
  claimed = offset + 4;
  bool any = false;
  while (offset < dataSize) {
    claimed = offset + 4;
    if (offset + 4 > dataSize) return false;
    const uint64_t length = be32(data + offset);
    offset += 4;
    claimed = offset + length;
    if (length == 0 || offset + length > dataSize) return false;
    const uint8_t type = data[offset] & 0x1F;
    if (type == kNalIdr) nalType = kNalIdr;
    else if (!any && nalType != kNalIdr) nalType = type;
    append(frame_, kStartCode, sizeof kStartCode);
    append(frame_, data + offset, static_cast<size_t>(length));
    offset += length;
    any = true;
  }
  return any;
}

bool HttpFlvDecoder::appendSequenceHeader(const uint8_t* data, uint32_t dataSize) {
  // Configuration record from byte 5: version, profile, compatibility, level,
  // length size, SPS count (bytes 5-10), SPS length (11-12), SPS, PPS count,
  // PPS length, PPS.
  // A tag too short to hold the SPS length claims at least the record's
  // 16 fixed bytes.
  const uint64_t spsLength = dataSize >= 13 ? be16(data + 11) : 0;
  if (dataSize < 13 || spsLength + 16 > dataSize) {
    badVideo_.write("[HTTP-FLV] SPS parse error: data length %d, parser length %d",
                    static_cast<int>(dataSize), static_cast<int>(spsLength + 16));
    return false;
  }
  const uint64_t ppsLength = be16(data + 14 + spsLength);
  const uint64_t used = spsLength + 16 + ppsLength;
  // The record of a High profile stream (100, 110, 122, 144: x264's default
  // profile) goes on after the PPS with its chroma format, bit depths and
  // SPS extensions, which the decoder finds in the SPS itself: those bytes
  // are left out. Any other record ends with its PPS.
  const uint8_t profile = data[6];
  const bool highProfile = profile == 100 || profile == 110 || profile == 122 || profile == 144;
  if (used > dataSize || (used != dataSize && !highProfile)) {
    badVideo_.write("[HTTP-FLV] SPS/PPS parse error: data length %d, parser length %d",
                    static_cast<int>(dataSize), static_cast<int>(used));
    return false;
  }
  append(frame_, kStartCode, sizeof kStartCode);
  append(frame_, data + 13, static_cast<size_t>(spsLength));
  append(frame_, kStartCode, sizeof kStartCode);
  append(frame_, data + 16 + spsLength, static_cast<size_t>(ppsLength));
  return true;
}

void HttpFlvDecoder::read_video_data(uint32_t dataSize) {
  const uint8_t* data = at(0);
  pos_ += dataSize;
  const size_t kept = frame_.size();
  const uint8_t packetType = dataSize >= 2 ? data[1] : 0xFF;
  bool ok = true;
  if (dataSize < 2) {
    badVideo_.write("[HTTP-FLV] video tag of %u bytes is too short", dataSize);
    ok = false;
  } else if (packetType == kAvcNalUnits) {
    uint8_t nalType = 0;
    uint64_t claimed = 0;
    if (!appendNalUnits(data, dataSize, nalType, claimed)) {
      const uint8_t* l = dataSize >= 9 ? data + 5 : nullptr;
      badVideo_.write(
          "[HTTP-FLV] I/P/B parse error: data length %d, parser length %d, "
          "data:[%02X][%02X][%02X][%02X]",
          static_cast<int>(dataSize), static_cast<int>(std::min<uint64_t>(claimed, INT32_MAX)),
          l ? l[0] : 0, l ? l[1] : 0, l ? l[2] : 0, l ? l[3] : 0);
      ok = false;
    } else {
      frameIsIdr_ = frameIsIdr_ || nalType == kNalIdr;
      sequenceHeaderPending_ = false;
    }
  } else if (packetType == kAvcSequenceHeader) {
    if (!appendSequenceHeader(data, dataSize)) {
      ok = false;
    } else {
      sequenceHeaderPending_ = true;
    }
  }
  if (!ok) {
    frame_.resize(kept);
    return;
  }
  if (frame_.size() + kVideoHeaderSize > kMaxPayload) {
    // Whatever is pending could never be handed over in one packet: it
    // goes now rather than growing with every further header.
    oversized_.write("[HTTP-FLV] video frame of %u bytes does not fit a packet, dropped",
                     static_cast<unsigned>(frame_.size()));
    frame_.clear();
    frameIsIdr_ = false;
    sequenceHeaderPending_ = false;
    return;
  }
  if (!sequenceHeaderPending_) handOverVideo();
}

void HttpFlvDecoder::handOverVideo() {
  const bool idr = frameIsIdr_;
  frameIsIdr_ = false;
  // read_video_data keeps the frame within one packet (its length is a u16).
  const uint16_t number = videoFrameNumber_;
  const uint32_t rtpTs = static_cast<uint32_t>(commons::wall_clock_ms() * 90);
  uint8_t header[kVideoHeaderSize] = {0x80, 0xFF,
                                      static_cast<uint8_t>(number >> 8),
                                      static_cast<uint8_t>(number),
                                      static_cast<uint8_t>(rtpTs >> 24),
                                      static_cast<uint8_t>(rtpTs >> 16),
                                      static_cast<uint8_t>(rtpTs >> 8),
                                      static_cast<uint8_t>(rtpTs),
                                      0, 0, 0, 0,
                                      static_cast<uint8_t>(idr ? 3 : 2)};
  video_packet_t packet;
  packet.uid = 1;
  packet.seq = 0;
  packet.payload.reserve(kVideoHeaderSize + frame_.size());
  packet.payload.append(reinterpret_cast<const char*>(header), kVideoHeaderSize);
  packet.payload.append(reinterpret_cast<const char*>(frame_.data()), frame_.size());
  packet.payloadLength = static_cast<uint16_t>(packet.payload.size());
  packet.frameId = number;
  packet.streamType = VIDEO_STREAM_HIGH;
  packet.frameInfo1 = 1;  // packets of the frame
  packet.frameInfo2 = 0;  // this packet's index
  packet.codecMode = 2;
  packet.videoFlags = idr ? 0xA0 : 0x20;
  packet.codecInfo = 0;
  sink_.onFlvVideoPacket(packet);
  if (number == 0) sink_.setPlayJitterBuffer(kStartPlayoutDelayMs);
  ++videoFrameNumber_;
  frame_.clear();
}

int HttpFlvDecoder::parse_buffer() {
  if (input_ == nullptr) return kUsedUp;
  int result = kUsedUp;
  bool stopped = false;
  if (!headerRead_) {
    if (read_flv_header() != 0) {
      headerFailed_.write("[HTTP_FLV] flv: proxy flv header failed. ret=%d", 1);
      result = kWaiting;
      stopped = true;
    } else {
      headerRead_ = true;
      tagSizePending_ = true;
      log(LOG_DEBUG, "[HTTP_FLV] flv: proxy drop flv header.");
    }
  }
  if (!stopped && tagSizePending_ &&
      read_previous_tag_size("[HTTP_FLV] flv: proxy flv header pps failed. ret=%d") != 0) {
    result = kWaiting;
    stopped = true;
  }
  while (!stopped && available() > 0) {
    if (skipBytes_ > 0) {
      const size_t n = std::min(skipBytes_, available());
      pos_ += n;
      skipBytes_ -= n;
      if (skipBytes_ > 0) {
        result = kWaiting;
        break;
      }
      if (read_previous_tag_size("[HTTP_FLV] flv: proxy tag header pps failed. ret=%d") != 0) {
        result = kWaiting;
        break;
      }
      continue;
    }
    uint8_t type = 0;
    uint32_t dataSize = 0;
    uint32_t timestamp = 0;
    const int header = read_tag_header(type, dataSize, timestamp);
    if (header == kSkipping) continue;
    if (header != 0) {
      result = kWaiting;
      break;
    }
    if (dataSize == 0) {
    } else if (type == kTagVideo) {
      read_video_data(dataSize);
    } else if (type == kTagAudio) {
      read_audio_data(dataSize);
    } else {
      pos_ += dataSize;
    }
    if (read_previous_tag_size("[HTTP_FLV] flv: proxy tag header pps failed. ret=%d") != 0) {
      result = kWaiting;
      break;
    }
  }
  // The unparsed tail moves to the front once per parse, not once per tag.
  input_->erase(input_->begin(), input_->begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ = 0;
  if (input_->size() > kMaxTagBytes) {
    log(LOG_ERROR, "[HTTP-FLV] %u unparsed bytes exceed the largest tag, the stream is dropped",
        static_cast<unsigned>(input_->size()));
    return kOverflow;
  }
  return result;
}

}  // namespace rtc
}  // namespace kovra
