// Helpers of the H.264 parser tests: hand-built units, corpus files, and
// the ffmpeg tools that check our reading.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KovraRTC {
namespace h264test {

// MSB-first bit writer for hand-built RBSPs.
class Bits {
 public:
  void u(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void ue(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    int len = 0;
    while ((x >> (len + 1)) != 0) ++len;
    u(len, 0);
    for (int i = len; i >= 0; --i) bit((x >> i) & 1);
  }
  void se(int32_t v) { ue(v > 0 ? 2 * static_cast<uint32_t>(v) - 1 : static_cast<uint32_t>(-2 * int64_t{v})); }
  void bit(int b) {
    if (nbits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (nbits_ % 8));
    ++nbits_;
  }
  // rbsp_trailing_bits.
  std::vector<uint8_t> Finish() {
    bit(1);
    while (nbits_ % 8) bit(0);
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  int nbits_ = 0;
};

// Start code 00 00 00 01, header byte, payload with emulation prevention.
std::vector<uint8_t> Nal(int nal_ref_idc, int type, const std::vector<uint8_t>& rbsp);
std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts);

struct SpsSpec {
  int profile = 66;
  int sps_id = 0;
  int chroma_format_idc = 1;
  int bit_depth_luma_minus8 = 0;
  bool scaling_matrix = false;   // one explicit 4x4 list (list 0), flat 16 values
  int log2_max_frame_num_minus4 = 0;
  int poc_type = 2;
  int log2_max_poc_lsb_minus4 = 2;
  int num_ref_frames = 1;
  int gaps = 0;
  int width_mbs = 40;
  int height_map_units = 23;
  int frame_mbs_only = 1;
  int crop_bottom = 4;
  int poc_cycle = 0;
  bool vui = false;
  int max_num_reorder_frames = 0;
};
std::vector<uint8_t> SpsRbsp(const SpsSpec& s);

struct PpsSpec {
  int pps_id = 0;
  int sps_id = 0;
  int num_slice_groups_minus1 = 0;
  int slice_group_map_type = 0;
  int pic_size_in_map_units_minus1 = 0;
  int num_ref_idx_l0_default_minus1 = 0;
  int num_ref_idx_l1_default_minus1 = 0;
  int pic_init_qp_minus26 = 0;
};
std::vector<uint8_t> PpsRbsp(const PpsSpec& p);

struct MmcoOp {
  int op;
  int a = 0;  // difference_of_pic_nums_minus1, long_term_pic_num or max idx + 1
  int b = 0;  // long_term_frame_idx
};

struct SliceSpec {
  int slice_type = 0;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  bool idr = false;
  int nal_ref_idc = 2;
  int pps_id = 0;
  int frame_num = 0;
  int poc_lsb = 0;       // POC type 0 only
  int log2_max_frame_num = 4;
  int poc_type = 2;
  int log2_max_poc_lsb = 6;
  int override_l0 = 0;   // > 0: override with this many active references
  int override_l1 = 0;
  std::vector<std::pair<int, int>> reorder_l0;  // (idc, value); end added
  bool long_term_reference = false;
  std::vector<MmcoOp> mmco;  // adaptive marking when not empty
  int qp_delta = 0;
  bool frame_mbs_only = true;
};
std::vector<uint8_t> SliceRbsp(const SliceSpec& s);
std::vector<uint8_t> SliceNal(const SliceSpec& s);

// SEI NAL with one message of type 99 holding the given ids.
std::vector<uint8_t> Sei99(std::vector<uint32_t> ids);

std::string FixturePath(const std::string& name);
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);

struct AccessUnit {
  int offset;  // in the file
  std::vector<uint8_t> bytes;
};
// Splits at each access unit delimiter.
std::vector<AccessUnit> SplitAccessUnits(const std::vector<uint8_t>& stream);

// stdout of a shell command; *status gets its exit status.
std::string Run(const std::string& command, int* status = nullptr);

// One NAL unit as trace_headers prints it.
struct TraceBlock {
  std::string kind;  // "Sequence Parameter Set", "Slice Header", ...
  std::map<std::string, std::vector<long long>> fields;  // indices dropped
};
std::vector<TraceBlock> TraceHeaders(const std::string& path);

// Frame md5 lines of an ffmpeg decode, in output order.
std::vector<std::string> FrameMd5(const std::string& path, int* status);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

}  // namespace h264test
}  // namespace KovraRTC
