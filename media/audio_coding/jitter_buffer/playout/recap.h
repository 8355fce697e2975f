// The recap store: keeps the speech packets of the last few seconds and, on
// request, replays them time-compressed with a beep over the first 200 ms,
// in place of the live audio, until the replay catches up with the live
// playout point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio_common/audio_coding_module_typedefs.h"
#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"
#include "media/audio_coding/jitter_buffer/buffers/packet.h"

namespace KovraRTC {

class CriticalSectionWrapper;
class DecoderDatabase;
class PacketBuffer;
class RecapAcceleration;

class Recap {
 public:
  static constexpr int kBeepLength = 6400;  // 200 ms at 32 kHz
  static const int16_t recap_beep_array_[kBeepLength];
  // 120 ms at 48 kHz, two channels: the largest decoder output.
  static constexpr size_t kDecodeBufferSize = 5760 * 2;

  // Copies every built-in registration of decoder_database (external
  // decoders are not copied: the recap makes decoders of its own).
  Recap(int fs_hz, int max_packets, int duration_s, const DecoderDatabase& decoder_database);
  virtual ~Recap();
  Recap(const Recap&) = delete;
  Recap& operator=(const Recap&) = delete;

  void SetSampleRateAndChannels(int fs_hz, int channels);
  // Ignored below 80 samples.
  void SetDecoderFrameLength(int samples);
  void SetNetEqPlayTimeStamp(uint32_t timestamp) { playout_timestamp_ = timestamp; }
  // Starts a replay when packets are stored; 0.
  int StartRecap();
  // Ends a replay; with flush the stored packets go too; 0.
  int StopRecap(bool flush);
  // One byte per 20 ms slot of the window (1: audio received); writes at
  // most capacity bytes and returns the map size (0 when nothing fits).
  int FullRecapArray(uint8_t* array, size_t capacity);
  int RegisterPayloadType(NetEqDecoder codec, uint8_t rtp_payload_type);
  int RemovePayloadType(uint8_t rtp_payload_type);
  // Stores a received speech packet (RED: its primary block). 0, or -1 for
  // a malformed payload, which is dropped.
  int InsertPacket(const KovraRtcRTPHeader& header, const uint8_t* payload, int length,
                   uint32_t receive_timestamp);
  // While a replay runs, overwrites output with 10 ms of it. 0, or -1 when
  // decoding failed (the replay ends) or 10 ms do not fit in max_length
  // (nothing written).
  int GetAudio(size_t max_length, int16_t* output, int* samples_per_channel, int* num_channels);
  // Samples decoded into output (room for kDecodeBufferSize), or negative.
  int Decode(const Packet* packet, int16_t* output);

  bool active() const { return active_ != 0; }
  int map_size() const { return map_size_; }
  int frame_length() const { return frame_length_; }
  int fs_hz() const { return fs_hz_; }
  int channels() const { return channels_; }
  int NumPacketsStored() const;

 private:
  static constexpr size_t kQueueSize = 960 + 2520 + kDecodeBufferSize + 1440;

  void StopLocked();
  void SetCompressorRate();
  bool StoreCompressed(const int16_t* samples, int count);

  int fs_hz_;
  int channels_;
  const int max_packets_;
  const int duration_s_;
  std::unique_ptr<DecoderDatabase> decoder_database_;
  std::unique_ptr<PacketBuffer> packet_buffer_;
  std::unique_ptr<RecapAcceleration> compressor_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int active_;
  bool newest_valid_;
  uint32_t newest_timestamp_;
  uint32_t window_start_;
  int frame_length_;
  uint32_t playout_timestamp_;
  std::vector<int16_t> decode_buffer_;
  std::vector<int16_t> compressed_;
  std::vector<int16_t> queue_;
  size_t queue_fill_;
  std::vector<uint32_t> frame_map_;
  std::vector<uint8_t> frame_map_valid_;
  int map_size_;
  // Position in the beep, Q16 samples at 32 kHz, so that it lasts 200 ms at
  // every rate.
  uint32_t beep_position_q16_;
};

}  // namespace KovraRTC
