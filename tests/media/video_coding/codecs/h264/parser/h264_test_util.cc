/*
 * Builds small H.264 streams bit by bit, and reads streams back through ffmpeg so that a parser
 * can be compared with it. The Rbsp functions write syntax elements through Bits in bitstream
 * order, and Nal turns the payload into a unit that Concat can join. Nothing checks the specs
 * against each other: a slice's POC type, field widths and frame_mbs_only have to agree with its
 * SPS, or its header is read at the wrong bit positions. TraceHeaders and FrameMd5 go the other
 * way, parsing the text that Run collects from ffmpeg.
 */
#include "tests/media/video_coding/codecs/h264/parser/h264_test_util.h"
#include "tests/support/test_paths.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace KovraRTC {
namespace h264test {

std::vector<uint8_t> Nal(int nal_ref_idc, int type, const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out = {0, 0, 0, 1, static_cast<uint8_t>((nal_ref_idc << 5) | type)};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    // After two zeros a byte of 0 to 3 would look like a start code or an escape, so a 3 goes in
    // first: 00 00 01 becomes 00 00 03 01. The count restarts there, so 00 00 00 00 becomes 00 00
    // 03 00 00.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> SpsRbsp(const SpsSpec& s) {
  Bits b;
  b.u(8, s.profile);
  b.u(8, 0);  // constraint flags and reserved bits
  b.u(8, 30);
  b.ue(s.sps_id);
  // Only these profiles carry the chroma, bit depth and scaling fields; with the default profile
  // 66 those members of the spec have no effect.
  if (s.profile == 100 || s.profile == 110 || s.profile == 122 || s.profile == 244 || s.profile == 44 ||
      s.profile == 118) {
    b.ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3) b.u(1, 0);
    b.ue(s.bit_depth_luma_minus8);
    // Chroma depth stays at 8 bits whatever the luma depth is.
    b.ue(0);
    b.u(1, 0);
    b.u(1, s.scaling_matrix);
    if (s.scaling_matrix) {
      const int lists = s.chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        b.u(1, i == 0);
        if (i == 0) {
          // 16, then no change: delta 8 from the start value 8, then zeros.
          b.se(8);
          for (int j = 1; j < 16; ++j) b.se(0);
        }
      }
    }
  }
  b.ue(s.log2_max_frame_num_minus4);
  b.ue(s.poc_type);
  if (s.poc_type == 0) {
    b.ue(s.log2_max_poc_lsb_minus4);
  } else if (s.poc_type == 1) {
    b.u(1, 0);
    b.se(0);
    b.se(0);
    b.ue(s.poc_cycle);
    // One offset for each frame of the cycle; the loop must write exactly the count announced just
    // before.
    for (int i = 0; i < s.poc_cycle; ++i) b.se(2);
  }
  b.ue(s.num_ref_frames);
  b.u(1, s.gaps);
  // Sizes are in macroblocks of 16: the defaults give 640 x 368, and a crop_bottom of 4, in units
  // of two rows for 4:2:0 frames, brings the height to 360.
  b.ue(s.width_mbs - 1);
  b.ue(s.height_map_units - 1);
  b.u(1, s.frame_mbs_only);
  if (!s.frame_mbs_only) b.u(1, 0);
  b.u(1, 1);
  b.u(1, s.crop_bottom != 0);
  if (s.crop_bottom) {
    b.ue(0);
    b.ue(0);
    b.ue(0);
    b.ue(s.crop_bottom);
  }
  b.u(1, s.vui);
  if (s.vui) {
    b.u(1, 0);  // aspect
    b.u(1, 0);  // overscan
    b.u(1, 0);  // signal type
    b.u(1, 0);  // chroma loc
    b.u(1, 0);  // timing
    b.u(1, 0);  // nal hrd
    b.u(1, 0);  // vcl hrd
    b.u(1, 0);  // pic struct
    b.u(1, 1);  // bitstream restriction
    b.u(1, 1);
    b.ue(0);
    b.ue(0);
    b.ue(16);
    b.ue(16);
    b.ue(s.max_num_reorder_frames);
    // The decoded picture buffer size follows num_ref_frames; max_num_reorder_frames must not
    // exceed it in a valid stream.
    b.ue(s.num_ref_frames);
  }
  return b.Finish();
}

std::vector<uint8_t> PpsRbsp(const PpsSpec& p) {
  Bits b;
  b.ue(p.pps_id);
  b.ue(p.sps_id);
  b.u(1, 0);  // CAVLC
  b.u(1, 0);
  b.ue(p.num_slice_groups_minus1);
  if (p.num_slice_groups_minus1 > 0) {
    b.ue(p.slice_group_map_type);
    if (p.slice_group_map_type == 6) {
      b.ue(p.pic_size_in_map_units_minus1);
      // Each id takes just enough bits for the number of groups: three groups need 2 bits, and the
      // map units then cycle through 0, 1, 2.
      int bits = 0;
      while ((1 << bits) < p.num_slice_groups_minus1 + 1) ++bits;
      for (int i = 0; i <= p.pic_size_in_map_units_minus1; ++i) b.u(bits, i % (p.num_slice_groups_minus1 + 1));
    } else if (p.slice_group_map_type == 0) {
      // The value is a run length minus 1, so each group gets runs of 11 map units.
      for (int i = 0; i <= p.num_slice_groups_minus1; ++i) b.ue(10);
    }
  }
  b.ue(p.num_ref_idx_l0_default_minus1);
  b.ue(p.num_ref_idx_l1_default_minus1);
  b.u(1, 0);
  b.u(2, 0);
  b.se(p.pic_init_qp_minus26);
  b.se(0);
  b.se(0);
  b.u(1, 0);  // no deblocking control
  b.u(1, 0);
  b.u(1, 0);
  return b.Finish();
}

// Weighted prediction, CABAC, deblocking control and redundant pictures are off in PpsRbsp, so
// their slice fields are absent here. Turning one on there needs its syntax added here.
std::vector<uint8_t> SliceRbsp(const SliceSpec& s) {
  Bits b;
  b.ue(0);
  // Types 5 to 9 also promise that every slice of the picture has this same type.
  b.ue(s.slice_type + 5);
  b.ue(s.pps_id);
  // Only the low bits are written, so with 4 bits a frame_num of 16 wraps to 0.
  b.u(s.log2_max_frame_num, s.frame_num);
  if (!s.frame_mbs_only) b.u(1, 0);  // field_pic_flag
  if (s.idr) b.ue(0);
  if (s.poc_type == 0) b.u(s.log2_max_poc_lsb, s.poc_lsb);
  // Present because SpsRbsp leaves delta_pic_order_always_zero_flag at 0.
  if (s.poc_type == 1) b.se(0);
  if (s.slice_type == 1) b.u(1, 1);
  if (s.slice_type == 0 || s.slice_type == 1 || s.slice_type == 3) {
    // One flag covers both lists: a B slice that overrides only l1 also sets l0, to one reference.
    const bool override = s.override_l0 > 0 || s.override_l1 > 0;
    b.u(1, override);
    if (override) {
      b.ue(std::max(1, s.override_l0) - 1);
      if (s.slice_type == 1) b.ue(std::max(1, s.override_l1) - 1);
    }
  }
  if (s.slice_type != 2 && s.slice_type != 4) {
    b.u(1, !s.reorder_l0.empty());
    if (!s.reorder_l0.empty()) {
      for (auto& c : s.reorder_l0) {
        b.ue(c.first);
        if (c.first != 3) b.ue(c.second);
      }
      b.ue(3);
    }
    if (s.slice_type == 1) b.u(1, 0);
  }
  if (s.nal_ref_idc != 0) {
    if (s.idr) {
      b.u(1, 0);
      b.u(1, s.long_term_reference);
    } else {
      b.u(1, !s.mmco.empty());
      if (!s.mmco.empty()) {
        for (const MmcoOp& m : s.mmco) {
          b.ue(m.op);
          // Operands follow their operation, a before b: op 3 writes both, ops 1, 2 and 4 write a,
          // op 6 writes b, and op 5 has none. The 0 after the loop ends the list.
          if (m.op == 1 || m.op == 3) b.ue(m.a);
          if (m.op == 2) b.ue(m.a);
          if (m.op == 3 || m.op == 6) b.ue(m.b);
          if (m.op == 4) b.ue(m.a);
        }
        b.ue(0);
      }
    }
  }
  b.se(s.qp_delta);
  if (s.slice_type == 3 || s.slice_type == 4) {
    if (s.slice_type == 3) b.u(1, 0);
    b.se(0);
  }
  // A few bits standing for macroblock data.
  b.u(8, 0xA5);
  return b.Finish();
}

std::vector<uint8_t> SliceNal(const SliceSpec& s) {
  return Nal(s.nal_ref_idc, s.idr ? 5 : 1, SliceRbsp(s));
}

std::vector<uint8_t> Sei99(std::vector<uint32_t> ids) {
  // The size is a single byte counted before emulation prevention, which holds for up to 63 ids
  // (252 bytes).
  std::vector<uint8_t> rbsp = {99, static_cast<uint8_t>(4 * ids.size())};
  for (uint32_t id : ids) {
    // Ids are stored low byte first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) rbsp.push_back(static_cast<uint8_t>(id >> (8 * i)));
  }
  rbsp.push_back(0x80);
  return Nal(0, 6, rbsp);
}

std::string FixturePath(const std::string& name) {
  return std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/h264/" + name;
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), data.size());
}

std::vector<AccessUnit> SplitAccessUnits(const std::vector<uint8_t>& s) {
  std::vector<int> starts;
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1f) == 9) {
      // A zero before the three-byte code belongs to a four-byte start code, so the unit starts
      // there. Bytes ahead of the first delimiter are dropped, and a stream without delimiters
      // gives no units.
      starts.push_back(i > 0 && s[i - 1] == 0 ? static_cast<int>(i) - 1 : static_cast<int>(i));
    }
  }
  std::vector<AccessUnit> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const int end = k + 1 < starts.size() ? starts[k + 1] : static_cast<int>(s.size());
    units.push_back({starts[k], std::vector<uint8_t>(s.begin() + starts[k], s.begin() + end)});
  }
  return units;
}

std::string Run(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  // A shell ended by a signal has no exit status and reports -1, as a failed popen does.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::vector<TraceBlock> TraceHeaders(const std::string& path) {
  const std::string text =
      Run("ffmpeg -hide_banner -nostdin -nostats -i '" + path + "' -c copy -bsf:v trace_headers -f null - 2>&1");
  std::vector<TraceBlock> blocks;
  std::istringstream in(text);
  std::string line;
  bool started = false;
  // Takes the name and the decimal value: "] 8 slice_type 00110 = 5" gives slice_type and 5.
  static const std::regex field(R"(\] \d+\s+(\S+)\s+[01]+ = (-?\d+)\s*$)");
  static const std::regex title(R"(\[trace_headers @ [^\]]+\] ([A-Z][A-Za-z ]+)\s*$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.find("] Packet: ") != std::string::npos) {
      started = true;
      continue;
    }
    // Headers printed before the first packet are skipped, so they can't be counted along with
    // those in the packets.
    if (!started) continue;
    if (std::regex_search(line, m, field)) {
      if (blocks.empty()) continue;
      std::string name = m[1];
      // Array elements share one entry, so name[0] and name[1] become successive values under
      // name.
      const size_t bracket = name.find('[');
      if (bracket != std::string::npos) name = name.substr(0, bracket);
      blocks.back().fields[name].push_back(std::stoll(m[2]));
    } else if (std::regex_search(line, m, title)) {
      // Titles inside a unit (an SEI message's own name) continue it.
      static const std::set<std::string> kinds = {
          "Access Unit Delimiter", "Sequence Parameter Set", "Picture Parameter Set", "Slice Header",
          "Supplemental Enhancement Information", "End of Sequence", "End of Stream", "Filler Data"};
      std::string kind = m[1];
      while (!kind.empty() && kind.back() == ' ') kind.pop_back();
      if (kinds.count(kind)) blocks.push_back({kind, {}});
    }
  }
  return blocks;
}

std::vector<std::string> FrameMd5(const std::string& path, int* status) {
  const std::string text = Run("ffmpeg -hide_banner -nostdin -loglevel error -i '" + path +
                                   "' -vsync passthrough -f framemd5 - 2>/dev/null",
                               status);
  std::vector<std::string> md5;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    // The hash is the last comma-separated column; a line without a comma is kept whole, because
    // npos + 1 wraps to 0.
    md5.push_back(line.substr(comma + 1));
  }
  return md5;
}

TempDir::TempDir() {
  // mkdtemp overwrites the X's in place, so this has to be a writable array.
  char templ[] = "/tmp/kovra_h264_XXXXXX";
  const char* d = mkdtemp(templ);
  dir_ = d ? d : "/tmp";
}

TempDir::~TempDir() {
  // When mkdtemp failed, dir_ is the shared /tmp itself, which must not be removed.
  if (dir_ != "/tmp") Run("rm -rf '" + dir_ + "'");
}

}  // namespace h264test
}  // namespace KovraRTC
