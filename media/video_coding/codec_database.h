// The coding module's registry of codecs: built-in codec list and picture
// sizes, the send codec with its encoder, and the receive codec table. No
// lock of its own; the owning side's lock covers every call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

class VCMDecodedFrameCallback;
class VCMEncodedFrameCallback;
class VCMGenericDecoder;
class VCMGenericEncoder;

// Makes the encoder for a codec type: VP8, or H.264 (hardware when asked).
// The codec wrappers install theirs; none installed: no encoder.
typedef VideoEncoder* (*VCMEncoderFactory)(VideoCodecType type, bool hardware_h264);
void SetVideoEncoderFactory(VCMEncoderFactory factory);

// Makes the decoder for a codec type: VP8, or H.264 (hardware when asked).
// The codec wrappers install theirs; none installed: no decoder.
typedef VideoDecoder* (*VCMDecoderFactory)(VideoCodecType type, bool hardware_h264);
void SetVideoDecoderFactory(VCMDecoderFactory factory);

// Installs a factory only where none is in place yet; true when it did.
bool SetVideoEncoderFactoryIfAbsent(VCMEncoderFactory factory);
bool SetVideoDecoderFactoryIfAbsent(VCMDecoderFactory factory);

struct VCMVideoSize {
  int id;
  char name[32];
  int width;
  int height;
  int pixels;
};

extern const VCMVideoSize video_sizes_[12];

struct VCMDecoderMapItem {
  VideoCodec settings;
  int number_of_cores;
  bool require_key_frame;
};

struct VCMExtDecoderMapItem {
  uint8_t payload_type;
  VideoDecoder* external_decoder_instance;
  bool internal_render_timing;
};

class VCMCodecDataBase {
 public:
  explicit VCMCodecDataBase(int id);
  ~VCMCodecDataBase();

  static int NumberOfCodecs() { return 2; }
  static bool Codec(int list_id, VideoCodec* settings);
  static bool Codec(VideoCodecType codec_type, VideoCodec* settings);
  static int NumberOfSizes() { return 11; }
  static bool CodecSize(int row, int* width, int* height);

  void ResetSender();
  bool SetSendCodec(const VideoCodec* send_codec, int number_of_cores, int max_payload_size,
                    VCMEncodedFrameCallback* encoded_frame_callback);
  bool SendCodec(VideoCodec* current_send_codec) const;
  VideoCodecType SendCodec() const;
  void RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type, bool internal_source);
  bool DeregisterExternalEncoder(uint8_t payload_type, bool* was_send_codec);
  VCMGenericEncoder* GetEncoder() { return ptr_encoder_.get(); }
  bool SetPeriodicKeyFrames(bool enable);

  // Receive side.
  bool RegisterReceiveCodec(const VideoCodec* receive_codec, int number_of_cores, bool require_key_frame);
  bool DeregisterReceiveCodec(uint8_t payload_type);
  void RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type, bool internal_render_timing);
  bool DeregisterExternalDecoder(uint8_t payload_type);
  bool DecoderRegistered() const { return !dec_map_.empty(); }
  bool ReceiveCodec(VideoCodec* current_receive_codec) const;
  VideoCodecType ReceiveCodec() const;
  void ResetReceiver();
  // The decoder for the payload type, made and initialised on a change of
  // payload type (0: the current one); none on failure.
  VCMGenericDecoder* GetDecoder(uint8_t payload_type, VCMDecodedFrameCallback* decoded_frame_callback);
  VCMGenericDecoder* CreateDecoderCopy() const;
  void CopyDecoder(const VCMGenericDecoder& decoder);
  bool SupportsRenderScheduling() const;
  void ReleaseDecoder(VCMGenericDecoder* decoder) const;

  static bool UseHardwareH264Encode();
  static bool UseHardwareH264Decode();

  // Test views.
  int max_payload_size() const { return max_payload_size_; }
  int encoder_builds() const { return encoder_builds_; }

 private:
  bool RequiresEncoderReset(const VideoCodec& send_codec);
  VCMGenericEncoder* CreateEncoder(VideoCodecType type) const;
  void DeleteEncoder();
  VCMGenericDecoder* CreateAndInitDecoder(uint8_t payload_type, VideoCodec* new_codec, bool* external) const;

  int id_;
  int number_of_cores_ = 0;
  int max_payload_size_ = 1440;
  bool periodic_key_frames_ = false;
  bool pending_encoder_reset_ = true;
  bool current_enc_is_external_ = false;
  VideoCodec send_codec_;
  VideoCodec receive_codec_;
  uint8_t external_payload_type_ = 0;
  VideoEncoder* external_encoder_ = nullptr;
  bool internal_source_ = false;
  std::unique_ptr<VCMGenericEncoder> ptr_encoder_;
  bool current_dec_is_external_ = false;
  VCMGenericDecoder* ptr_decoder_ = nullptr;
  std::map<uint8_t, std::unique_ptr<VCMDecoderMapItem>> dec_map_;
  std::map<uint8_t, std::unique_ptr<VCMExtDecoderMapItem>> dec_external_map_;
  int encoder_builds_ = 0;
};

}  // namespace KovraRTC
