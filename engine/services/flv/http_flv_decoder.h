// Incremental parser of an HTTP-FLV live stream: the 9-byte header, then
// tags and previous-tag-size fields as their bytes arrive. AVC video tags
// become Annex B frames behind a 13-byte RTP fixed header, AAC audio tags
// audio payloads; both go to the sink as if user 1 had sent them. Every
// offset is checked against the tag's own data size, so a short or lying
// tag is logged and skipped, never read past. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/commons/repeated_log.h"

namespace kovra {
namespace rtc {

struct audio_packet_t;
struct video_packet_t;

// Where the decoder hands its packets (the media adapter behind the player).
class HttpFlvSink {
 public:
  virtual ~HttpFlvSink() = default;
  virtual void onFlvVideoPacket(video_packet_t& packet) = 0;
  virtual void onFlvAudioPacket(audio_packet_t& packet) = 0;
  // Minimum playout delay (ms) for what follows.
  virtual void setPlayJitterBuffer(int ms) = 0;
};

class HttpFlvDecoder {
 public:
  static constexpr size_t kHeaderSize = 9;
  static constexpr size_t kTagHeaderSize = 11;
  static constexpr size_t kTagSizeField = 4;
  // The single packet a frame travels in has a u16 length.
  static constexpr size_t kMaxPayload = 0xFFFF;
  // A tag holding more data than one packet can carry can never be played:
  // its data is dropped as it arrives instead of being kept whole.
  static constexpr size_t kMaxPlayableData = kMaxPayload;
  // The largest tag kept with its previous-tag-size field: more unparsed
  // bytes than this can never make a tag.
  static constexpr size_t kMaxTagBytes = kTagHeaderSize + kMaxPlayableData + kTagSizeField;
  static constexpr size_t kFrameReserve = 512000;
  static constexpr uint8_t kAudioPayloadType = 77;  // "HWAAC"
  static constexpr uint32_t kAudioSamplesPerFrame = 960;
  static constexpr int kStartPlayoutDelayMs = 2000;
  static constexpr size_t kVideoHeaderSize = 13;

  // Results of parse_buffer.
  static constexpr int kUsedUp = 0;
  static constexpr int kWaiting = 1;
  static constexpr int kOverflow = 2;  // unparsed bytes beyond kMaxTagBytes

  explicit HttpFlvDecoder(HttpFlvSink& sink);
  HttpFlvDecoder(const HttpFlvDecoder&) = delete;
  HttpFlvDecoder& operator=(const HttpFlvDecoder&) = delete;

  // The bytes to parse; parse_buffer removes what it consumed from them.
  void initialize(std::vector<uint8_t>* input);
  // Counters 0, flags false, no input, empty frame: the next stream starts
  // with its header.
  void reset();
  int parse_buffer();

  uint16_t videoFrameNumber() const { return videoFrameNumber_; }
  uint32_t audioFrameCount() const { return audioFrameCount_; }
  bool headerRead() const { return headerRead_; }
  size_t pendingFrameBytes() const { return frame_.size(); }
  size_t pendingFrameCapacity() const { return frame_.capacity(); }

 private:
  size_t available() const { return input_->size() - pos_; }
  const uint8_t* at(size_t offset) const { return input_->data() + pos_ + offset; }
  int read_flv_header();
  int read_previous_tag_size(const char* failureLine);
  // 0: the header and all its data are there; kWaiting: not yet;
  // kSkipping: a tag too large to play, whose data is now being dropped.
  static constexpr int kSkipping = 2;
  int read_tag_header(uint8_t& type, uint32_t& dataSize, uint32_t& timestamp);
  void read_audio_data(uint32_t dataSize);
  void read_video_data(uint32_t dataSize);
  // Appends the tag's NAL units (4-byte lengths) to the frame; false when
  // the lengths do not add up to the tag.
  // claimed: the tag size the NAL lengths add up to where they fail.
  bool appendNalUnits(const uint8_t* data, uint32_t dataSize, uint8_t& nalType, uint64_t& claimed);
  // Logs its own refusal (the SPS cut short, or the sizes not adding up).
  bool appendSequenceHeader(const uint8_t* data, uint32_t dataSize);
  void handOverVideo();

  HttpFlvSink& sink_;
  bool headerRead_ = false;
  bool sequenceHeaderPending_ = false;
  bool tagSizePending_ = false;
  uint8_t flvHeader_[kHeaderSize] = {};
  uint16_t videoFrameNumber_ = 0;
  uint32_t audioFrameCount_ = 0;
  bool frameIsIdr_ = false;
  std::vector<uint8_t>* input_ = nullptr;
  size_t pos_ = 0;  // consumed bytes of input_, erased when parsing stops
  size_t skipBytes_ = 0;  // data of a tag too large to play still to drop
  // The frame being built, sequence headers included: never more than one
  // packet can carry (kMaxPayload with the video header); a frame that
  // would grow past that is dropped where it grows.
  std::vector<uint8_t> frame_;
  // A stream can repeat each of these once per tag.
  commons::repeated_log notFlv_{commons::LOG_WARN, "[HTTP-FLV] flv header must start with FLV"};
  commons::repeated_log headerFailed_{commons::LOG_ERROR, "[HTTP_FLV] flv: proxy flv header failed"};
  commons::repeated_log badAudio_{commons::LOG_ERROR, "[HTTP-FLV] unusable audio tag"};
  commons::repeated_log badVideo_{commons::LOG_ERROR, "[HTTP-FLV] unusable video tag"};
  commons::repeated_log shortSizeField_{commons::LOG_ERROR, "[HTTP_FLV] flv: previous tag size short"};
  commons::repeated_log oversizedTag_{commons::LOG_ERROR, "[HTTP-FLV] tag too large, skipped"};
  commons::repeated_log oversized_{commons::LOG_ERROR, "[HTTP-FLV] video frame too large"};
};

}  // namespace rtc
}  // namespace kovra
