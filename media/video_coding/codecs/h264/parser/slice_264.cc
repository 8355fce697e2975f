// Slice headers.
#include "media/base/system/trace/trace.h"
#include "media/video_coding/codecs/h264/parser/parser_264.h"

namespace KovraRTC {

int Slice_264::ref_pic_list_reordering(Bitstream_264* bs) {
  const int lists = slice_type == 1 ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    ref_pic_list_reordering_flag[list] = read_u_1(bs);
    num_reorder_commands[list] = 0;
    if (!ref_pic_list_reordering_flag[list]) continue;
    for (int i = 0;; ++i) {
      // At most 16 commands before the ending one; a read past the slice
      // sets the error flag and ends the loop.
      if (i > kMaxReorderCommands264 || bs->error) return kParse264Malformed;
      const int idc = ReadUe(bs, 3);
      if (bs->error) return kParse264Malformed;
      modification_of_pic_nums_idc[list][i] = idc;
      if (idc == 3) break;
      if (i == kMaxReorderCommands264) return kParse264Malformed;
      if (idc == 0 || idc == 1) {
        abs_diff_pic_num_minus1[list][i] = ReadUe(bs, 131071);
      } else {
        long_term_pic_num[list][i] = ReadUe(bs, 31);
      }
      num_reorder_commands[list] = i + 1;
    }
  }
  return bs->error ? kParse264Malformed : kParse264Ok;
}

int Slice_264::pred_weight_table(Bitstream_264* bs) {
  luma_log2_weight_denom = ReadUe(bs, 7);
  const bool chroma = !(active_sps->separate_colour_plane_flag || active_sps->chroma_format_idc == 0);
  if (chroma) chroma_log2_weight_denom = ReadUe(bs, 7);
  const int lists = slice_type == 1 ? 2 : 1;
  for (int list = 0; list < lists && !bs->error; ++list) {
    for (int i = 0; i < num_ref_idx_active[list] && !bs->error; ++i) {
      luma_weight[list][i] = 1 << luma_log2_weight_denom;
      luma_offset[list][i] = 0;
      if (read_u_1(bs)) {
        luma_weight[list][i] = ReadSe(bs, -128, 127);
        luma_offset[list][i] = ReadSe(bs, -128, 127);
      }
      for (int j = 0; j < 2; ++j) {
        chroma_weight[list][i][j] = 1 << chroma_log2_weight_denom;
        chroma_offset[list][i][j] = 0;
      }
      if (chroma && read_u_1(bs)) {
        for (int j = 0; j < 2; ++j) {
          chroma_weight[list][i][j] = ReadSe(bs, -128, 127);
          chroma_offset[list][i][j] = ReadSe(bs, -128, 127);
        }
      }
    }
  }
  return bs->error ? kParse264Malformed : kParse264Ok;
}

int Slice_264::dec_ref_pic_marking(Bitstream_264* bs) {
  dec_ref_pic_marking_buffer.clear();
  if (idr_flag) {
    no_output_of_prior_pics_flag = read_u_1(bs);
    long_term_reference_flag = read_u_1(bs);
    return bs->error ? kParse264Malformed : kParse264Ok;
  }
  adaptive_ref_pic_marking_mode_flag = read_u_1(bs);
  if (!adaptive_ref_pic_marking_mode_flag) return bs->error ? kParse264Malformed : kParse264Ok;
  for (;;) {
    if (bs->error) return kParse264Malformed;
    DecRefPicMarking_t op;
    op.memory_management_control_operation = ReadUe(bs, 6);
    if (bs->error) return kParse264Malformed;
    const int mmco = op.memory_management_control_operation;
    if (mmco == 0) break;
    if (static_cast<int>(dec_ref_pic_marking_buffer.size()) >= kMaxMmco264) return kParse264Malformed;
    if (mmco == 1 || mmco == 3) op.difference_of_pic_nums_minus1 = ReadUe(bs, 131071);
    if (mmco == 2) op.long_term_pic_num = ReadUe(bs, 31);
    if (mmco == 3 || mmco == 6) op.long_term_frame_idx = ReadUe(bs, 15);
    if (mmco == 4) op.max_long_term_frame_idx_plus1 = ReadUe(bs, 16);
    dec_ref_pic_marking_buffer.push_back(op);
  }
  return bs->error ? kParse264Malformed : kParse264Ok;
}

int Slice_264::InterpretSlice(Bitstream_264* bs, Parser_264* parser) {
  bool untracked = false;
  first_mb_in_slice = ReadUe(bs, 1 << 22);
  raw_slice_type = ReadUe(bs, 9);
  slice_type = raw_slice_type % 5;
  pic_parameter_set_id = ReadUe(bs, kMaxPps264 - 1);
  if (bs->error) return kParse264Malformed;
  if (slice_type == 3 || slice_type == 4) untracked = true;

  active_pps = parser->pps_table(pic_parameter_set_id);
  if (active_pps == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "H.264 slice: PPS %d missing", pic_parameter_set_id);
    return kParse264Malformed;
  }
  active_sps = parser->sps_table(active_pps->seq_parameter_set_id);
  if (active_sps == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "H.264 slice: SPS %d missing",
               active_pps->seq_parameter_set_id);
    return kParse264Malformed;
  }
  const SPS_264& sps = *active_sps;
  const PPS_264& pps = *active_pps;

  if (sps.separate_colour_plane_flag) colour_plane_id = read_u_v(2, bs);
  frame_num = read_u_v(sps.log2_max_frame_num_minus4 + 4, bs);
  field_pic_flag = 0;
  bottom_field_flag = 0;
  if (!sps.frame_mbs_only_flag) {
    untracked = true;
    field_pic_flag = read_u_1(bs);
    if (field_pic_flag) bottom_field_flag = read_u_1(bs);
  }
  if (idr_flag) idr_pic_id = ReadUe(bs, 65535);
  if (sps.pic_order_cnt_type == 0) {
    pic_order_cnt_lsb = read_u_v(sps.log2_max_pic_order_cnt_lsb_minus4 + 4, bs);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !field_pic_flag) {
      delta_pic_order_cnt_bottom = read_se_v(bs);
    }
  }
  if (sps.pic_order_cnt_type == 1) {
    untracked = true;
    if (!sps.delta_pic_order_always_zero_flag) {
      delta_pic_order_cnt[0] = read_se_v(bs);
      if (pps.bottom_field_pic_order_in_frame_present_flag && !field_pic_flag) {
        delta_pic_order_cnt[1] = read_se_v(bs);
      }
    }
  }
  if (pps.redundant_pic_cnt_present_flag) redundant_pic_cnt = ReadUe(bs, 127);
  if (slice_type == 1) direct_spatial_mv_pred_flag = read_u_1(bs);
  num_ref_idx_active[0] = pps.num_ref_idx_l0_default_active_minus1 + 1;
  num_ref_idx_active[1] = pps.num_ref_idx_l1_default_active_minus1 + 1;
  const int max_active = field_pic_flag ? 32 : 16;
  if (slice_type == 0 || slice_type == 1 || slice_type == 3) {
    num_ref_idx_active_override_flag = read_u_1(bs);
    if (num_ref_idx_active_override_flag) {
      num_ref_idx_active[0] = ReadUe(bs, max_active - 1) + 1;
      if (slice_type == 1) num_ref_idx_active[1] = ReadUe(bs, max_active - 1) + 1;
    }
  }
  if (bs->error) return kParse264Malformed;
  if (num_ref_idx_active[0] > max_active || num_ref_idx_active[1] > max_active) return kParse264Malformed;
  if (slice_type != 1) num_ref_idx_active[1] = 0;
  if (slice_type == 2 || slice_type == 4) num_ref_idx_active[0] = 0;
  // Only single-reference prediction is tracked.
  if (num_ref_idx_active[0] > 1 || num_ref_idx_active[1] > 1) untracked = true;

  num_reorder_commands[0] = num_reorder_commands[1] = 0;
  ref_pic_list_reordering_flag[0] = ref_pic_list_reordering_flag[1] = 0;
  if (slice_type != 2 && slice_type != 4 && ref_pic_list_reordering(bs) != 0) return kParse264Malformed;
  if ((pps.weighted_pred_flag && (slice_type == 0 || slice_type == 3)) ||
      (pps.weighted_bipred_idc == 1 && slice_type == 1)) {
    if (pred_weight_table(bs) != 0) return kParse264Malformed;
  }
  adaptive_ref_pic_marking_mode_flag = 0;
  dec_ref_pic_marking_buffer.clear();
  if (nal_reference_idc != 0 && dec_ref_pic_marking(bs) != 0) return kParse264Malformed;
  cabac_init_idc = 0;
  if (pps.entropy_coding_mode_flag && slice_type != 2 && slice_type != 4) cabac_init_idc = ReadUe(bs, 2);
  slice_qp_delta = ReadSe(bs, -87, 77);
  if (slice_type == 3 || slice_type == 4) {
    if (slice_type == 3) sp_for_switch_flag = read_u_1(bs);
    slice_qs_delta = ReadSe(bs, -51, 51);
  }
  disable_deblocking_filter_idc = 0;
  slice_alpha_c0_offset = slice_beta_offset = 0;
  if (pps.deblocking_filter_control_present_flag) {
    disable_deblocking_filter_idc = ReadUe(bs, 2);
    if (disable_deblocking_filter_idc != 1) {
      slice_alpha_c0_offset = 2 * ReadSe(bs, -6, 6);
      slice_beta_offset = 2 * ReadSe(bs, -6, 6);
    }
  }
  if (pps.num_slice_groups_minus1 > 0 && pps.slice_group_map_type >= 3 && pps.slice_group_map_type <= 5) {
    const uint32_t rate = pps.slice_group_change_rate_minus1 + 1;
    const uint32_t units = static_cast<uint32_t>(sps.PicSizeInMapUnits());
    slice_group_change_cycle = read_u_v(CeilLog2((units + rate - 1) / rate + 1), bs);
  }
  if (bs->error) return kParse264Malformed;
  return untracked ? kParse264Untracked : kParse264Ok;
}

int Slice_264::ProcessSlice(NALU_264* nalu, Parser_264* parser) {
  if (nalu->len < 2) return kParse264Malformed;
  idr_flag = nalu->nal_unit_type == 5;
  nal_reference_idc = nalu->nal_reference_idc;
  non_reference = nal_reference_idc == 0;
  Bitstream_264 bs(nalu->buf.data() + 1, nalu->len - 1);
  return InterpretSlice(&bs, parser);
}

}  // namespace KovraRTC
