// Picture size from an SPS for the RTP depacketizer.
#include "media/base/data/bit_buffer.h"
#include "media/base/data/byte_buffer.h"
#include "media/base/system/trace/logging.h"
#include "media/video_coding/codecs/h264/parser/parser_264.h"

namespace KovraRTC {

H264SpsParser::H264SpsParser(const uint8_t* sps, size_t byte_length) : sps_(sps), byte_length_(byte_length) {}

bool H264SpsParser::Parse() {
  if (sps_ == nullptr) return false;
  // Emulation prevention out: every 00 00 03 becomes 00 00.
  ByteBufferWriter rbsp;
  for (size_t i = 0; i < byte_length_;) {
    if (byte_length_ - i >= 3 && sps_[i] == 0 && sps_[i + 1] == 0 && sps_[i + 2] == 3) {
      rbsp.WriteUInt8(0);
      rbsp.WriteUInt8(0);
      i += 3;
    } else {
      rbsp.WriteUInt8(sps_[i++]);
    }
  }
  BitBuffer parser(reinterpret_cast<const uint8_t*>(rbsp.Data()), rbsp.Length());
#define RETURN_FALSE_ON_FAIL(x) \
  if (!(x)) return false

  uint8_t profile_idc = 0;
  RETURN_FALSE_ON_FAIL(parser.ReadUInt8(&profile_idc));
  RETURN_FALSE_ON_FAIL(parser.ConsumeBytes(2));  // constraint flags, level_idc
  uint32_t golomb_ignored = 0;
  uint32_t bit_ignored = 0;
  RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));  // seq_parameter_set_id
  uint32_t chroma_format_idc = 1;
  uint32_t separate_colour_plane_flag = 0;
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
    case 139: case 134: {
      RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&chroma_format_idc));
      if (chroma_format_idc > 3) return false;
      if (chroma_format_idc == 3) RETURN_FALSE_ON_FAIL(parser.ReadBits(&separate_colour_plane_flag, 1));
      RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));  // bit_depth_luma_minus8
      RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));  // bit_depth_chroma_minus8
      RETURN_FALSE_ON_FAIL(parser.ConsumeBits(1));  // qpprime_y_zero_transform_bypass_flag
      uint32_t matrix_present = 0;
      RETURN_FALSE_ON_FAIL(parser.ReadBits(&matrix_present, 1));
      if (matrix_present) {
        const int lists = chroma_format_idc != 3 ? 8 : 12;
        for (int i = 0; i < lists; ++i) {
          uint32_t list_present = 0;
          RETURN_FALSE_ON_FAIL(parser.ReadBits(&list_present, 1));
          if (list_present) {
            LOG(LS_WARNING) << "SPS contains scaling lists, which are unsupported.";
            return false;
          }
        }
      }
      break;
    }
    default:
      break;
  }
  RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));  // log2_max_frame_num_minus4
  uint32_t poc_type = 0;
  RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&poc_type));
  if (poc_type == 0) {
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));
  } else if (poc_type == 1) {
    RETURN_FALSE_ON_FAIL(parser.ConsumeBits(1));
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));
    uint32_t cycle = 0;
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&cycle));
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));
  }
  RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));  // num_ref_frames
  RETURN_FALSE_ON_FAIL(parser.ConsumeBits(1));  // gaps_in_frame_num_value_allowed_flag
  uint32_t width_minus1 = 0;
  uint32_t height_minus1 = 0;
  RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&width_minus1));
  RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&height_minus1));
  uint32_t frame_mbs_only_flag = 0;
  RETURN_FALSE_ON_FAIL(parser.ReadBits(&frame_mbs_only_flag, 1));
  if (!frame_mbs_only_flag) RETURN_FALSE_ON_FAIL(parser.ConsumeBits(1));
  RETURN_FALSE_ON_FAIL(parser.ConsumeBits(1));  // direct_8x8_inference_flag
  uint32_t cropping = 0;
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
  RETURN_FALSE_ON_FAIL(parser.ReadBits(&cropping, 1));
  if (cropping) {
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&left));
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&right));
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&top));
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&bottom));
  }
#undef RETURN_FALSE_ON_FAIL
  (void)bit_ignored;

  const int64_t frame_height_factor = 2 - frame_mbs_only_flag;
  int64_t crop_x = 1;
  int64_t crop_y = frame_height_factor;
  if (!separate_colour_plane_flag && chroma_format_idc == 1) {
    crop_x = 2;
    crop_y = 2 * frame_height_factor;
  } else if (!separate_colour_plane_flag && chroma_format_idc == 2) {
    crop_x = 2;
  }
  const int64_t width = 16 * (int64_t{width_minus1} + 1) - crop_x * (int64_t{left} + right);
  const int64_t height =
      16 * frame_height_factor * (int64_t{height_minus1} + 1) - crop_y * (int64_t{top} + bottom);
  // The results are 16-bit sizes; anything else is a broken set.
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return false;
  width_ = static_cast<uint16_t>(width);
  height_ = static_cast<uint16_t>(height);
  return true;
}

}  // namespace KovraRTC
