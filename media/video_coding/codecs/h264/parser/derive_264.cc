// Whether an I frame's parameter sets lie within what plain encoder
// settings regenerate.
#include <algorithm>

#include "media/video_coding/codecs/h264/parser/parser_264.h"

namespace KovraRTC {

namespace {

// Positions in the derived-parameter record.
enum Derived {
  // The order fixes each value's index in derived_, so a new entry shifts all those behind it. The
  // entries from kAspectPresent to kMaxDecBuffering stay 0 when the SPS has no VUI.
  kValid, kProfile, kCs0, kCs1, kCs2, kCs3, kLevel, kSpsId, kChromaFormat, kBypassA, kBypassB,
  kLog2MaxFrameNum, kPocType, kLog2MaxPocLsb, kNumRefFrames, kNumRefL1, kWidth, kHeight,
  kCropLeft, kCropTop, kCropRight, kCropBottomTerm, kVui,
  kAspectPresent, kSarHeight, kSarWidth, kOverscanPresent, kOverscanAppropriatePlus1,
  kSignalPresent, kVideoFormat, kFullRange, kColourPresent, kPrimaries, kTransfer, kMatrix,
  kChromaLocPresent, kChromaLocBottom, kTimingPresent, kUnitsInTick, kHalfTimeScale,
  kVariableRate, kPicStructPresent, kRestrictionPresent, kMvOverBoundaries, kMaxBytesDenom,
  kMaxBitsDenom, kMaxMvLength, kMaxReorder, kMaxDecBuffering,
  kPpsId, kEntropy, kRefL0Active, kRefL1Active, kWeightedPred, kWeightedBipred, kInitQp,
  kChromaQpOffset, kDeblockingPresent, kConstrainedIntra, kTransform8x8, kPicScaling,
  kDerivedCount
};
// Stops the build when an entry is added or removed without adjusting the expected size.
static_assert(kDerivedCount == 61, "the record holds 61 values");

// Finds the idc whose table entry equals the ratio, else 255, which H.264 uses for a ratio written
// out in full. Index 0, the unspecified ratio, is not searched.
int AspectIdc(int sar_width, int sar_height) {
  for (int idc = 1; idc <= 16; ++idc) {
    if (kSampleAspect_264[idc][0] == sar_width && kSampleAspect_264[idc][1] == sar_height) return idc;
  }
  return 255;
}

}  // namespace

// Parses the unit, rejects parameter sets with features the record cannot express, fills the
// record and lets CheckDerivedParameter compare it with the sources. False from the early tests
// leaves kValid at 0; false from the final check leaves a filled record with kValid at 1.
bool Parser_264::Derive264Parameter(const uint8_t* data, int length) {
  // Cleared before parsing, so a failed call does not leave values of an earlier unit behind.
  derived_.assign(kDerivedCount, 0);
  if (ParseHead(data, length) != kParse264Ok || !slice_in_unit_) return false;
  bool has_sps = false, has_pps = false;
  for (int t : nal_types_) {
    has_sps |= t == 7;
    has_pps |= t == 8;
  }
  if (!has_sps || !has_pps || cur_slice_->slice_type != 2 || !cur_sps_ || !cur_pps_) return false;
  const SPS_264& s = *cur_sps_;
  const PPS_264& p = *cur_pps_;
  const VUI_264& v = s.vui;
  const bool vui = s.vui_parameters_present_flag;

  // Accepts 8-bit 4:2:0 progressive video with order count type 0 or 2. The record has no entry
  // for bit depth, field coding or scaling lists, so other values would be lost without notice.
  if (s.chroma_format_idc != 1 || s.separate_colour_plane_flag || s.bit_depth_luma_minus8 != 0 ||
      s.bit_depth_chroma_minus8 != 0 || s.seq_scaling_matrix_present_flag ||
      (s.pic_order_cnt_type != 0 && s.pic_order_cnt_type != 2) || s.gaps_in_frame_num_value_allowed_flag ||
      !s.frame_mbs_only_flag || !s.direct_8x8_inference_flag) {
    return false;
  }
  if (vui) {
    // The record keeps the bottom field's location alone, so the top one has to agree.
    if (v.chroma_location_info_present_flag &&
        v.chroma_sample_loc_type_top_field != v.chroma_sample_loc_type_bottom_field) {
      return false;
    }
    if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) return false;
    // Restrictions are accepted if they leave room for motion vectors of 2^7 quarter samples, at
    // most 2 reordered frames and a buffer that holds all reference frames.
    if (v.bitstream_restriction_flag &&
        (!v.motion_vectors_over_pic_boundaries_flag || v.log2_max_mv_length_horizontal < 7 ||
         v.log2_max_mv_length_vertical < 7 || v.max_num_reorder_frames > 2 ||
         v.max_dec_frame_buffering < s.num_ref_frames)) {
      return false;
    }
  }
  // The record has one chroma QP offset, so with 8x8 transforms the second offset must equal the
  // first.
  if (p.bottom_field_pic_order_in_frame_present_flag || p.num_slice_groups_minus1 != 0 ||
      p.constrained_intra_pred_flag || p.redundant_pic_cnt_present_flag || p.pic_scaling_matrix_present_flag ||
      (p.transform_8x8_mode_flag && p.second_chroma_qp_index_offset != p.chroma_qp_index_offset)) {
    return false;
  }

  std::vector<int>& d = derived_;
  d[kValid] = 1;
  d[kProfile] = s.profile_idc;
  d[kCs0] = s.constraint_set0_flag;
  d[kCs1] = s.constraint_set1_flag;
  d[kCs2] = s.constraint_set2_flag;
  d[kCs3] = s.constraint_set3_flag;
  d[kLevel] = s.level_idc;
  d[kSpsId] = s.seq_parameter_set_id;
  d[kChromaFormat] = 1;
  // CheckDerivedParameter looks only at whether kBypassA is 0, which stands for the bypass flag
  // being set.
  d[kBypassA] = s.qpprime_y_zero_transform_bypass_flag ? 0 : 2;
  d[kBypassB] = s.qpprime_y_zero_transform_bypass_flag ? 0 : 23;
  d[kLog2MaxFrameNum] = s.log2_max_frame_num_minus4 + 4;
  d[kPocType] = s.pic_order_cnt_type;
  // The LSB length is coded for order count type 0 alone; type 2 stores 0.
  d[kLog2MaxPocLsb] = s.pic_order_cnt_type == 0 ? s.log2_max_pic_order_cnt_lsb_minus4 + 4 : 0;
  d[kNumRefFrames] = s.num_ref_frames;
  // The L1 default cannot exceed the number of reference frames: 1 frame with a default of 2 gives
  // 1.
  d[kNumRefL1] = std::min(s.num_ref_frames, p.num_ref_idx_l1_default_active_minus1 + 1);
  d[kWidth] = s.width;
  d[kHeight] = s.height;
  d[kCropLeft] = s.frame_crop_left_offset;
  d[kCropTop] = s.frame_crop_top_offset;
  d[kCropRight] = s.frame_crop_right_offset;
  // What remains of the coded height after the picture and the bottom crop, in units of 2 rows,
  // are accounted for. Height 1080 with crop 4 and 68 macroblock rows gives 1080 + 8 - 1088 = 0.
  d[kCropBottomTerm] = s.height + 2 * s.frame_crop_bottom_offset - 16 * (s.pic_height_in_map_units_minus1 + 1);
  d[kVui] = vui;
  if (vui) {
    d[kAspectPresent] = v.aspect_ratio_info_present_flag;
    d[kSarHeight] = v.sar_height;
    d[kSarWidth] = v.sar_width;
    d[kOverscanPresent] = v.overscan_info_present_flag;
    // Stored as 1 or 2, which keeps it apart from the 0 of a record without VUI.
    d[kOverscanAppropriatePlus1] = v.overscan_appropriate_flag + 1;
    d[kSignalPresent] = v.video_signal_type_present_flag;
    if (v.video_signal_type_present_flag) {
      d[kVideoFormat] = v.video_format;
      d[kFullRange] = v.video_full_range_flag;
      d[kColourPresent] = v.colour_description_present_flag;
      d[kPrimaries] = v.colour_primaries;
      d[kTransfer] = v.transfer_characteristics;
      d[kMatrix] = v.matrix_coefficients;
    } else {
      // The values H.264 infers when the signal type is absent: format 5 and colour codes 2 mean
      // unspecified. CheckDerivedParameter compares them with the VUI fields even then, so VUI_264
      // has to hold the same defaults.
      d[kVideoFormat] = 5;
      d[kFullRange] = 0;
      d[kColourPresent] = 0;
      d[kPrimaries] = d[kTransfer] = d[kMatrix] = 2;
    }
    d[kChromaLocPresent] = v.chroma_location_info_present_flag;
    d[kChromaLocBottom] = v.chroma_sample_loc_type_bottom_field;
    d[kTimingPresent] = v.timing_info_present_flag;
    d[kUnitsInTick] = static_cast<int>(v.num_units_in_tick & 0x7FFFFFFF);
    // H.264 counts two ticks per frame, so half the time scale goes with the frame rate: 60 is
    // stored as 30. An odd 59 becomes 29, and the later check fails because 2 * 29 is 58.
    d[kHalfTimeScale] = static_cast<int>((v.time_scale / 2) & 0x7FFFFFFF);
    d[kVariableRate] = 1 - v.fixed_frame_rate_flag;
    d[kPicStructPresent] = v.pic_struct_present_flag;
    d[kRestrictionPresent] = v.bitstream_restriction_flag;
    d[kMvOverBoundaries] = v.motion_vectors_over_pic_boundaries_flag;
    d[kMaxBytesDenom] = v.max_bytes_per_pic_denom;
    d[kMaxBitsDenom] = v.max_bits_per_mb_denom;
    const int mv = std::min(v.log2_max_mv_length_vertical, v.log2_max_mv_length_horizontal);
    // Converts a log2 length in quarter samples to whole samples: 7 gives 32. Below 2 the shift
    // count would be negative, so 0 is stored.
    d[kMaxMvLength] = mv >= 2 ? 1 << (mv - 2) : 0;
    d[kMaxReorder] = v.max_num_reorder_frames;
    d[kMaxDecBuffering] = v.max_dec_frame_buffering;
  }
  d[kPpsId] = p.pic_parameter_set_id;
  d[kEntropy] = p.entropy_coding_mode_flag;
  d[kRefL0Active] = p.num_ref_idx_l0_default_active_minus1 + 1;
  d[kRefL1Active] = p.num_ref_idx_l1_default_active_minus1 + 1;
  d[kWeightedPred] = p.weighted_pred_flag;
  // Reduced to on or off, so modes 1 and 2 look alike in the record.
  d[kWeightedBipred] = p.weighted_bipred_idc != 0;
  d[kInitQp] = p.pic_init_qp_minus26 + 26;
  d[kChromaQpOffset] = p.chroma_qp_index_offset;
  d[kDeblockingPresent] = p.deblocking_filter_control_present_flag;
  d[kConstrainedIntra] = p.constrained_intra_pred_flag;
  d[kTransform8x8] = p.transform_8x8_mode_flag;
  d[kPicScaling] = p.pic_scaling_matrix_present_flag;
  return CheckDerivedParameter();
}

// Rebuilds SPS and PPS fields from the record and compares them with the current sets. It must run
// while those are still the sets the record was made from.
bool Parser_264::CheckDerivedParameter() const {
  if (derived_.size() != kDerivedCount || !derived_[kValid] || !cur_sps_ || !cur_pps_) return false;
  const std::vector<int>& d = derived_;
  const SPS_264& s = *cur_sps_;
  const PPS_264& p = *cur_pps_;
  const VUI_264& v = s.vui;
  // Rounds up to whole macroblocks: 1920 gives 119 and a height of 1080 gives 67, both in the
  // minus1 form of the SPS.
  if ((d[kWidth] + 15) / 16 - 1 != s.pic_width_in_mbs_minus1) return false;
  if ((d[kHeight] + 15) / 16 - 1 != s.pic_height_in_map_units_minus1) return false;
  if (s.chroma_format_idc != d[kChromaFormat]) return false;
  if ((d[kBypassA] == 0) != (s.qpprime_y_zero_transform_bypass_flag != 0)) return false;
  // With all four terms 0 the crop comparison is skipped, as for the 1080-line example, where the
  // bottom crop follows from the height.
  if (d[kCropLeft] || d[kCropTop] || d[kCropRight] || d[kCropBottomTerm]) {
    if (s.frame_crop_left_offset != d[kCropLeft] || s.frame_crop_top_offset != d[kCropTop] ||
        s.frame_crop_right_offset != d[kCropRight]) {
      return false;
    }
    // Reverses the kCropBottomTerm formula, leaving twice the bottom offset: 0 + 1088 - 1080 = 8
    // for an offset of 4.
    const int bottom = d[kCropBottomTerm] + 16 * (s.pic_height_in_map_units_minus1 + 1) - d[kHeight];
    if (2 * s.frame_crop_bottom_offset != bottom) return false;
  }
  if (d[kVui]) {
    if (v.aspect_ratio_info_present_flag != d[kAspectPresent]) return false;
    if (d[kAspectPresent]) {
      // The idc has to be the one a lookup would choose. A stream that writes out a ratio from the
      // table with idc 255 therefore fails.
      const int idc = AspectIdc(d[kSarWidth], d[kSarHeight]);
      if (v.aspect_ratio_idc != idc) return false;
      if (v.sar_width != d[kSarWidth] || v.sar_height != d[kSarHeight]) return false;
    }
    if (v.overscan_info_present_flag != d[kOverscanPresent] ||
        (d[kOverscanPresent] && v.overscan_appropriate_flag + 1 != d[kOverscanAppropriatePlus1])) {
      return false;
    }
    if (v.video_signal_type_present_flag != d[kSignalPresent] || v.video_format != d[kVideoFormat] ||
        v.video_full_range_flag != d[kFullRange] || v.colour_description_present_flag != d[kColourPresent] ||
        v.colour_primaries != d[kPrimaries] || v.transfer_characteristics != d[kTransfer] ||
        v.matrix_coefficients != d[kMatrix]) {
      return false;
    }
    // Compared without regard to the present flag, so both fields must match the recorded value
    // even when the location is absent.
    if (v.chroma_sample_loc_type_top_field != d[kChromaLocBottom] ||
        v.chroma_sample_loc_type_bottom_field != d[kChromaLocBottom]) {
      return false;
    }
    if (v.timing_info_present_flag &&
        (v.time_scale != 2 * static_cast<uint32_t>(d[kHalfTimeScale]) ||
         1 - v.fixed_frame_rate_flag != d[kVariableRate])) {
      return false;
    }
    if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) return false;
  }
  // A bipred entry of 1 is taken to mean mode 2, implicit weighting, so a PPS with explicit mode 1
  // is rejected here. The initial QS must be 26, as the record has no entry for it.
  if (p.seq_parameter_set_id != d[kSpsId] || p.bottom_field_pic_order_in_frame_present_flag ||
      p.num_slice_groups_minus1 != 0 || p.weighted_pred_flag != d[kWeightedPred] ||
      p.weighted_bipred_idc != (d[kWeightedBipred] ? 2 : 0) || p.pic_init_qp_minus26 + 26 != d[kInitQp] ||
      p.pic_init_qs_minus26 != 0 || p.redundant_pic_cnt_present_flag || p.pic_scaling_matrix_present_flag) {
    return false;
  }
  return true;
}

}  // namespace KovraRTC
