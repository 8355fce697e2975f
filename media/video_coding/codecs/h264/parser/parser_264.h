// H.264 access-unit parser: NAL units, parameter sets, slice headers, the
// reference pictures a decoder would hold, and the system's SEI messages.
// One parser per stream, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media/video_coding/codecs/h264/parser/bitstream_264.h"

namespace KovraRTC {

class Parser_264;

// Result codes of the parser.
enum : int {
  kParse264Ok = 0,
  kParse264Malformed = -2,    // malformed or missing data
  kParse264Untracked = -4,    // a stream feature the tracking leaves out
};

// Limits of the tables (the ranges H.264 allows).
constexpr int kMaxSps264 = 32;
constexpr int kMaxPps264 = 256;
constexpr int kMaxSliceGroups264 = 8;
constexpr int kMaxCpb264 = 32;
constexpr int kMaxPocCycle264 = 255;
constexpr int kMaxRefFrames264 = 16;
constexpr int kMaxReorderCommands264 = 16;
constexpr int kMaxMmco264 = 64;
constexpr int kPicturePool264 = 32;
// Receivers read at most this many bytes of an mm string.
constexpr size_t kMaxMmString264 = 1024;
constexpr int kSlicePrefix264 = 128;

// Scan and default-matrix tables of H.264 (8.5.6, Tables 7-3 and 7-4) and
// the sample aspect ratios of Table E-1 (index = aspect_ratio_idc).
extern const uint8_t kZigzag4x4_264[16];
extern const uint8_t kZigzag8x8_264[64];
extern const uint8_t kDefault4x4Intra_264[16];
extern const uint8_t kDefault4x4Inter_264[16];
extern const uint8_t kDefault8x8Intra_264[64];
extern const uint8_t kDefault8x8Inter_264[64];
extern const uint16_t kSampleAspect_264[17][2];

struct NALU_264 {
  int startcodeprefix_len = 0;  // 3 or 4
  int len = 0;                  // payload bytes, header included
  int forbidden_bit = 0;
  int nal_unit_type = 0;
  int nal_reference_idc = 0;
  int offset = 0;               // position of the header byte in the input
  int raw_len = 0;              // payload bytes before unescaping
  // Slices are copied and unescaped only as far as their header needs
  // (kSlicePrefix264 bytes); `truncated` says the copy is partial, and a
  // header running past it is read again in full.
  bool full_slices = false;
  bool truncated = false;
  std::vector<uint8_t> buf;     // sized to the whole access unit

  // Finds the NAL unit starting at `start` (at its start code) in
  // data[0..end), copies its payload into buf; returns the position of the
  // next start code (or end), -1 on a bad start code or forbidden bit.
  int get_annex_b_NALU(const uint8_t* data, int end, int start);
  // get_annex_b_NALU followed by emulation prevention removal.
  int read_one_nalu(const uint8_t* data, int size, int start);
  // Removes emulation prevention bytes of buf[begin..len); new length or -1.
  static int EBSPtoRBSP(uint8_t* buf, int len, int begin);
  int NALUtoRBSP();
  // Length up to and including the last byte that holds a 1 bit.
  static int RBSPtoSODB(const uint8_t* buf, int len);
};

struct HRD_264 {
  int cpb_cnt_minus1 = 0;
  int bit_rate_scale = 0;
  int cpb_size_scale = 0;
  uint32_t bit_rate_value_minus1[kMaxCpb264] = {};
  uint32_t cpb_size_value_minus1[kMaxCpb264] = {};
  int cbr_flag[kMaxCpb264] = {};
  int initial_cpb_removal_delay_length_minus1 = 0;
  int cpb_removal_delay_length_minus1 = 0;
  int dpb_output_delay_length_minus1 = 0;
  int time_offset_length = 0;

  int ReadHRDParameters(Bitstream_264* bs);
};

struct VUI_264 {
  int aspect_ratio_info_present_flag = 0;
  int aspect_ratio_idc = 0;
  int sar_width = 0;
  int sar_height = 0;
  int overscan_info_present_flag = 0;
  int overscan_appropriate_flag = 0;
  int video_signal_type_present_flag = 0;
  int video_format = 5;
  int video_full_range_flag = 0;
  int colour_description_present_flag = 0;
  int colour_primaries = 2;
  int transfer_characteristics = 2;
  int matrix_coefficients = 2;
  int chroma_location_info_present_flag = 0;
  int chroma_sample_loc_type_top_field = 0;
  int chroma_sample_loc_type_bottom_field = 0;
  int timing_info_present_flag = 0;
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
  int fixed_frame_rate_flag = 0;
  int nal_hrd_parameters_present_flag = 0;
  HRD_264 nal_hrd;
  int vcl_hrd_parameters_present_flag = 0;
  HRD_264 vcl_hrd;
  int low_delay_hrd_flag = 0;
  int pic_struct_present_flag = 0;
  int bitstream_restriction_flag = 0;
  int motion_vectors_over_pic_boundaries_flag = 0;
  int max_bytes_per_pic_denom = 0;
  int max_bits_per_mb_denom = 0;
  int log2_max_mv_length_horizontal = 0;
  int log2_max_mv_length_vertical = 0;
  int max_num_reorder_frames = 0;
  int max_dec_frame_buffering = 0;

  int ReadVUI(Bitstream_264* bs);
};

// Reads one scaling list into `list` (raster order); sets *use_default when
// the list says to take the default matrix.
void scaling_list(int* list, int size, bool* use_default, Bitstream_264* bs);

struct SPS_264 {
  bool valid = false;
  int profile_idc = 0;
  int constraint_set0_flag = 0;
  int constraint_set1_flag = 0;
  int constraint_set2_flag = 0;
  int constraint_set3_flag = 0;
  int reserved_zero_4bits = 0;
  int level_idc = 0;
  int seq_parameter_set_id = 0;
  int chroma_format_idc = 1;
  int separate_colour_plane_flag = 0;
  int bit_depth_luma_minus8 = 0;
  int bit_depth_chroma_minus8 = 0;
  int qpprime_y_zero_transform_bypass_flag = 0;
  int seq_scaling_matrix_present_flag = 0;
  int seq_scaling_list_present_flag[12] = {};
  int ScalingList4x4[6][16] = {};
  int ScalingList8x8[6][64] = {};
  bool UseDefaultScalingMatrix4x4Flag[6] = {};
  bool UseDefaultScalingMatrix8x8Flag[6] = {};
  int log2_max_frame_num_minus4 = 0;
  int pic_order_cnt_type = 0;
  int log2_max_pic_order_cnt_lsb_minus4 = 0;
  int delta_pic_order_always_zero_flag = 0;
  int offset_for_non_ref_pic = 0;
  int offset_for_top_to_bottom_field = 0;
  int num_ref_frames_in_pic_order_cnt_cycle = 0;
  int offset_for_ref_frame[256] = {};
  int num_ref_frames = 0;
  int gaps_in_frame_num_value_allowed_flag = 0;
  int pic_width_in_mbs_minus1 = 0;
  int pic_height_in_map_units_minus1 = 0;
  int frame_mbs_only_flag = 0;
  int mb_adaptive_frame_field_flag = 0;
  int direct_8x8_inference_flag = 0;
  int frame_cropping_flag = 0;
  int frame_crop_left_offset = 0;
  int frame_crop_right_offset = 0;
  int frame_crop_top_offset = 0;
  int frame_crop_bottom_offset = 0;
  int vui_parameters_present_flag = 0;
  VUI_264 vui;
  // Derived.
  int max_frame_num = 0;
  int width = 0;
  int height = 0;

  // Parses the set in nalu and stores it in the parser's table when valid.
  int ProcessSPS(NALU_264* nalu, Parser_264* parser);
  int InterpretSPS(Bitstream_264* bs);
  // Picture size in map units (frame macroblocks, or field pairs).
  int PicSizeInMapUnits() const {
    return (pic_width_in_mbs_minus1 + 1) * (pic_height_in_map_units_minus1 + 1);
  }
};

struct PPS_264 {
  bool valid = false;
  int pic_parameter_set_id = 0;
  int seq_parameter_set_id = 0;
  int entropy_coding_mode_flag = 0;
  int bottom_field_pic_order_in_frame_present_flag = 0;
  int num_slice_groups_minus1 = 0;
  int slice_group_map_type = 0;
  int run_length_minus1[kMaxSliceGroups264] = {};
  int top_left[kMaxSliceGroups264] = {};
  int bottom_right[kMaxSliceGroups264] = {};
  int slice_group_change_direction_flag = 0;
  int slice_group_change_rate_minus1 = 0;
  int pic_size_in_map_units_minus1 = 0;
  std::vector<uint8_t> slice_group_id;
  int num_ref_idx_l0_default_active_minus1 = 0;
  int num_ref_idx_l1_default_active_minus1 = 0;
  int weighted_pred_flag = 0;
  int weighted_bipred_idc = 0;
  int pic_init_qp_minus26 = 0;
  int pic_init_qs_minus26 = 0;
  int chroma_qp_index_offset = 0;
  int deblocking_filter_control_present_flag = 0;
  int constrained_intra_pred_flag = 0;
  int redundant_pic_cnt_present_flag = 0;
  int transform_8x8_mode_flag = 0;
  int pic_scaling_matrix_present_flag = 0;
  int pic_scaling_list_present_flag[12] = {};
  int ScalingList4x4[6][16] = {};
  int ScalingList8x8[6][64] = {};
  bool UseDefaultScalingMatrix4x4Flag[6] = {};
  bool UseDefaultScalingMatrix8x8Flag[6] = {};
  int second_chroma_qp_index_offset = 0;

  int ProcessPPS(NALU_264* nalu, Parser_264* parser);
  int InterpretPPS(Bitstream_264* bs, Parser_264* parser);
};

// One memory management control operation.
struct DecRefPicMarking_t {
  int memory_management_control_operation = 0;
  int difference_of_pic_nums_minus1 = 0;
  int long_term_pic_num = 0;
  int long_term_frame_idx = 0;
  int max_long_term_frame_idx_plus1 = 0;
};

struct Slice_264 {
  int first_mb_in_slice = 0;
  int slice_type = 0;          // 0 P, 1 B, 2 I, 3 SP, 4 SI
  int raw_slice_type = 0;      // as coded (0..9)
  int pic_parameter_set_id = 0;
  int colour_plane_id = 0;
  int frame_num = 0;
  int field_pic_flag = 0;
  int bottom_field_flag = 0;
  int idr_pic_id = 0;
  int pic_order_cnt_lsb = 0;
  int delta_pic_order_cnt_bottom = 0;
  int delta_pic_order_cnt[2] = {};
  int redundant_pic_cnt = 0;
  int direct_spatial_mv_pred_flag = 0;
  int num_ref_idx_active_override_flag = 0;
  int num_ref_idx_active[2] = {1, 1};
  int ref_pic_list_reordering_flag[2] = {};
  int num_reorder_commands[2] = {};
  int modification_of_pic_nums_idc[2][kMaxReorderCommands264 + 1] = {};
  int abs_diff_pic_num_minus1[2][kMaxReorderCommands264 + 1] = {};
  int long_term_pic_num[2][kMaxReorderCommands264 + 1] = {};
  int luma_log2_weight_denom = 0;
  int chroma_log2_weight_denom = 0;
  int luma_weight[2][32] = {};
  int luma_offset[2][32] = {};
  int chroma_weight[2][32][2] = {};
  int chroma_offset[2][32][2] = {};
  int no_output_of_prior_pics_flag = 0;
  int long_term_reference_flag = 0;
  int adaptive_ref_pic_marking_mode_flag = 0;
  std::vector<DecRefPicMarking_t> dec_ref_pic_marking_buffer;
  int cabac_init_idc = 0;
  int slice_qp_delta = 0;
  int sp_for_switch_flag = 0;
  int slice_qs_delta = 0;
  int disable_deblocking_filter_idc = 0;
  int slice_alpha_c0_offset = 0;  // doubled
  int slice_beta_offset = 0;      // doubled
  int slice_group_change_cycle = 0;
  bool idr_flag = false;
  int nal_reference_idc = 0;
  bool non_reference = false;
  const PPS_264* active_pps = nullptr;
  const SPS_264* active_sps = nullptr;

  int ProcessSlice(NALU_264* nalu, Parser_264* parser);
  int InterpretSlice(Bitstream_264* bs, Parser_264* parser);
  int ref_pic_list_reordering(Bitstream_264* bs);
  int pred_weight_table(Bitstream_264* bs);
  int dec_ref_pic_marking(Bitstream_264* bs);
};

struct Picture_264 {
  bool is_long_term = false;
  bool decodable = true;
  int frame_num = -1;
  int pic_num = 0;
  int poc = 0;
  int long_term_frame_idx = -1;
  int frame_id = -3;
  bool in_store = false;
};

struct SEI_264 {
  std::vector<uint8_t> mm_command;
  bool ref0_present = false;
  uint32_t ref0_value = 0;
  bool ref1_present = false;
  uint32_t ref1_value = 0;

  int ProcessSEI(NALU_264* nalu, Parser_264* parser);
  int InterpretSEI(const uint8_t* payload, int length, Parser_264* parser);
  void interpret_ref_idx_info(const uint8_t* bytes, int length, Parser_264* parser);
  void interpret_recovery_point_info(const uint8_t* bytes, int length);
  void interpret_mm_command(const uint8_t* bytes, int length);
};

class Parser_264 {
 public:
  Parser_264();
  ~Parser_264();
  Parser_264(const Parser_264&) = delete;
  Parser_264& operator=(const Parser_264&) = delete;

  // Parses one access unit in Annex B form: 0, -2 or -4.
  int ParseHead(const uint8_t* data, int size);
  int GetQp() const { return qp; }

  // Whether the access unit can be decoded from the pictures held; when it
  // can, it is entered into the tracked store.
  bool IsDecodable(const uint8_t* data, int size, int frame_id);

  // Rewrites the access unit just given to ParseHead with one SEI NAL unit
  // (the encoder's messages, the mm string for I, reference frame ids for P
  // and B) and registers it as picture `frame_id`. Writes at most
  // dst_capacity bytes; when the SEI would not fit the unit is copied
  // unchanged. Returns the new length, or -1 when even that does not fit.
  int AddSeiInfo(uint8_t* dst, int dst_capacity, const uint8_t* src, int length, int frame_id);
  // capacity 0: no limit. New length or -1.
  int ReplaceVideoSEI(uint8_t* dst, int capacity, const uint8_t* src, int length,
                      const uint8_t* payload, int payload_length, int type);
  int GetVideoSEI(uint8_t* dst, int capacity, const uint8_t* src, int length, int type);
  // Refuses (false, with a warning) strings longer than kMaxMmString264.
  bool SetMmString(const uint8_t* bytes, int length);
  int GetMmString(uint8_t* dst, int capacity);

  // Appends NAL unit `index` of the last parsed access unit (start code up
  // to the next start code); 0 or -1 when capacity (0: none) is too small.
  int CopyNALU(uint8_t* dst, int* dst_length, const uint8_t* src, int* src_offset, int index,
               int capacity);
  static void AppendSEIRawInfo(std::vector<uint8_t>* out, const std::vector<uint8_t>& payload,
                               int type);
  // Appends raw messages with emulation prevention and the trailing 0x80.
  static void GenerateSEIInfo(std::vector<uint8_t>* nal, const std::vector<uint8_t>& raw);

  bool Derive264Parameter(const uint8_t* data, int length);
  bool CheckDerivedParameter() const;

  // Reference tracking steps.
  bool decode_POC();
  int check_DPB(int frame_num);
  void update_DPB();
  bool reorder_Ref();
  bool build_default_list();
  void insert_frame(Picture_264* picture);
  void remove_frame(int long_term_frame_idx, int frame_num);
  void update_Pic_Num(int frame_num);
  void reinit_Parser();
  void clear_DPB();
  void dpb_save();
  void dpb_restore(bool keep);
  Picture_264* pop_unused();
  void push_unused(Picture_264* picture);
  bool get_parsed_ref_idx();
  int CalculateSliceQp(bool valid);

  // Tables and current objects.
  SPS_264* sps_table(int id) { return sps_table_[id].get(); }
  PPS_264* pps_table(int id) { return pps_table_[id].get(); }
  void StoreSps(std::unique_ptr<SPS_264> sps);
  void StorePps(std::unique_ptr<PPS_264> pps);
  const SPS_264* current_sps() const { return cur_sps_.get(); }
  const PPS_264* current_pps() const { return cur_pps_.get(); }
  const Slice_264* current_slice() const { return cur_slice_.get(); }
  const SEI_264* current_sei() const { return cur_sei_.get(); }

  // The NAL units of the last access unit.
  const std::vector<int>& nal_sizes() const { return nal_sizes_; }
  const std::vector<int>& nal_offsets() const { return nal_offsets_; }
  const std::vector<int>& nal_types() const { return nal_types_; }
  const std::vector<int>& nal_ends() const { return nal_ends_; }

  std::map<int, std::vector<uint8_t>>& sei_messages() { return sei_messages_; }
  std::vector<uint8_t>& mm_string() { return mm_string_; }

  // Store inspection.
  int dpb_count() const { return dpb_count_; }
  const Picture_264* dpb_picture(int i) const { return i < dpb_count_ ? dpb_[i] : nullptr; }
  const Picture_264* ref_list(int list, int i) const { return list ? ref_list1[i] : ref_list0[i]; }
  size_t pool_size() const { return pool_.size(); }
  int last_poc() const { return last_poc_; }
  int last_num_reorder_frames() const { return last_num_reorder_frames_; }
  bool last_is_idr() const { return last_is_idr_; }
  bool i_frame_seen() const { return i_frame_seen_; }
  int last_ref_frame_id() const { return ref0_frame_id_; }

  // SEI type 99 expectations.
  void SetRefExpectations(bool ref0, uint32_t id0, bool ref1, uint32_t id1);

 private:
  friend struct Slice_264;
  friend struct SEI_264;

  // Steps shared by IsDecodable and AddSeiInfo: order count, store check,
  // reference lists (frame ids of both first entries to *ref_ids before the
  // store changes), store update or rollback. Whether it was decodable.
  bool RegisterCurrentPicture(int frame_id, bool apply_sei_expectations, int ref_ids[2]);
  void ReleasePicture(int index);
  int OldestShortTermIndex() const;
  int BuildSeiNal(const std::map<int, std::vector<uint8_t>>& messages, std::vector<uint8_t>* nal);
  int WriteWithSei(uint8_t* dst, int capacity, const uint8_t* src, int length,
                   const std::vector<uint8_t>& sei_nal);

  bool i_frame_seen_ = false;
  std::unique_ptr<SPS_264> sps_table_[kMaxSps264];
  std::unique_ptr<PPS_264> pps_table_[kMaxPps264];

  // Reference state.
  Picture_264* dpb_[kMaxRefFrames264 + 1] = {};
  int dpb_count_ = 0;
  Picture_264* ref_list0[16] = {};
  Picture_264* ref_list1[16] = {};
  std::vector<Picture_264*> pool_;
  Picture_264* cur_pic_ = nullptr;
  int last_ref_frame_num_ = -1;
  int stored_width_ = 0;
  int stored_height_ = 0;
  int prev_poc_lsb_ = 0;
  int prev_poc_msb_ = 0;
  int prev_frame_num_ = -1;
  int frame_num_offset_ = 0;
  bool mmco5_seen_ = false;
  struct Saved {
    std::vector<Picture_264> pictures;
    int last_ref_frame_num = -1;
    int stored_width = 0;
    int stored_height = 0;
    int prev_poc_lsb = 0;
    int prev_poc_msb = 0;
    int prev_frame_num = -1;
    int frame_num_offset = 0;
    bool mmco5_seen = false;
  } saved_;
  bool ref0_expected_ = false;
  uint32_t ref0_frame_id_ = 0;
  bool ref1_expected_ = false;
  uint32_t ref1_frame_id_ = 0;
  int last_poc_ = 0;
  int last_num_reorder_frames_ = 0;
  bool last_is_idr_ = false;

  // Current objects of the last access unit.
  std::unique_ptr<SPS_264> cur_sps_;
  std::unique_ptr<PPS_264> cur_pps_;
  std::unique_ptr<Slice_264> cur_slice_;
  std::unique_ptr<SEI_264> cur_sei_;
  // Parameter sets replaced while the current slice still used them.
  std::unique_ptr<SPS_264> retired_sps_;
  std::unique_ptr<PPS_264> retired_pps_;
  NALU_264 nalu_;
  std::vector<int> nal_sizes_;
  std::vector<int> nal_offsets_;
  std::vector<int> nal_types_;
  std::vector<int> nal_ends_;
  bool slice_in_unit_ = false;
  int last_parse_result_ = 0;

  std::map<int, std::vector<uint8_t>> sei_messages_;
  std::vector<uint8_t> mm_string_;
  std::vector<int> derived_;
  int qp = -1;
};

// Picture size from one SPS (NAL header excluded, emulation prevention
// still in place), as the RTP depacketizer needs it.
class H264SpsParser {
 public:
  H264SpsParser(const uint8_t* sps, size_t byte_length);
  bool Parse();
  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }

 private:
  const uint8_t* const sps_;
  const size_t byte_length_;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
};

// Rewrites the "x", "y", "w", "h" values of each layout region with four
// decimals. Writes at most dst_capacity bytes (terminated); returns the
// number of regions, 0 for text without complete regions, -1 when the
// output would not fit.
int change_pelu_sei(const char* src, int length, char* dst, int dst_capacity);

// Keeps a process-wide copy of a parameter-set blob of at most 256 bytes;
// 0, or -1 (nothing kept) for a longer or empty one.
int Set264SPSPPS(const uint8_t* bytes, int length);
// Copies the kept blob; its length.
int Get264SPSPPS(uint8_t* dst, int capacity);

}  // namespace KovraRTC
