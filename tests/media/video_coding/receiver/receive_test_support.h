// Recording collaborators of the video receiver for its tests: a decoder
// that records what it is given and answers as scripted, a quality
// listener, a render sink, a back-channel sender, and the reading of Annex B
// streams into access units.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_coding/video_coding_defines.h"
#include "media/video_transport/back_channel/back_channel_message.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace KovraRTC {
namespace test {

class RecordingDecoder : public VideoDecoder {
 public:
  struct Call {
    uint32_t timestamp;
    bool missing;
    bool complete;
    std::vector<uint8_t> bytes;
    int64_t render_time_ms;
    VideoCodecType codec;
    // Clock time when Decode ran, or -1 if the test left clock null; render_time_ms is the value
    // the caller passed in.
    int64_t at_ms;
  };
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool missing, const RTPFragmentationHeader*, const CodecSpecificInfo* info,
                 int64_t render_time_ms) override {
    // The payload is copied, so a recorded call stays readable after the caller reuses the image
    // buffer. A null info is recorded as kVideoCodecUnknown.
    calls.push_back({image.timeStamp, missing, image.completeFrame,
                     std::vector<uint8_t>(image.buffer, image.buffer + image.length), render_time_ms,
                     info ? info->codecType : kVideoCodecUnknown, clock ? clock->TimeInMilliseconds() : -1});
    return result;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override {
    callback = cb;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Reset() override {
    ++resets;
    return 0;
  }
  void SetUid(uint32_t) override {}
  void RegisterBcManager(BcManager* manager) override { bc_manager = manager; }

  Clock* clock = nullptr;
  // Answer of Decode until the test changes it. The call is recorded first, so one that returns an
  // error still appears in calls.
  int32_t result = 0;
  int resets = 0;
  DecodedImageCallback* callback = nullptr;
  BcManager* bc_manager = nullptr;
  std::vector<Call> calls;
};

class RecordingListener : public VideoQualityListener {
 public:
  void onLocalVideoQualityStat(int) override {}
  int onRequestVideoFrameResize(int, int) override { return 0; }
  void onReportVideoFile() override {}
  // last_uid follows each report, dropped or not, so it does not tell whose packet was dropped
  // last.
  void onParserStat(uint32_t uid, bool dropped) override {
    if (dropped) ++parser_drops;
    last_uid = uid;
  }
  void onDecoderStat(uint32_t, bool success, uint32_t, int, bool) override { success ? ++decoded_ok : ++decoded_bad; }
  void onDecoderIn(uint32_t) override { ++decoder_in; }
  int parser_drops = 0;
  int decoded_ok = 0;
  int decoded_bad = 0;
  int decoder_in = 0;
  uint32_t last_uid = 0;
};

class RecordingBcSender : public IBcSender {
 public:
  explicit RecordingBcSender(Clock* clock) : clock_(clock) {}
  int Send(uint32_t user_id, const uint8_t* data, int length) override {
    // The three vectors grow together, so index i in users, datagrams and times_ms describes one
    // send. clock_ is not owned and must be non-null.
    users.push_back(user_id);
    datagrams.emplace_back(data, data + length);
    times_ms.push_back(clock_->TimeInMilliseconds());
    return length;
  }
  Clock* clock_;
  std::vector<uint32_t> users;
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<int64_t> times_ms;
};

// A back-channel manager whose decoding results the test reads.
class RecordingBcManager : public BcManager {
 public:
  RecordingBcManager(uint32_t uid, Clock* clock) : BcManager(uid, clock) {}
  // Replaces the base handling without calling it, so a result is only noted here.
  void OnDecodingResult(bool key_frame, int error) override { results.emplace_back(key_frame, error); }
  std::vector<std::pair<bool, int>> results;
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  // A file that cannot be opened gives an empty vector, just as an empty file does, so a caller
  // that needs data has to check for that.
  if (f == nullptr) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// Access units of an Annex B stream that puts a delimiter (NAL type 9)
// before each.
inline std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream) {
  std::vector<size_t> starts;
  // Writing the bound as i + 4 keeps stream[i + 4] in range and avoids the unsigned wrap that
  // size() - 4 would have on a very short stream.
  for (size_t i = 0; i + 4 < stream.size(); ++i) {
    // The mask keeps the low five bits, so header bytes 0x09 and 0x69 both count as type 9. Only a
    // four-byte start code matches.
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
        (stream[i + 4] & 0x1F) == 9)
      starts.push_back(i);
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // With delimiters at 0 and 40 in 100 bytes, the units are bytes 0 to 39 and 40 to 99. Bytes
    // before the first delimiter belong to no unit.
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    units.emplace_back(stream.begin() + starts[k], stream.begin() + end);
  }
  return units;
}

}  // namespace test
}  // namespace KovraRTC
