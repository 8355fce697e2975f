// The parser against real streams from libx264, checked with ffmpeg's own
// reading of them (trace_headers, ffprobe, framemd5).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "media/video_coding/codecs/h264/parser/parser_264.h"
#include "tests/media/video_coding/codecs/h264/parser/h264_test_util.h"

namespace KovraRTC {
namespace {

using h264test::AccessUnit;
using h264test::FixturePath;
using h264test::FrameMd5;
using h264test::ReadFile;
using h264test::Run;
using h264test::SplitAccessUnits;
using h264test::TempDir;
using h264test::TraceBlock;
using h264test::TraceHeaders;
using h264test::WriteFile;
using Fields = std::map<std::string, std::vector<long long>>;

// Runs Parser_264 over stored streams and holds its answers against ffmpeg's tools. The Dump
// functions turn parsed headers into maps from syntax name to values, which are compared with the
// trace's maps. Order counts are sorted and compared with ffprobe's frame positions, decodability
// verdicts with changes in the decoded pictures, and rewritten SEI units with both the trace and
// the decode. The last test feeds cut and flipped units. A name in this list becomes a fixture by
// adding ".h264", and the list drives both the field comparison and the damage test.
const char* const kCorpora[] = {"p_640x360",  "p_642x362", "p_1920x1080", "b_nonref", "b_pyramid", "interlaced",
                                "cqm_jvt",    "cqm_custom", "vui",         "hrd",      "keyint8"};

// Appends to the caller's map instead of returning one, because an SPS can carry two of these
// blocks. DumpSps calls it for the NAL block and then the VCL block, so with both present a name
// holds the NAL values first, in the order the syntax writes them.
void DumpHrd(const HRD_264& h, Fields* f) {
  (*f)["cpb_cnt_minus1"].push_back(h.cpb_cnt_minus1);
  (*f)["bit_rate_scale"].push_back(h.bit_rate_scale);
  (*f)["cpb_size_scale"].push_back(h.cpb_size_scale);
  // The field holds the count less one, hence the inclusive bound: a value of 0 still gives one
  // entry of three values.
  for (int i = 0; i <= h.cpb_cnt_minus1; ++i) {
    (*f)["bit_rate_value_minus1"].push_back(h.bit_rate_value_minus1[i]);
    (*f)["cpb_size_value_minus1"].push_back(h.cpb_size_value_minus1[i]);
    (*f)["cbr_flag"].push_back(h.cbr_flag[i]);
  }
  (*f)["initial_cpb_removal_delay_length_minus1"].push_back(h.initial_cpb_removal_delay_length_minus1);
  (*f)["cpb_removal_delay_length_minus1"].push_back(h.cpb_removal_delay_length_minus1);
  (*f)["dpb_output_delay_length_minus1"].push_back(h.dpb_output_delay_length_minus1);
  (*f)["time_offset_length"].push_back(h.time_offset_length);
}

// Our reading of an SPS under trace_headers' names, in syntax order.
Fields DumpSps(const SPS_264& s) {
  // A name maps to a list because some elements repeat. The order of values under one name is kept
  // and compared; the order between different names is not, since the map sorts its keys.
  Fields f;
  auto put = [&](const char* name, long long v) { f[name].push_back(v); };
  put("profile_idc", s.profile_idc);
  put("constraint_set0_flag", s.constraint_set0_flag);
  put("constraint_set1_flag", s.constraint_set1_flag);
  put("constraint_set2_flag", s.constraint_set2_flag);
  put("constraint_set3_flag", s.constraint_set3_flag);
  put("level_idc", s.level_idc);
  put("seq_parameter_set_id", s.seq_parameter_set_id);
  // Profiles such as 66, 77 and 88 have no chroma and bit depth fields in their syntax, so nothing
  // is put for them. The test lists chroma_format_idc as an optional name, so a trace that has it
  // for such a profile still fails.
  if (s.profile_idc >= 100 || s.profile_idc == 44) {
    put("chroma_format_idc", s.chroma_format_idc);
    if (s.chroma_format_idc == 3) put("separate_colour_plane_flag", s.separate_colour_plane_flag);
    put("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
    put("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
    put("qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag);
    put("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
    if (s.seq_scaling_matrix_present_flag) {
      // One flag per list: six 4x4 lists and two 8x8 lists make 8, and 4:4:4 has six 8x8 lists,
      // which makes 12. The list contents are not dumped.
      for (int i = 0; i < (s.chroma_format_idc == 3 ? 12 : 8); ++i)
        put("seq_scaling_list_present_flag", s.seq_scaling_list_present_flag[i]);
    }
  }
  put("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
  put("pic_order_cnt_type", s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) put("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4);
  // The string has to be the trace's spelling, because the comparison looks values up by it. Here,
  // for the gaps flag and for the chroma location flag it differs from the member's name.
  put("max_num_ref_frames", s.num_ref_frames);
  put("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
  put("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1);
  put("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1);
  put("frame_mbs_only_flag", s.frame_mbs_only_flag);
  if (!s.frame_mbs_only_flag) put("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag);
  put("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
  put("frame_cropping_flag", s.frame_cropping_flag);
  // These are the coded offsets in crop units, not pixels. Their effect in pixels is checked
  // separately, through width and height.
  if (s.frame_cropping_flag) {
    put("frame_crop_left_offset", s.frame_crop_left_offset);
    put("frame_crop_right_offset", s.frame_crop_right_offset);
    put("frame_crop_top_offset", s.frame_crop_top_offset);
    put("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
  }
  put("vui_parameters_present_flag", s.vui_parameters_present_flag);
  // Without a VUI its names stay out of the map. Several of them are in the test's optional set,
  // so a trace that does hold VUI fields is still noticed.
  if (!s.vui_parameters_present_flag) return f;
  const VUI_264& v = s.vui;
  put("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
  if (v.aspect_ratio_info_present_flag) {
    put("aspect_ratio_idc", v.aspect_ratio_idc);
    // 255 is the extended code: the ratio is then written out as a width and a height. For other
    // codes it comes from a table and no such fields exist.
    if (v.aspect_ratio_idc == 255) {
      put("sar_width", v.sar_width);
      put("sar_height", v.sar_height);
    }
  }
  put("overscan_info_present_flag", v.overscan_info_present_flag);
  if (v.overscan_info_present_flag) put("overscan_appropriate_flag", v.overscan_appropriate_flag);
  put("video_signal_type_present_flag", v.video_signal_type_present_flag);
  if (v.video_signal_type_present_flag) {
    put("video_format", v.video_format);
    put("video_full_range_flag", v.video_full_range_flag);
    put("colour_description_present_flag", v.colour_description_present_flag);
    if (v.colour_description_present_flag) {
      put("colour_primaries", v.colour_primaries);
      put("transfer_characteristics", v.transfer_characteristics);
      put("matrix_coefficients", v.matrix_coefficients);
    }
  }
  put("chroma_loc_info_present_flag", v.chroma_location_info_present_flag);
  if (v.chroma_location_info_present_flag) {
    put("chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field);
    put("chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field);
  }
  put("timing_info_present_flag", v.timing_info_present_flag);
  if (v.timing_info_present_flag) {
    put("num_units_in_tick", v.num_units_in_tick);
    put("time_scale", v.time_scale);
    put("fixed_frame_rate_flag", v.fixed_frame_rate_flag);
  }
  put("nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag);
  if (v.nal_hrd_parameters_present_flag) DumpHrd(v.nal_hrd, &f);
  put("vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag);
  if (v.vcl_hrd_parameters_present_flag) DumpHrd(v.vcl_hrd, &f);
  // The syntax writes this flag once after both HRD blocks, when at least one of them is present,
  // so it cannot be put inside DumpHrd.
  if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag)
    put("low_delay_hrd_flag", v.low_delay_hrd_flag);
  put("pic_struct_present_flag", v.pic_struct_present_flag);
  put("bitstream_restriction_flag", v.bitstream_restriction_flag);
  if (v.bitstream_restriction_flag) {
    put("motion_vectors_over_pic_boundaries_flag", v.motion_vectors_over_pic_boundaries_flag);
    put("max_bytes_per_pic_denom", v.max_bytes_per_pic_denom);
    put("max_bits_per_mb_denom", v.max_bits_per_mb_denom);
    put("log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal);
    put("log2_max_mv_length_vertical", v.log2_max_mv_length_vertical);
    put("max_num_reorder_frames", v.max_num_reorder_frames);
    put("max_dec_frame_buffering", v.max_dec_frame_buffering);
  }
  return f;
}

// Takes the trace as well, because the tail of a PPS is optional and its presence is decided here
// by whether the trace shows transform_8x8_mode_flag. With the tail present its fields are
// compared; without it the parser's defaults are checked directly.
Fields DumpPps(const PPS_264& p, const Fields& trace) {
  Fields f;
  auto put = [&](const char* name, long long v) { f[name].push_back(v); };
  put("pic_parameter_set_id", p.pic_parameter_set_id);
  put("seq_parameter_set_id", p.seq_parameter_set_id);
  put("entropy_coding_mode_flag", p.entropy_coding_mode_flag);
  put("bottom_field_pic_order_in_frame_present_flag", p.bottom_field_pic_order_in_frame_present_flag);
  put("num_slice_groups_minus1", p.num_slice_groups_minus1);
  put("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active_minus1);
  put("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active_minus1);
  put("weighted_pred_flag", p.weighted_pred_flag);
  put("weighted_bipred_idc", p.weighted_bipred_idc);
  put("pic_init_qp_minus26", p.pic_init_qp_minus26);
  put("pic_init_qs_minus26", p.pic_init_qs_minus26);
  put("chroma_qp_index_offset", p.chroma_qp_index_offset);
  put("deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag);
  put("constrained_intra_pred_flag", p.constrained_intra_pred_flag);
  put("redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
  if (trace.count("transform_8x8_mode_flag")) {
    put("transform_8x8_mode_flag", p.transform_8x8_mode_flag);
    put("pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag);
    if (p.pic_scaling_matrix_present_flag) {
      // Six 4x4 lists, plus two 8x8 lists when the 8x8 transform is on: 6 or 8 flags.
      for (int i = 0; i < 6 + 2 * p.transform_8x8_mode_flag; ++i)
        put("pic_scaling_list_present_flag", p.pic_scaling_list_present_flag[i]);
    }
    put("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset);
  } else {
    // Absent optional part: the defaults.
    EXPECT_EQ(p.transform_8x8_mode_flag, 0);
    // An absent second offset is inferred to equal the first one, not zero, so a stream with a
    // nonzero first offset tells the two apart.
    EXPECT_EQ(p.second_chroma_qp_index_offset, p.chroma_qp_index_offset);
    // Indexing creates the name with an empty list. ExpectSameFields treats an empty list and a
    // missing name alike, so this agrees with a trace that lacks the field.
    f["transform_8x8_mode_flag"];
  }
  return f;
}

// Which slice fields exist depends on the parameter sets in force, so the conditions read the
// slice's own active sets. The slice must have been parsed with both of them found, since the
// pointers are followed without a check.
Fields DumpSlice(const Slice_264& s) {
  Fields f;
  auto put = [&](const char* name, long long v) { f[name].push_back(v); };
  const SPS_264& sps = *s.active_sps;
  const PPS_264& pps = *s.active_pps;
  put("first_mb_in_slice", s.first_mb_in_slice);
  // The trace shows the type as coded, 0 to 9, so the raw value goes in. The conditions below use
  // slice_type, where 0 to 4 mean P, B, I, SP and SI.
  put("slice_type", s.raw_slice_type);
  put("pic_parameter_set_id", s.pic_parameter_set_id);
  put("frame_num", s.frame_num);
  if (!sps.frame_mbs_only_flag) {
    put("field_pic_flag", s.field_pic_flag);
    if (s.field_pic_flag) put("bottom_field_flag", s.bottom_field_flag);
  }
  if (s.idr_flag) put("idr_pic_id", s.idr_pic_id);
  if (sps.pic_order_cnt_type == 0) {
    put("pic_order_cnt_lsb", s.pic_order_cnt_lsb);
    // The bottom field's offset is written for whole frames only; a single field has no second
    // order count to describe.
    if (pps.bottom_field_pic_order_in_frame_present_flag && !s.field_pic_flag)
      put("delta_pic_order_cnt_bottom", s.delta_pic_order_cnt_bottom);
  }
  if (s.slice_type == 1) put("direct_spatial_mv_pred_flag", s.direct_spatial_mv_pred_flag);
  if (s.slice_type == 0 || s.slice_type == 1 || s.slice_type == 3) {
    put("num_ref_idx_active_override_flag", s.num_ref_idx_active_override_flag);
    if (s.num_ref_idx_active_override_flag) {
      // The slice stores the number of active references, the syntax that number less one: two
      // active references are dumped as 1. Without the override flag the count comes from the PPS
      // and the slice carries no such field.
      put("num_ref_idx_l0_active_minus1", s.num_ref_idx_active[0] - 1);
      if (s.slice_type == 1) put("num_ref_idx_l1_active_minus1", s.num_ref_idx_active[1] - 1);
    }
  }
  if (s.slice_type != 2 && s.slice_type != 4) {
    for (int list = 0; list < (s.slice_type == 1 ? 2 : 1); ++list) {
      put(list ? "ref_pic_list_modification_flag_l1" : "ref_pic_list_modification_flag_l0",
          s.ref_pic_list_reordering_flag[list]);
      if (!s.ref_pic_list_reordering_flag[list]) continue;
      // The inclusive bound also takes the code that ends the list, which the trace prints too:
      // two commands give three codes, and the last one has no operand.
      for (int i = 0; i <= s.num_reorder_commands[list]; ++i) {
        const int idc = s.modification_of_pic_nums_idc[list][i];
        put("modification_of_pic_nums_idc", idc);
        // Codes 0 and 1 step down or up by a difference of picture numbers, code 2 names a
        // long-term picture. The operand goes under a different name for each kind, as in the
        // trace.
        if (idc == 0 || idc == 1) put("abs_diff_pic_num_minus1", s.abs_diff_pic_num_minus1[list][i]);
        if (idc == 2) put("long_term_pic_num", s.long_term_pic_num[list][i]);
      }
    }
  }
  // A weight table is written for P slices when the PPS flag is set, and for B slices in explicit
  // mode 1. In mode 2 the weights are derived and nothing is coded. Of the table, the two
  // denominators are compared.
  if ((pps.weighted_pred_flag && s.slice_type == 0) || (pps.weighted_bipred_idc == 1 && s.slice_type == 1)) {
    put("luma_log2_weight_denom", s.luma_log2_weight_denom);
    put("chroma_log2_weight_denom", s.chroma_log2_weight_denom);
  }
  // A picture with nal_ref_idc 0 is not kept as a reference, so its header has no marking part. An
  // IDR picture has two flags of its own instead of the list of operations.
  if (s.nal_reference_idc != 0) {
    if (s.idr_flag) {
      put("no_output_of_prior_pics_flag", s.no_output_of_prior_pics_flag);
      put("long_term_reference_flag", s.long_term_reference_flag);
    } else {
      put("adaptive_ref_pic_marking_mode_flag", s.adaptive_ref_pic_marking_mode_flag);
      if (s.adaptive_ref_pic_marking_mode_flag) {
        for (const DecRefPicMarking_t& op : s.dec_ref_pic_marking_buffer) {
          const int m = op.memory_management_control_operation;
          put("memory_management_control_operation", m);
          if (m == 1 || m == 3) put("difference_of_pic_nums_minus1", op.difference_of_pic_nums_minus1);
          if (m == 2) put("long_term_pic_num", op.long_term_pic_num);
          if (m == 3 || m == 6) put("long_term_frame_idx", op.long_term_frame_idx);
          if (m == 4) put("max_long_term_frame_idx_plus1", op.max_long_term_frame_idx_plus1);
        }
        // The buffer holds the operations without the 0 that ends them, but the trace prints it. A
        // slice with the single operation 1 is therefore dumped as 1, 0.
        put("memory_management_control_operation", 0);
      }
    }
  }
  if (pps.entropy_coding_mode_flag && s.slice_type != 2 && s.slice_type != 4) put("cabac_init_idc", s.cabac_init_idc);
  put("slice_qp_delta", s.slice_qp_delta);
  if (pps.deblocking_filter_control_present_flag) {
    put("disable_deblocking_filter_idc", s.disable_deblocking_filter_idc);
    if (s.disable_deblocking_filter_idc != 1) {
      // The slice keeps the offsets doubled, ready for use, while the trace shows the coded
      // halves: -6 here is the coded -3. The division is exact because the stored value is even.
      put("slice_alpha_c0_offset_div2", s.slice_alpha_c0_offset / 2);
      put("slice_beta_offset_div2", s.slice_beta_offset / 2);
    }
  }
  return f;
}

// Every name we read must carry the trace's values; names the trace has
// and we do not list are reported when they belong to our syntax.
void ExpectSameFields(const Fields& ours, const Fields& trace, const std::set<std::string>& universe,
                      const std::string& where) {
  // Walks the universe and not the two maps, so what is compared is the caller's choice. Trace
  // names outside it, such as list contents we do not dump, are passed over.
  for (const std::string& name : universe) {
    auto a = ours.find(name);
    auto b = trace.find(name);
    // Stands for a name that one side lacks. Missing on both sides is equal; missing on one side
    // fails as soon as the other holds a value.
    const std::vector<long long> none;
    EXPECT_EQ(a == ours.end() ? none : a->second, b == trace.end() ? none : b->second) << where << " " << name;
  }
}

// Makes the universe for ExpectSameFields: the names we read, plus conditional ones we may have
// skipped. Without the extras, a field that our condition left out by mistake would not be looked
// up in the trace.
std::set<std::string> Names(const Fields& f, std::set<std::string> extra = {}) {
  for (auto& kv : f) extra.insert(kv.first);
  return extra;
}

class CorpusTest : public ::testing::TestWithParam<const char*> {};

// Pairs our reading with the trace by position: for each of the three kinds an index moves on as
// units of that kind turn up, so the third SPS in the stream meets the third SPS block.
TEST_P(CorpusTest, FieldsEqualTraceHeadersAndSizesEqualFfprobe) {
  const std::string path = FixturePath(std::string(GetParam()) + ".h264");
  const std::vector<uint8_t> stream = ReadFile(path);
  // Without this check and the one on the trace, an empty fixture would give zero units against
  // zero blocks, and the counts at the end would agree.
  ASSERT_FALSE(stream.empty()) << path;
  const std::vector<TraceBlock> trace = TraceHeaders(path);
  ASSERT_FALSE(trace.empty()) << "ffmpeg trace_headers gave nothing";
  // The pointers refer to elements of trace, which is const and lives until the test ends, so they
  // stay valid.
  std::vector<const TraceBlock*> sps_blocks, pps_blocks, slice_blocks;
  for (const TraceBlock& b : trace) {
    if (b.kind == "Sequence Parameter Set") sps_blocks.push_back(&b);
    if (b.kind == "Picture Parameter Set") pps_blocks.push_back(&b);
    if (b.kind == "Slice Header") slice_blocks.push_back(&b);
  }
  // Names that appear conditionally, so that a missing one is noticed.
  const std::set<std::string> sps_optional = {
      "frame_crop_left_offset", "frame_crop_bottom_offset", "aspect_ratio_idc", "sar_width", "video_format",
      "colour_primaries", "chroma_sample_loc_type_top_field", "num_units_in_tick", "cpb_cnt_minus1",
      "max_num_reorder_frames", "log2_max_pic_order_cnt_lsb_minus4", "mb_adaptive_frame_field_flag",
      "chroma_format_idc", "seq_scaling_list_present_flag", "low_delay_hrd_flag"};
  const std::set<std::string> slice_optional = {
      "idr_pic_id", "pic_order_cnt_lsb", "delta_pic_order_cnt_bottom", "field_pic_flag", "direct_spatial_mv_pred_flag",
      "num_ref_idx_l0_active_minus1", "num_ref_idx_l1_active_minus1", "modification_of_pic_nums_idc",
      "abs_diff_pic_num_minus1", "long_term_pic_num", "luma_log2_weight_denom", "chroma_log2_weight_denom",
      "memory_management_control_operation", "difference_of_pic_nums_minus1", "long_term_frame_idx",
      "cabac_init_idc", "slice_alpha_c0_offset_div2", "no_output_of_prior_pics_flag",
      "adaptive_ref_pic_marking_mode_flag", "ref_pic_list_modification_flag_l1"};

  // One parser for the whole stream, since access units with only a slice need the parameter sets
  // stored from earlier ones.
  Parser_264 parser;
  size_t sps_i = 0, pps_i = 0, slice_i = 0;
  int mmco_seen = 0;
  for (const AccessUnit& au : SplitAccessUnits(stream)) {
    const int rc = parser.ParseHead(au.bytes.data(), au.bytes.size());
    // -4 marks a stream feature the parser does not track. The headers have been read all the
    // same, so the comparison goes on after it.
    ASSERT_TRUE(rc == 0 || rc == -4) << rc;
    for (size_t n = 0; n < parser.nal_types().size(); ++n) {
      const int type = parser.nal_types()[n];
      const std::string where = std::string(GetParam()) + " unit at " + std::to_string(au.offset);
      // The current_ accessors give one object per kind for the whole access unit. The pairing
      // therefore needs streams with at most one SPS, one PPS and one slice in a unit.
      if (type == 7) {
        ASSERT_LT(sps_i, sps_blocks.size());
        const SPS_264& sps = *parser.current_sps();
        const Fields ours = DumpSps(sps);
        ExpectSameFields(ours, sps_blocks[sps_i++]->fields, Names(ours, sps_optional), where);
        // Sizes: ffprobe and the stand-alone reader on the escaped bytes.
        const std::string wh = h264test::Run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                                   path + "'");
        // ffprobe prints a line such as "640,360", and the cut at the first line end removes the
        // newline. Without a line end the whole text is kept.
        EXPECT_EQ(wh.substr(0, wh.find_first_of("\r\n")), std::to_string(sps.width) + "," + std::to_string(sps.height));
        // The offset points at the unit's header byte. The stand-alone reader wants what follows
        // it, so the start moves by one and the size shrinks by one.
        H264SpsParser sizes(au.bytes.data() + parser.nal_offsets()[n] + 1, parser.nal_sizes()[n] - 1);
        ASSERT_TRUE(sizes.Parse());
        EXPECT_EQ(sizes.width(), sps.width);
        EXPECT_EQ(sizes.height(), sps.height);
      } else if (type == 8) {
        ASSERT_LT(pps_i, pps_blocks.size());
        const Fields& t = pps_blocks[pps_i++]->fields;
        const Fields ours = DumpPps(*parser.current_pps(), t);
        ExpectSameFields(ours, t, Names(ours, {"pic_scaling_list_present_flag"}), where);
      } else if (type == 1 || type == 5) {
        ASSERT_LT(slice_i, slice_blocks.size());
        const Fields ours = DumpSlice(*parser.current_slice());
        ExpectSameFields(ours, slice_blocks[slice_i++]->fields, Names(ours, slice_optional), where);
        mmco_seen += static_cast<int>(parser.current_slice()->dec_ref_pic_marking_buffer.size());
      }
    }
  }
  // The checks inside the loop catch more units than trace blocks. These catch the opposite,
  // blocks for which we found no unit.
  EXPECT_EQ(sps_i, sps_blocks.size());
  EXPECT_EQ(pps_i, pps_blocks.size());
  EXPECT_EQ(slice_i, slice_blocks.size());
  // If this fixture stopped using memory operations, the branch of DumpSlice that lists them would
  // go untested without a failure.
  if (std::string(GetParam()) == "b_pyramid") {
    EXPECT_GT(mmco_seen, 0) << "the corpus should use MMCO";
  }
}

INSTANTIATE_TEST_SUITE_P(Corpora, CorpusTest, ::testing::ValuesIn(kCorpora));

// Gives the file position of the packet behind each frame, in the order ffprobe lists the frames,
// which is output order. It can be compared directly with the offsets of our access units.
std::vector<long long> FfprobeFramePositions(const std::string& path) {
  const std::string text = Run("ffprobe -v error -show_entries frame=pkt_pos -of default=nw=1 '" + path + "'");
  std::vector<long long> pos;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Searching backwards from position 0 is a prefix test, and 8 is the length of "pkt_pos=". A
    // value that does not start with a number would make stoll throw and end the test.
    if (line.rfind("pkt_pos=", 0) == 0) pos.push_back(std::stoll(line.substr(8)));
  }
  return pos;
}

// Four parallel lists. One index means the same access unit in all of them, counted in decoding
// order.
struct Tracked {
  std::vector<AccessUnit> units;
  std::vector<int> poc;
  std::vector<int> period;  // index of the IDR period
  std::vector<bool> reference;
};

// Runs an intact stream through the tracker and records what the order and loss tests need. The
// unit's index serves as its frame id.
Tracked TrackWholeStream(const std::string& name) {
  Tracked t;
  t.units = SplitAccessUnits(ReadFile(FixturePath(name + ".h264")));
  Parser_264 parser;
  // Starts below zero so that the first IDR opens period 0.
  int period = -1;
  for (size_t i = 0; i < t.units.size(); ++i) {
    const auto& au = t.units[i].bytes;
    // EXPECT is needed because ASSERT works only in functions returning void. A failure is
    // recorded and the walk goes on, so the lists keep one entry per unit.
    EXPECT_TRUE(parser.IsDecodable(au.data(), au.size(), i)) << name << " unit " << i;
    if (parser.last_is_idr()) ++period;
    t.poc.push_back(parser.last_poc());
    t.period.push_back(period);
    t.reference.push_back(parser.current_slice()->nal_reference_idc != 0);
  }
  return t;
}

// Output order: by IDR period, then by order count.
std::vector<int> OutputOrder(const Tracked& t, const std::vector<int>& indices) {
  std::vector<int> order = indices;
  // Order counts restart at an IDR, so the period must be compared first: a picture with count 0
  // in period 1 comes after one with count 14 in period 0. The stable sort keeps decoding order on
  // equal keys.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return t.period[a] != t.period[b] ? t.period[a] < t.period[b] : t.poc[a] < t.poc[b];
  });
  return order;
}

TEST(CorpusOrder, AccessUnitsSortedByOrderCountGiveFfprobeFrameOrder) {
  for (const char* name : {"p_640x360", "b_nonref", "keyint8", "hrd", "vui"}) {
    SCOPED_TRACE(name);
    const Tracked t = TrackWholeStream(name);
    std::vector<int> all(t.units.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<long long> ours;
    // If units arrive as I, P, B with counts 0, 8, 4, the order is 0, 2, 1, and the offsets are
    // listed in that order. ffprobe must report the same jumps in position.
    for (int i : OutputOrder(t, all)) ours.push_back(t.units[i].offset);
    EXPECT_EQ(ours, FfprobeFramePositions(FixturePath(std::string(name) + ".h264")));
  }
}

// Access units removed from a corpus: which of the rest we judge
// undecodable, and where ffmpeg's decode of the damaged stream differs
// from the whole one.
struct LossCase {
  // Indices count access units of the whole stream in decoding order, also after units have been
  // removed.
  const char* corpus;
  const char* what;
  std::vector<int> dropped;
  std::vector<int> undecodable;  // original indices; -1: every later one
};

TEST(CorpusLoss, IsDecodableMatchesWhereFfmpegOutputDiffers) {
  // In keyint8 an IDR comes every 8 units, so losing unit 2 spoils 3 to 7 and unit 8 starts
  // afresh. Losing 9 and 17 spoils 10 to 15 and then 18 and 19, the last two. Losing the last P of
  // a period, or a B that nothing refers to, spoils no other unit.
  const LossCase cases[] = {
      {"keyint8", "P 2 lost", {2}, {3, 4, 5, 6, 7}},
      {"keyint8", "first IDR lost", {0}, {1, 2, 3, 4, 5, 6, 7}},
      {"keyint8", "two losses in two periods", {9, 17}, {10, 11, 12, 13, 14, 15, 18, 19}},
      {"keyint8", "last P of a period lost", {7}, {}},
      {"p_640x360", "P 5 lost", {5}, {6, 7, 8, 9, 10, 11}},
      {"b_nonref", "non-reference B lost", {2}, {}},
      {"b_nonref", "first P lost", {1}, {-1}},
      {"b_nonref", "P 5 lost", {5}, {-1}},
  };
  TempDir dir;
  for (const LossCase& c : cases) {
    SCOPED_TRACE(std::string(c.corpus) + ": " + c.what);
    const Tracked whole = TrackWholeStream(c.corpus);
    const int count = whole.units.size();
    std::set<int> expected;
    for (int u : c.undecodable) {
      if (u >= 0) {
        expected.insert(u);
      } else {
        // Counts from the first entry of dropped, so that list must be in ascending order for -1
        // to mean what it says.
        for (int i = c.dropped[0] + 1; i < count; ++i)
          if (std::find(c.dropped.begin(), c.dropped.end(), i) == c.dropped.end()) expected.insert(i);
      }
    }
    Parser_264 parser;
    std::vector<int> kept;
    std::vector<uint8_t> damaged;
    std::set<int> judged;
    for (int i = 0; i < count; ++i) {
      if (std::find(c.dropped.begin(), c.dropped.end(), i) != c.dropped.end()) continue;
      const auto& au = whole.units[i].bytes;
      // The original index is both the frame id and the entry in judged, so the result can be set
      // against expected although units are missing.
      if (!parser.IsDecodable(au.data(), au.size(), i)) judged.insert(i);
      kept.push_back(i);
      // The file for ffmpeg is built from the very units the parser is shown, so both judge the
      // same damage.
      damaged.insert(damaged.end(), au.begin(), au.end());
    }
    EXPECT_EQ(judged, expected);

    const std::string whole_path = FixturePath(std::string(c.corpus) + ".h264");
    const std::string damaged_path = dir.path("damaged.h264");
    WriteFile(damaged_path, damaged);
    int status = -1;
    const std::vector<std::string> md5_whole = FrameMd5(whole_path, &status);
    ASSERT_EQ(status, 0);
    const std::vector<std::string> md5_damaged = FrameMd5(damaged_path, &status);
    ASSERT_EQ(status, 0) << "ffmpeg failed on the damaged stream";
    // ffmpeg leaves out what precedes its first key frame: those units must
    // be ones we judge undecodable too; the rest pair up in output order.
    std::vector<int> all(count);
    for (int i = 0; i < count; ++i) all[i] = i;
    // Both orders come from the intact run. The parser that saw the loss may have no usable order
    // count for pictures it refused.
    const std::vector<int> order_whole = OutputOrder(whole, all);
    std::map<int, std::string> md5_of;
    ASSERT_EQ(md5_whole.size(), order_whole.size());
    // ffmpeg lists pictures in output order, so entry k belongs to unit order_whole[k]. The size
    // check before it ensures one picture per unit; otherwise the pairing would slip.
    for (size_t k = 0; k < order_whole.size(); ++k) md5_of[order_whole[k]] = md5_whole[k];
    const std::vector<int> order = OutputOrder(whole, kept);
    ASSERT_LE(md5_damaged.size(), order.size());
    // If the first IDR of keyint8 is lost and ffmpeg leaves out units 1 to 7, skipped is 7 and its
    // first picture is paired with unit 8.
    const size_t skipped = order.size() - md5_damaged.size();
    for (size_t k = 0; k < order.size(); ++k) {
      const int unit = order[k];
      if (k < skipped) {
        EXPECT_TRUE(judged.count(unit)) << "ffmpeg shows no picture for unit " << unit;
        continue;
      }
      const bool differs = md5_damaged[k - skipped] != md5_of[unit];
      // Works in both directions: a changed picture that we called decodable fails, and so does an
      // unchanged one that we refused.
      EXPECT_EQ(differs, judged.count(unit) == 1) << "unit " << unit;
    }
  }
}

TEST(CorpusSei, AddSeiInfoRoundTripThroughFfmpeg) {
  TempDir dir;
  for (const char* name : {"p_640x360", "keyint8", "b_nonref"}) {
    SCOPED_TRACE(name);
    const std::string path = FixturePath(std::string(name) + ".h264");
    const std::vector<AccessUnit> units = SplitAccessUnits(ReadFile(path));
    Parser_264 sender;
    std::vector<uint8_t> rewritten;
    std::vector<int> types_expected;  // payload types of the SEI units, in order
    std::vector<int> sizes_expected;
    std::vector<std::string> mm_expected;
    size_t ff_expected = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      const auto& au = units[i].bytes;
      // AddSeiInfo works from the unit parsed last, so ParseHead comes first. It also gives the
      // slice type and the messages from which the expectation is built.
      ASSERT_EQ(sender.ParseHead(au.data(), au.size()), 0);
      const int slice_type = sender.current_slice()->slice_type;
      // Keyed by payload type, so the messages are expected in ascending order of type, with one
      // message per type.
      std::map<int, size_t> own;  // the encoder's messages stay
      for (auto& m : sender.sei_messages()) own[m.first] = m.second.size();
      std::string mm;
      if (slice_type == 2) {
        mm = std::string("frame-") + std::to_string(i);
        sender.SetMmString(reinterpret_cast<const uint8_t*>(mm.data()), mm.size());
        own[100] = mm.size();
      } else {
        // Type 99 carries reference ids at four bytes each: one for a P slice, two for a B slice
        // with its two lists.
        own[99] = slice_type == 1 ? 8 : 4;
      }
      mm_expected.push_back(mm);
      // trace_headers shows the last byte of each type and size; the 0xFF
      // bytes before it are counted apart.
      for (auto& m : own) {
        // Types and sizes are coded as a run of 0xFF bytes, each worth 255, and a last byte. A
        // size of 700 gives two 0xFF bytes and 190; a size of 255 gives one 0xFF and 0.
        types_expected.push_back(m.first % 255);
        sizes_expected.push_back(m.second % 255);
        ff_expected += m.first / 255 + m.second / 255;
      }
      // The spare 256 bytes leave room for the new messages. With too little room AddSeiInfo
      // returns the unit unchanged, and the check that it grew would fail.
      std::vector<uint8_t> out(au.size() + 256);
      const int n = sender.AddSeiInfo(out.data(), out.size(), au.data(), au.size(), 1000 + i);
      ASSERT_GT(n, static_cast<int>(au.size()));
      // One SEI unit, right after the delimiter and parameter sets.
      const std::vector<int>& t = sender.nal_types();
      ASSERT_EQ(std::count(t.begin(), t.end(), 6), 1);
      const size_t sei_at = std::find(t.begin(), t.end(), 6) - t.begin();
      for (size_t k = 0; k < sei_at; ++k) EXPECT_TRUE(t[k] == 9 || t[k] == 7 || t[k] == 8);
      EXPECT_TRUE(t[sei_at + 1] == 1 || t[sei_at + 1] == 5);
      rewritten.insert(rewritten.end(), out.begin(), out.begin() + n);
    }
    const std::string out_path = dir.path(std::string(name) + "_sei.h264");
    WriteFile(out_path, rewritten);

    std::vector<int> types, sizes;
    size_t ff = 0;
    for (const TraceBlock& b : TraceHeaders(out_path)) {
      if (b.kind != "Supplemental Enhancement Information") continue;
      // This field is in the trace only when some type or size reaches 255, hence the test before
      // at(), which would throw.
      if (b.fields.count("ff_byte")) ff += b.fields.at("ff_byte").size();
      auto ty = b.fields.find("last_payload_type_byte");
      auto sz = b.fields.find("last_payload_size_byte");
      ASSERT_TRUE(ty != b.fields.end() && sz != b.fields.end());
      types.insert(types.end(), ty->second.begin(), ty->second.end());
      sizes.insert(sizes.end(), sz->second.begin(), sz->second.end());
    }
    EXPECT_EQ(types, types_expected);
    EXPECT_EQ(sizes, sizes_expected);
    EXPECT_EQ(ff, ff_expected);

    int status = -1;
    const std::vector<std::string> a = FrameMd5(path, &status);
    ASSERT_EQ(status, 0);
    const std::vector<std::string> b = FrameMd5(out_path, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(a, b) << "the SEI changed the pictures";

    // A receiver reads the ids back: its own lists agree with them.
    Parser_264 receiver;
    const std::vector<AccessUnit> back = SplitAccessUnits(rewritten);
    ASSERT_EQ(back.size(), units.size());
    for (size_t i = 0; i < back.size(); ++i) {
      // The receiver numbers its frames as the sender did, from 1000, so the ids in the messages
      // match those in its own store.
      ASSERT_TRUE(receiver.IsDecodable(back[i].bytes.data(), back[i].bytes.size(), 1000 + i)) << i;
      uint8_t mm[1024];
      const int n = receiver.GetMmString(mm, sizeof(mm));
      // For units without a string both sides are empty: GetMmString returns 0 and the expected
      // text is "".
      EXPECT_EQ(std::string(reinterpret_cast<char*>(mm), n), mm_expected[i]);
      if (receiver.current_slice()->slice_type == 0) {
        ASSERT_TRUE(receiver.current_sei()->ref0_present);
        EXPECT_EQ(receiver.current_sei()->ref0_value, 1000 + i - 1);
      }
      // Ids of a wrong stream are refused.
      if (i + 1 < back.size() && receiver.current_slice()->slice_type != 2) {
        Parser_264 other;
        bool all = true;
        // Replays the stream up to this unit under ids from 5000, while its messages still name
        // ids from 1000, so the P or B picture has to be refused. Using &= keeps the calls going
        // after a first false, so the parser sees the units without a gap.
        for (size_t k = 0; k <= i; ++k) all &= other.IsDecodable(back[k].bytes.data(), back[k].bytes.size(), 5000 + k);
        EXPECT_FALSE(all);
        break;
      }
    }
  }
}

TEST(CorpusDerive, ParameterSetVerdicts) {
  // The hrd, interlaced and cqm_custom streams are read by the field comparison above and still
  // get false here, so this verdict is narrower than being parsable.
  struct Case {
    const char* corpus;
    bool verdict;
  } cases[] = {
      {"p_640x360", true},   {"p_1920x1080", true}, {"p_642x362", true}, {"vui", true},
      {"hrd", false},        {"interlaced", false}, {"cqm_custom", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.corpus);
    const std::vector<AccessUnit> units = SplitAccessUnits(ReadFile(FixturePath(std::string(c.corpus) + ".h264")));
    Parser_264 parser;
    EXPECT_EQ(parser.Derive264Parameter(units[0].bytes.data(), units[0].bytes.size()), c.verdict);
    // A P frame carries no parameter sets.
    EXPECT_FALSE(parser.Derive264Parameter(units[1].bytes.data(), units[1].bytes.size()));
  }
}

// Random damage to real units: every answer is a plain code, nothing reads
// outside the input (run under the sanitizers).
TEST(CorpusFuzz, DamagedUnitsNeverReadPastTheirEnd) {
  // A fixed seed makes a failing round repeatable. The generator wraps at 32 bits, and the shift
  // drops the low bits, which repeat after short cycles in generators of this kind.
  uint32_t seed = 12345;
  auto next = [&]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const char* name : kCorpora) {
    const std::vector<AccessUnit> units = SplitAccessUnits(ReadFile(FixturePath(std::string(name) + ".h264")));
    // Kept for all 500 rounds of a corpus, so parameter sets stored from a damaged unit meet the
    // slices of later rounds.
    Parser_264 parser;
    for (int round = 0; round < 500; ++round) {
      const AccessUnit& au = units[next() % units.size()];
      // Keep a prefix (most slices are long) and flip a few bytes of it.
      size_t len = std::min<size_t>(au.bytes.size(), 1 + next() % 200);
      std::vector<uint8_t> data(au.bytes.begin(), au.bytes.begin() + len);
      // Zero to three flipped bits. With zero the unit is just cut short.
      const int flips = next() % 4;
      for (int k = 0; k < flips; ++k) data[next() % len] ^= static_cast<uint8_t>(1u << (next() % 8));
      // An exactly sized heap copy lets the address sanitizer catch any
      // read past the end.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[len]);
      std::copy(data.begin(), data.end(), exact.get());
      const int rc = parser.ParseHead(exact.get(), len);
      EXPECT_TRUE(rc == 0 || rc == -2 || rc == -4);
      // The verdict on damaged data is left open. The call is here to run reference tracking,
      // whose memory use is checked after the rounds.
      parser.IsDecodable(exact.get(), len, round);
      uint8_t sei[64];
      parser.GetVideoSEI(sei, sizeof(sei), exact.get(), len, 5);
      std::vector<uint8_t> out(len + 64);
      // Parses again because other calls have come between, and AddSeiInfo needs the state of this
      // unit. A refusal of -1 also satisfies the upper bound.
      if (parser.ParseHead(exact.get(), len) == 0) {
        EXPECT_LE(parser.AddSeiInfo(out.data(), out.size(), exact.get(), len, round), static_cast<int>(out.size()));
      }
      for (size_t n = 0; n < parser.nal_types().size(); ++n) {
        if (parser.nal_types()[n] != 7) continue;
        H264SpsParser sps(exact.get() + parser.nal_offsets()[n] + 1, parser.nal_sizes()[n] - 1);
        sps.Parse();
      }
      const std::string text(reinterpret_cast<const char*>(exact.get()), len);
      std::vector<char> dst(len + 32);
      // The result counts rewritten regions, or is -1. A region takes more than one character of
      // text, so the count cannot exceed the input length.
      EXPECT_LE(change_pelu_sei(text.data(), len, dst.data(), dst.size()), static_cast<int>(len));
    }
    // The bound must hold after the whole run: gaps made by damaged frame numbers may not let the
    // number of held pictures grow.
    EXPECT_LE(parser.pool_size(), 32u);
  }
}

}  // namespace
}  // namespace KovraRTC
