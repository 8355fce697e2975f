// The fixed table of the audio codecs this system can send and receive, the
// lookups that validate a codec description against it and the factory of
// encoder wrappers. The row index is the codec id.
#pragma once

#include "media/audio_common/audio_coding_types.h"

namespace KovraRTC {
namespace acm2 {

class ACMGenericCodec;

class ACMCodecDB {
 public:
  enum { kNumCodecs = 23, kMaxNumPacketSize = 6 };
  // Validation failures of CodecNumber.
  enum {
    kInvalidCodec = -10,
    kInvalidPayloadtype = -30,
    kInvalidPacketSize = -40,
    kInvalidRate = -50
  };

  struct CodecSettings {
    int num_packet_sizes;
    int packet_sizes_samples[kMaxNumPacketSize];
    int basic_block_samples;
    int channel_support;
    bool owns_decoder;
  };

  // Copies row codec_id; 0, or -1 outside 0..22.
  static int Codec(int codec_id, CodecInst* codec_inst);
  // First row matching name, frequency (-1: any), channels and rate (-1:
  // any); -1 when none.
  static int CodecId(const char* payload_name, int frequency, int channels, int rate);
  // Row index of a full description, or -10/-30/-40/-50.
  static int CodecNumber(const CodecInst& codec_inst, int* mirror_id);
  static int ReceiverCodecNumber(const CodecInst& codec_inst, int* mirror_id);
  static bool ValidPayloadType(int payload_type);
  static int CodecFreq(int codec_id);
  static int BasicCodingBlock(int codec_id);
  static int ChannelSupport(int codec_id);
  static const int* NetEQDecoders();
  static bool OwnsDecoder(int codec_id);
  // A new encoder wrapper owned by the caller, or null.
  static ACMGenericCodec* CreateCodecInstance(const CodecInst& codec_inst);

  static const CodecInst database_[kNumCodecs + 1];
  static const CodecSettings codec_settings_[kNumCodecs + 1];
  static const int neteq_decoders_[kNumCodecs + 1];
};

}  // namespace acm2
}  // namespace KovraRTC
