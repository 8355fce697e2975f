// Sequence and picture parameter sets, VUI and HRD parameters.
#include <cstring>
#include <memory>

#include "media/base/system/trace/trace.h"
#include "media/video_coding/codecs/h264/parser/parser_264.h"

namespace KovraRTC {

namespace {

// Turns the bits of H.264 sequence and picture parameter sets into the fields of SPS_264 and
// PPS_264. ProcessSPS and ProcessPPS skip the NAL header byte, run the matching Interpret method
// over the rest and, only on kParse264Ok, hand a copy of the object to the parser's table. Reads
// must keep the syntax order, since each one starts where the last ended; the reader's error flag
// is tested at intervals, not after each read. A picture set looks up its sequence set while being
// read, so its result can depend on which one is stored at that moment.
bool SupportedProfile(int profile) {
  switch (profile) {
    case 66: case 77: case 88: case 100: case 110: case 122: case 244: case 44:
      return true;
    default:
      return false;
  }
}

// Profiles whose SPS carries the chroma format, bit depth and scaling matrix fields. For 66, 77
// and 88 those bits are absent, and reading them anyway would shift every later field.
bool HighProfile(int profile) {
  return profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44;
}

// The default tables are in scan order and the lists in raster order, so value j lands at scan[j].
void FillRaster(int* list, int size, const uint8_t* scan_order_values) {
  const uint8_t* scan = size == 16 ? kZigzag4x4_264 : kZigzag8x8_264;
  for (int j = 0; j < size; ++j) list[scan[j]] = scan_order_values[j];
}

// Lists 0..5 are 4x4 (intra Y, Cb, Cr, inter Y, Cb, Cr), 6..11 8x8 (intra
// Y, inter Y, intra Cb, inter Cb, intra Cr, inter Cr). An absent list takes
// the fall-back of H.264 Table 7-2: the default matrix (or, for a picture
// set over a sequence matrix, the sequence's list) for 0, 3, 6 and 7, the
// previous list of its kind otherwise.
void ReadScalingLists(Bitstream_264* bs, int count, int* present, int (*l4)[16], int (*l8)[64],
                      bool* def4, bool* def8, const SPS_264* fallback) {
  // With a count of 8 the loop ends at l8[1], so l8[2] to l8[5] keep the flat 16s the callers set
  // beforehand.
  for (int i = 0; i < count; ++i) {
    present[i] = read_u_1(bs);
    if (bs->error) return;
    if (i < 6) {
      bool use_default = false;
      if (present[i]) {
        scaling_list(l4[i], 16, &use_default, bs);
        def4[i] = use_default;
        // In this case scaling_list has left the list full of 8s, so the default matrix has to
        // overwrite it.
        if (use_default) FillRaster(l4[i], 16, i < 3 ? kDefault4x4Intra_264 : kDefault4x4Inter_264);
      } else if (i == 0 || i == 3) {
        if (fallback) {
          memcpy(l4[i], fallback->ScalingList4x4[i], sizeof(l4[i]));
        } else {
          FillRaster(l4[i], 16, i == 0 ? kDefault4x4Intra_264 : kDefault4x4Inter_264);
          def4[i] = true;
        }
      } else {
        // Here i is 1, 2, 4 or 5, and the entry before is already final because the loop runs
        // upward. If lists 0, 1 and 2 are all absent, the three end up equal.
        memcpy(l4[i], l4[i - 1], sizeof(l4[i]));
      }
    } else {
      const int k = i - 6;
      bool use_default = false;
      if (present[i]) {
        scaling_list(l8[k], 64, &use_default, bs);
        def8[k] = use_default;
        if (use_default) FillRaster(l8[k], 64, (k % 2) == 0 ? kDefault8x8Intra_264 : kDefault8x8Inter_264);
      } else if (k < 2) {
        if (fallback) {
          memcpy(l8[k], fallback->ScalingList8x8[k], sizeof(l8[k]));
        } else {
          FillRaster(l8[k], 64, k == 0 ? kDefault8x8Intra_264 : kDefault8x8Inter_264);
          def8[k] = true;
        }
      } else {
        // Two back, because intra and inter alternate: list 8 (k = 2, intra Cb) copies list 6 (k =
        // 0, intra Y).
        memcpy(l8[k], l8[k - 2], sizeof(l8[k]));
      }
    }
  }
}

// 16 is the neutral weight of H.264. This has to run before ReadScalingLists, which leaves lists
// beyond its count untouched.
void FlatLists(int (*l4)[16], int (*l8)[64]) {
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 16; ++j) l4[i][j] = 16;
    for (int j = 0; j < 64; ++j) l8[i][j] = 16;
  }
}

}  // namespace

// Entries are coded as differences in scan order, starting from 8. Once next is 0 no more deltas
// are read and the last value repeats to the end: deltas 2, 3, -13 give 10, 13, and then 13 for
// all the rest. After a read error the list is only partly filled.
void scaling_list(int* list, int size, bool* use_default, Bitstream_264* bs) {
  const uint8_t* scan = size == 16 ? kZigzag4x4_264 : kZigzag8x8_264;
  int last = 8;
  int next = 8;
  *use_default = false;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int delta = ReadSe(bs, -128, 127);
      if (bs->error) return;
      // Adding 256 keeps the sum positive before the modulo: 8 with a delta of -20 wraps to 244.
      next = (last + delta + 256) % 256;
      *use_default = (j == 0 && next == 0);
    }
    const int value = next == 0 ? last : next;
    list[scan[j]] = value;
    last = value;
  }
}

int HRD_264::ReadHRDParameters(Bitstream_264* bs) {
  // The bound of 31 keeps the loop below inside the 32-entry arrays. The field is the count less
  // one, so 0 still means one entry.
  cpb_cnt_minus1 = ReadUe(bs, kMaxCpb264 - 1);
  if (bs->error) return kParse264Malformed;
  bit_rate_scale = read_u_v(4, bs);
  cpb_size_scale = read_u_v(4, bs);
  for (int i = 0; i <= cpb_cnt_minus1 && !bs->error; ++i) {
    bit_rate_value_minus1[i] = read_ue_v(bs);
    cpb_size_value_minus1[i] = read_ue_v(bs);
    cbr_flag[i] = read_u_1(bs);
  }
  // These are widths in bits of the delay fields in timing SEI messages, not delays. The first
  // three are coded less one, time_offset_length is not.
  initial_cpb_removal_delay_length_minus1 = read_u_v(5, bs);
  cpb_removal_delay_length_minus1 = read_u_v(5, bs);
  dpb_output_delay_length_minus1 = read_u_v(5, bs);
  time_offset_length = read_u_v(5, bs);
  return bs->error ? kParse264Malformed : kParse264Ok;
}

// Each optional group sits behind its own flag. When the flag is 0 the fields keep their initial
// values, such as 2 for the colour codes, so this relies on a freshly built object.
int VUI_264::ReadVUI(Bitstream_264* bs) {
  aspect_ratio_info_present_flag = read_u_1(bs);
  if (aspect_ratio_info_present_flag) {
    aspect_ratio_idc = read_u_v(8, bs);
    // 255 means the ratio is sent explicitly, and up to 16 it comes from the 17-row table. Codes
    // 17 to 254 set nothing, which leaves both values at 0 in a new object.
    if (aspect_ratio_idc == 255) {
      sar_width = read_u_v(16, bs);
      sar_height = read_u_v(16, bs);
    } else if (aspect_ratio_idc <= 16) {
      sar_width = kSampleAspect_264[aspect_ratio_idc][0];
      sar_height = kSampleAspect_264[aspect_ratio_idc][1];
    }
  }
  overscan_info_present_flag = read_u_1(bs);
  if (overscan_info_present_flag) overscan_appropriate_flag = read_u_1(bs);
  video_signal_type_present_flag = read_u_1(bs);
  if (video_signal_type_present_flag) {
    video_format = read_u_v(3, bs);
    video_full_range_flag = read_u_1(bs);
    colour_description_present_flag = read_u_1(bs);
    if (colour_description_present_flag) {
      colour_primaries = read_u_v(8, bs);
      transfer_characteristics = read_u_v(8, bs);
      matrix_coefficients = read_u_v(8, bs);
    }
  }
  chroma_location_info_present_flag = read_u_1(bs);
  if (chroma_location_info_present_flag) {
    chroma_sample_loc_type_top_field = ReadUe(bs, 5);
    chroma_sample_loc_type_bottom_field = ReadUe(bs, 5);
  }
  timing_info_present_flag = read_u_1(bs);
  if (timing_info_present_flag) {
    num_units_in_tick = read_u_v(32, bs);
    time_scale = read_u_v(32, bs);
    fixed_frame_rate_flag = read_u_1(bs);
  }
  nal_hrd_parameters_present_flag = read_u_1(bs);
  if (nal_hrd_parameters_present_flag && nal_hrd.ReadHRDParameters(bs) != 0) return kParse264Malformed;
  vcl_hrd_parameters_present_flag = read_u_1(bs);
  if (vcl_hrd_parameters_present_flag && vcl_hrd.ReadHRDParameters(bs) != 0) return kParse264Malformed;
  // Coded once for both HRD blocks, and present only if at least one of them is.
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) low_delay_hrd_flag = read_u_1(bs);
  pic_struct_present_flag = read_u_1(bs);
  bitstream_restriction_flag = read_u_1(bs);
  if (bitstream_restriction_flag) {
    motion_vectors_over_pic_boundaries_flag = read_u_1(bs);
    max_bytes_per_pic_denom = ReadUe(bs, 16);
    max_bits_per_mb_denom = ReadUe(bs, 16);
    log2_max_mv_length_horizontal = ReadUe(bs, 16);
    log2_max_mv_length_vertical = ReadUe(bs, 16);
    // RegisterCurrentPicture later takes this as the stream's reorder depth.
    max_num_reorder_frames = ReadUe(bs, 16);
    max_dec_frame_buffering = ReadUe(bs, 16);
  }
  return bs->error ? kParse264Malformed : kParse264Ok;
}

// Expects a newly built SPS_264, because fields behind a condition are not cleared when the
// condition fails.
int SPS_264::InterpretSPS(Bitstream_264* bs) {
  profile_idc = read_u_v(8, bs);
  constraint_set0_flag = read_u_1(bs);
  constraint_set1_flag = read_u_1(bs);
  constraint_set2_flag = read_u_1(bs);
  constraint_set3_flag = read_u_1(bs);
  reserved_zero_4bits = read_u_v(4, bs);
  level_idc = read_u_v(8, bs);
  seq_parameter_set_id = ReadUe(bs, kMaxSps264 - 1);
  if (bs->error) return kParse264Malformed;
  if (!SupportedProfile(profile_idc)) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "H.264 SPS: profile %d not supported", profile_idc);
    return kParse264Malformed;
  }
  // Profiles without the field are 4:2:0, so 1 stands unless a high profile overrides it.
  chroma_format_idc = 1;
  FlatLists(ScalingList4x4, ScalingList8x8);
  if (HighProfile(profile_idc)) {
    chroma_format_idc = ReadUe(bs, 3);
    if (chroma_format_idc == 3) separate_colour_plane_flag = read_u_1(bs);
    // Beyond 16 bits per sample is outside H.264 (and any shift we do).
    bit_depth_luma_minus8 = ReadUe(bs, 8);
    bit_depth_chroma_minus8 = ReadUe(bs, 8);
    qpprime_y_zero_transform_bypass_flag = read_u_1(bs);
    seq_scaling_matrix_present_flag = read_u_1(bs);
    if (bs->error) return kParse264Malformed;
    if (seq_scaling_matrix_present_flag) {
      // Only 4:4:4 carries the four 8x8 lists for Cb and Cr. A sequence set has no set above it,
      // hence no fallback: absent lists 0, 3, 6 and 7 take the default matrices.
      ReadScalingLists(bs, chroma_format_idc != 3 ? 8 : 12, seq_scaling_list_present_flag,
                       ScalingList4x4, ScalingList8x8, UseDefaultScalingMatrix4x4Flag,
                       UseDefaultScalingMatrix8x8Flag, nullptr);
    }
  }
  log2_max_frame_num_minus4 = ReadUe(bs, 12);
  pic_order_cnt_type = ReadUe(bs, 2);
  if (bs->error) return kParse264Malformed;
  // Type 2 carries no fields of its own, so it needs no branch.
  if (pic_order_cnt_type == 0) {
    log2_max_pic_order_cnt_lsb_minus4 = ReadUe(bs, 12);
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag = read_u_1(bs);
    offset_for_non_ref_pic = read_se_v(bs);
    offset_for_top_to_bottom_field = read_se_v(bs);
    num_ref_frames_in_pic_order_cnt_cycle = ReadUe(bs, kMaxPocCycle264);
    for (int i = 0; i < num_ref_frames_in_pic_order_cnt_cycle && !bs->error; ++i) {
      offset_for_ref_frame[i] = read_se_v(bs);
    }
  }
  num_ref_frames = ReadUe(bs, kMaxRefFrames264);
  gaps_in_frame_num_value_allowed_flag = read_u_1(bs);
  // Sizes beyond 2048 macroblocks a side exceed every H.264 level.
  pic_width_in_mbs_minus1 = ReadUe(bs, 2047);
  // Counts macroblock rows when frame_mbs_only_flag is 1 and rows of macroblock pairs when it is
  // 0, which is why the height below is multiplied by 2 - frame_mbs_only_flag.
  pic_height_in_map_units_minus1 = ReadUe(bs, 2047);
  frame_mbs_only_flag = read_u_1(bs);
  if (!frame_mbs_only_flag) mb_adaptive_frame_field_flag = read_u_1(bs);
  direct_8x8_inference_flag = read_u_1(bs);
  frame_cropping_flag = read_u_1(bs);
  if (frame_cropping_flag) {
    frame_crop_left_offset = ReadUe(bs, 65535);
    frame_crop_right_offset = ReadUe(bs, 65535);
    frame_crop_top_offset = ReadUe(bs, 65535);
    frame_crop_bottom_offset = ReadUe(bs, 65535);
  }
  vui_parameters_present_flag = read_u_1(bs);
  if (bs->error) return kParse264Malformed;
  if (vui_parameters_present_flag && vui.ReadVUI(bs) != 0) return kParse264Malformed;

  // The modulus at which frame_num wraps, from 16 to 65536.
  max_frame_num = 1 << (log2_max_frame_num_minus4 + 4);
  // Separately coded planes are treated like monochrome, so cropping then counts in single luma
  // columns.
  const int chroma_array_type = separate_colour_plane_flag ? 0 : chroma_format_idc;
  int crop_x = 1;
  // Crop offsets count chroma-aligned steps, and vertical steps double when field coding is
  // allowed: 4:2:0 uses 2 by 2 for frames only and 2 by 4 otherwise.
  int crop_y = 2 - frame_mbs_only_flag;
  if (chroma_array_type == 1) {
    crop_x = 2;
    crop_y = 2 * (2 - frame_mbs_only_flag);
  } else if (chroma_array_type == 2) {
    crop_x = 2;
  }
  // For 1920x1080 in 4:2:0 frames, 120 macroblocks give 1920 and 68 rows give 1088; a bottom
  // offset of 4 removes 2 * 4 lines and leaves 1080.
  width = 16 * (pic_width_in_mbs_minus1 + 1) - crop_x * (frame_crop_left_offset + frame_crop_right_offset);
  height = 16 * (pic_height_in_map_units_minus1 + 1) * (2 - frame_mbs_only_flag) -
           crop_y * (frame_crop_top_offset + frame_crop_bottom_offset);
  if (width <= 0 || height <= 0) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "H.264 SPS: cropping leaves no picture");
    return kParse264Malformed;
  }
  // Tested last, so that the fields and derived sizes are complete even though the set is reported
  // as untracked.
  if (gaps_in_frame_num_value_allowed_flag) return kParse264Untracked;
  return kParse264Ok;
}

int SPS_264::ProcessSPS(NALU_264* nalu, Parser_264* parser) {
  // len includes the header byte, so at least one payload byte must follow it.
  if (nalu->len < 2) return kParse264Malformed;
  Bitstream_264 bs(nalu->buf.data() + 1, nalu->len - 1);
  const int result = InterpretSPS(&bs);
  // An untracked set is not stored either; the table entry for its id stays as it was.
  if (result != kParse264Ok) return result;
  valid = true;
  // The table gets its own copy, made after valid is set, while this object stays with the caller.
  parser->StoreSps(std::make_unique<SPS_264>(*this));
  return kParse264Ok;
}

int PPS_264::InterpretPPS(Bitstream_264* bs, Parser_264* parser) {
  pic_parameter_set_id = ReadUe(bs, kMaxPps264 - 1);
  seq_parameter_set_id = ReadUe(bs, kMaxSps264 - 1);
  entropy_coding_mode_flag = read_u_1(bs);
  bottom_field_pic_order_in_frame_present_flag = read_u_1(bs);
  num_slice_groups_minus1 = ReadUe(bs, kMaxSliceGroups264 - 1);
  if (bs->error) return kParse264Malformed;
  // The id has passed its error check, which matters because sps_table indexes without one. The
  // result is null if that set has not been stored.
  const SPS_264* sps = parser->sps_table(seq_parameter_set_id);
  if (num_slice_groups_minus1 > 0) {
    slice_group_map_type = ReadUe(bs, 6);
    if (slice_group_map_type == 0) {
      // 1 << 22 is 2048 * 2048, the largest picture in map units that InterpretSPS accepts.
      for (int i = 0; i <= num_slice_groups_minus1; ++i) run_length_minus1[i] = ReadUe(bs, 1 << 22);
    } else if (slice_group_map_type == 2) {
      // One rectangle fewer than there are groups: the last group takes whatever the others leave.
      for (int i = 0; i < num_slice_groups_minus1; ++i) {
        top_left[i] = ReadUe(bs, 1 << 22);
        bottom_right[i] = ReadUe(bs, 1 << 22);
      }
    } else if (slice_group_map_type >= 3 && slice_group_map_type <= 5) {
      slice_group_change_direction_flag = read_u_1(bs);
      slice_group_change_rate_minus1 = ReadUe(bs, 1 << 22);
    } else if (slice_group_map_type == 6) {
      pic_size_in_map_units_minus1 = ReadUe(bs, 1 << 22);
      if (bs->error) return kParse264Malformed;
      // The array is sized from the stream: it must match its SPS.
      if (sps == nullptr || pic_size_in_map_units_minus1 + 1 != sps->PicSizeInMapUnits()) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1,
                   "H.264 PPS: slice group map of %d units does not match its SPS",
                   pic_size_in_map_units_minus1 + 1);
        return kParse264Malformed;
      }
      // Each id takes just enough bits for the number of groups, for example 2 bits for 3 groups.
      const int bits = CeilLog2(num_slice_groups_minus1 + 1);
      slice_group_id.assign(pic_size_in_map_units_minus1 + 1, 0);
      for (int i = 0; i <= pic_size_in_map_units_minus1 && !bs->error; ++i) {
        slice_group_id[i] = static_cast<uint8_t>(read_u_v(bits, bs));
      }
    }
  }
  num_ref_idx_l0_default_active_minus1 = ReadUe(bs, 31);
  num_ref_idx_l1_default_active_minus1 = ReadUe(bs, 31);
  weighted_pred_flag = read_u_1(bs);
  weighted_bipred_idc = read_u_v(2, bs);
  // The extra 48 is 6 * 8: every luma bit above 8 extends the QP range down by 6, and up to 8 such
  // bits are accepted.
  pic_init_qp_minus26 = ReadSe(bs, -26 - 48, 25);
  pic_init_qs_minus26 = ReadSe(bs, -26, 25);
  chroma_qp_index_offset = ReadSe(bs, -12, 12);
  deblocking_filter_control_present_flag = read_u_1(bs);
  constrained_intra_pred_flag = read_u_1(bs);
  redundant_pic_cnt_present_flag = read_u_1(bs);
  // Two bits can also carry 3, which is not a defined prediction mode.
  if (bs->error || weighted_bipred_idc > 2) return kParse264Malformed;
  // Defaults for a set that ends here; they must come before the optional tail, which overwrites
  // them.
  second_chroma_qp_index_offset = chroma_qp_index_offset;
  FlatLists(ScalingList4x4, ScalingList8x8);
  // No flag announces the tail. Only data left before the trailing bits shows it is there.
  if (MoreRbspData(bs->buffer, bs->frame_bitoffset, bs->bitstream_length)) {
    transform_8x8_mode_flag = read_u_1(bs);
    pic_scaling_matrix_present_flag = read_u_1(bs);
    if (pic_scaling_matrix_present_flag) {
      const int chroma = sps ? sps->chroma_format_idc : 1;
      // Gives 6 lists without the 8x8 transform, 8 with it, and 12 with it in 4:4:4. If the
      // sequence set is unknown, 4:2:0 is assumed.
      const int count = 6 + (transform_8x8_mode_flag ? (chroma != 3 ? 2 : 6) : 0);
      // A sequence set without a matrix is no fallback; null then selects the default matrices.
      const SPS_264* fallback = (sps && sps->seq_scaling_matrix_present_flag) ? sps : nullptr;
      ReadScalingLists(bs, count, pic_scaling_list_present_flag, ScalingList4x4, ScalingList8x8,
                       UseDefaultScalingMatrix4x4Flag, UseDefaultScalingMatrix8x8Flag, fallback);
    }
    second_chroma_qp_index_offset = ReadSe(bs, -12, 12);
  }
  return bs->error ? kParse264Malformed : kParse264Ok;
}

int PPS_264::ProcessPPS(NALU_264* nalu, Parser_264* parser) {
  if (nalu->len < 2) return kParse264Malformed;
  Bitstream_264 bs(nalu->buf.data() + 1, nalu->len - 1);
  const int result = InterpretPPS(&bs, parser);
  // On failure the table keeps its earlier entry, so slices go on finding the old set.
  if (result != kParse264Ok) return result;
  valid = true;
  parser->StorePps(std::make_unique<PPS_264>(*this));
  return kParse264Ok;
}

}  // namespace KovraRTC
