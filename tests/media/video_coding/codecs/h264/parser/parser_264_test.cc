// Hand-built units: byte stream, parameter sets, slices, reference tracking
// and the SEI writers, down to the bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "media/video_coding/codecs/h264/parser/parser_264.h"
#include "tests/media/video_coding/codecs/h264/parser/h264_test_util.h"
#include "tests/support/test_paths.h"

namespace KovraRTC {
namespace {

using h264test::Bits;
using h264test::Concat;
using h264test::Nal;
using h264test::PpsRbsp;
using h264test::PpsSpec;
using h264test::ReadFile;
using h264test::Sei99;
using h264test::SliceNal;
using h264test::SliceSpec;
using h264test::SpsRbsp;
using h264test::SpsSpec;

// Feeds the parser units built field by field, so that the expected answer follows from known
// values. Spec structures become NAL units, Concat joins them into access units, and Idr and P
// supply the usual pictures. Parse gives the return code of reading the headers, while Decodable
// also runs reference tracking. Parameter sets and held pictures stay in a parser from call to
// call, so the order of calls within a test is part of what it checks.
std::vector<uint8_t> SpsNal(const SpsSpec& s) { return Nal(3, 7, SpsRbsp(s)); }
std::vector<uint8_t> PpsNal(const PpsSpec& p) { return Nal(3, 8, PpsRbsp(p)); }

// A complete access unit: SPS, PPS and an IDR slice, enough to start a fresh parser. Changed specs
// are passed for both sets, so that the slice is written to match them.
std::vector<uint8_t> Idr(int frame_num = 0, SpsSpec sps = SpsSpec(), PpsSpec pps = PpsSpec()) {
  SliceSpec s;
  s.slice_type = 2;
  s.idr = true;
  s.frame_num = frame_num;
  // The slice writer must use the field widths of the SPS. With minus4 equal to 4, frame_num takes
  // 8 bits; writing it in another width would shift the fields after it.
  s.log2_max_frame_num = sps.log2_max_frame_num_minus4 + 4;
  s.poc_type = sps.poc_type;
  return Concat({SpsNal(sps), PpsNal(pps), SliceNal(s)});
}

// Just the slice, without parameter sets. The parser must already hold them, and a test whose SPS
// changes the frame_num width or the order count type has to set those in the spec too.
SliceSpec P(int frame_num) {
  SliceSpec s;
  s.slice_type = 0;
  s.frame_num = frame_num;
  return s;
}

// The frame_id given here is what the parser stores with a reference picture, and what type 99
// messages in later units are checked against.
bool Decodable(Parser_264* parser, const std::vector<uint8_t>& au, int frame_id) {
  return parser->IsDecodable(au.data(), static_cast<int>(au.size()), frame_id);
}

int Parse(Parser_264* parser, const std::vector<uint8_t>& au) {
  return parser->ParseHead(au.data(), static_cast<int>(au.size()));
}

TEST(Parser264ByteStream, StartCodesOfThreeAndFourBytes) {
  const std::vector<uint8_t> rbsp = SpsRbsp(SpsSpec());
  std::vector<uint8_t> three = {0, 0, 1, 0x67};
  three.insert(three.end(), rbsp.begin(), rbsp.end());
  std::vector<uint8_t> four = {0, 0, 0, 1, 0x67};
  four.insert(four.end(), rbsp.begin(), rbsp.end());
  // A single zero before the 01 is no start code; at least two are needed.
  std::vector<uint8_t> short_code = {0, 1, 0x67};
  short_code.insert(short_code.end(), rbsp.begin(), rbsp.end());

  NALU_264 nalu;
  nalu.buf.resize(64);
  EXPECT_GT(nalu.get_annex_b_NALU(three.data(), three.size(), 0), 0);
  EXPECT_EQ(nalu.startcodeprefix_len, 3);
  // 0x67 is 0 11 00111 in bits: forbidden bit 0, nal_ref_idc 3, type 7.
  EXPECT_EQ(nalu.nal_unit_type, 7);
  EXPECT_EQ(nalu.nal_reference_idc, 3);
  EXPECT_GT(nalu.get_annex_b_NALU(four.data(), four.size(), 0), 0);
  EXPECT_EQ(nalu.startcodeprefix_len, 4);
  EXPECT_EQ(nalu.get_annex_b_NALU(short_code.data(), short_code.size(), 0), -1);

  Parser_264 parser;
  EXPECT_EQ(Parse(&parser, three), 0);
  EXPECT_EQ(Parse(&parser, four), 0);
  EXPECT_EQ(Parse(&parser, short_code), -2);
  // A length of zero is an empty unit, not a malformed one, so the answer is 0.
  EXPECT_EQ(parser.ParseHead(four.data(), 0), 0);
}

TEST(Parser264ByteStream, EmulationPrevention) {
  // The result is the length after the 03 bytes are taken out, or -1 for a sequence that may not
  // occur: two zeros followed by 00 or 02, or an escape followed by a byte above 03. In the second
  // case two escapes go, 8 bytes become 6, and the final 03 stays because it is payload.
  struct Case {
    std::vector<uint8_t> in;
    int result;
    std::vector<uint8_t> out;
  } cases[] = {
      {{0x06, 0x11, 0x00, 0x00, 0x03, 0x01, 0x22}, 6, {0x06, 0x11, 0x00, 0x00, 0x01, 0x22}},
      {{0x06, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x03}, 6, {0x06, 0x00, 0x00, 0x00, 0x00, 0x03}},
      {{0x06, 0x11, 0x00, 0x00, 0x02, 0x22}, -1, {}},
      {{0x06, 0x11, 0x00, 0x00, 0x03, 0x04}, -1, {}},
      // 00 00 03 closing the unit ends the payload.
      {{0x06, 0x11, 0x00, 0x00, 0x03}, 4, {0x06, 0x11, 0x00, 0x00}},
      {{0x06, 0x00, 0x00, 0x00, 0x11}, -1, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buf = c.in;
    // Works in place, hence the copy into buf. Starting at 1 leaves the header byte out of the
    // scan but counts it in the result.
    const int n = NALU_264::EBSPtoRBSP(buf.data(), buf.size(), 1);
    EXPECT_EQ(n, c.result);
    if (n > 0) {
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), c.out);
    }
  }
}

TEST(Parser264ByteStream, NalListsAndTrailingZeros) {
  std::vector<uint8_t> au = Idr();
  const size_t real = au.size();
  // Zeros after the last unit are padding. The last end must stay at the real size, or the padding
  // would count as part of the slice.
  au.insert(au.end(), {0, 0, 0, 0, 0});
  Parser_264 parser;
  ASSERT_EQ(Parse(&parser, au), 0);
  ASSERT_EQ(parser.nal_types(), (std::vector<int>{7, 8, 5}));
  // One entry more than there are units: the list starts with 0, and entry i + 1 is where unit i
  // ends.
  ASSERT_EQ(parser.nal_ends().size(), 4u);
  EXPECT_EQ(parser.nal_ends()[0], 0);
  EXPECT_EQ(parser.nal_ends().back(), static_cast<int>(real));
  // The offset is that of the header byte, behind the four-byte start code.
  EXPECT_EQ(parser.nal_offsets()[0], 4);
  for (size_t i = 0; i < 3; ++i) {
    // Each unit runs from its header to the next start code.
    EXPECT_EQ(parser.nal_offsets()[i] + parser.nal_sizes()[i], parser.nal_ends()[i + 1]);
    EXPECT_EQ(au[parser.nal_offsets()[i]] & 0x1f, parser.nal_types()[i]);
  }
}

TEST(Parser264ParameterSets, ProfilesBitDepthAndGaps) {
  // -2 means the set is refused as invalid or unsupported, -4 that it is well formed but uses gaps
  // in frame_num. A luma depth offset of 8 passes with profile 244, while 9 is refused with
  // profile 100.
  struct Case {
    int profile;
    int bit_depth_minus8;
    int gaps;
    int result;
  } cases[] = {
      {66, 0, 0, 0},  {77, 0, 0, 0},  {88, 0, 0, 0},   {100, 0, 0, 0},  {110, 2, 0, 0},
      {122, 0, 0, 0}, {244, 8, 0, 0}, {44, 0, 0, 0},   {118, 0, 0, -2}, {83, 0, 0, -2},
      {100, 9, 0, -2}, {66, 0, 1, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    SpsSpec s;
    s.profile = c.profile;
    s.bit_depth_luma_minus8 = c.bit_depth_minus8;
    s.gaps = c.gaps;
    Parser_264 parser;
    EXPECT_EQ(Parse(&parser, SpsNal(s)), c.result);
    // Only a valid set is stored.
    EXPECT_EQ(parser.sps_table(0) != nullptr, c.result == 0);
  }
}

TEST(Parser264ParameterSets, SizesWithCropping) {
  // 68 rows of macroblocks make 1088 lines, and four crop units of two lines leave 1080. With
  // field coding, 8 map units are 8 x 2 x 16 = 256 lines, and one crop unit of four lines leaves
  // 252.
  struct Case {
    int width_mbs, height_units, frame_mbs_only, crop_bottom, width, height;
  } cases[] = {
      {120, 68, 1, 4, 1920, 1080},
      {40, 23, 1, 4, 640, 360},
      {20, 15, 1, 0, 320, 240},
      // Field coding: map units are field macroblock pairs, crop unit 4.
      {20, 8, 0, 1, 320, 252},
  };
  for (const Case& c : cases) {
    SpsSpec s;
    s.width_mbs = c.width_mbs;
    s.height_map_units = c.height_units;
    s.frame_mbs_only = c.frame_mbs_only;
    s.crop_bottom = c.crop_bottom;
    Parser_264 parser;
    ASSERT_EQ(Parse(&parser, SpsNal(s)), 0);
    EXPECT_EQ(parser.sps_table(0)->width, c.width);
    EXPECT_EQ(parser.sps_table(0)->height, c.height);
    // The stand-alone reader agrees (header byte excluded, escapes kept).
    const std::vector<uint8_t> nal = SpsNal(s);
    // Skips five bytes: the four of the start code and the header byte.
    H264SpsParser sps(nal.data() + 5, nal.size() - 5);
    ASSERT_TRUE(sps.Parse());
    EXPECT_EQ(sps.width(), c.width);
    EXPECT_EQ(sps.height(), c.height);
  }
}

TEST(Parser264ParameterSets, CropUnitsPerChromaFormat) {
  // 40 x 23 macroblocks, bottom offset 4: the crop unit follows the chroma
  // format (4:2:0 crops two lines per unit, the others one).
  struct Case {
    // 23 rows make 368 lines. Four crop units take off 8 lines in 4:2:0, giving 360, and 4 lines
    // in the other formats, giving 364.
    int profile, chroma, height;
    bool ours;  // Parser_264 takes the profile too
  } cases[] = {
      {100, 0, 364, true}, {100, 1, 360, true}, {122, 2, 364, true}, {244, 3, 364, true},
      // Only the size reader knows profile 118.
      {118, 1, 360, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chroma);
    SpsSpec s;
    s.profile = c.profile;
    s.chroma_format_idc = c.chroma;
    const std::vector<uint8_t> nal = SpsNal(s);
    H264SpsParser reader(nal.data() + 5, nal.size() - 5);
    ASSERT_TRUE(reader.Parse());
    EXPECT_EQ(reader.width(), 640);
    EXPECT_EQ(reader.height(), c.height);
    Parser_264 parser;
    EXPECT_EQ(Parse(&parser, nal), c.ours ? 0 : -2);
    if (c.ours) {
      EXPECT_EQ(parser.sps_table(0)->height, c.height);
    }
  }
  // A truncated set fails in the size reader too.
  const std::vector<uint8_t> nal = SpsNal(SpsSpec());
  // The full payload has size - 5 bytes, and the cuts run from nothing at all to two bytes short
  // of it.
  for (size_t n = 0; n + 6 < nal.size(); ++n) {
    H264SpsParser reader(nal.data() + 5, n);
    EXPECT_FALSE(reader.Parse()) << n;
  }
}

TEST(Parser264ParameterSets, StoredByIdAndKeptAcrossAccessUnits) {
  Parser_264 parser;
  SpsSpec s;
  // 31 and 255 are the highest ids the standard allows for an SPS and a PPS, so this also tries
  // the last place of both tables.
  s.sps_id = 31;
  s.width_mbs = 20;
  PpsSpec p;
  p.pps_id = 255;
  p.sps_id = 31;
  ASSERT_EQ(Parse(&parser, Concat({SpsNal(s), PpsNal(p)})), 0);
  ASSERT_NE(parser.sps_table(31), nullptr);
  ASSERT_NE(parser.pps_table(255), nullptr);
  SliceSpec slice;
  slice.slice_type = 2;
  slice.idr = true;
  slice.pps_id = 255;
  // A later unit carrying only a slice finds its sets.
  EXPECT_EQ(Parse(&parser, SliceNal(slice)), 0);
  EXPECT_EQ(parser.current_slice()->active_sps->width, 320);
  // A slice naming an absent PPS, or a PPS naming an absent SPS: -2.
  slice.pps_id = 7;
  EXPECT_EQ(Parse(&parser, SliceNal(slice)), -2);
  p.pps_id = 7;
  p.sps_id = 3;
  // A PPS may arrive before its SPS, so on its own it is accepted. The missing SPS matters when a
  // slice uses the pair, and the next line expects -2 for that.
  ASSERT_EQ(Parse(&parser, PpsNal(p)), 0);
  EXPECT_EQ(Parse(&parser, SliceNal(slice)), -2);
}

TEST(Parser264ParameterSets, ScalingListsReadAndRefusedBySizeReader) {
  SpsSpec s;
  s.profile = 100;
  s.scaling_matrix = true;
  Parser_264 parser;
  ASSERT_EQ(Parse(&parser, SpsNal(s)), 0);
  const SPS_264* sps = parser.sps_table(0);
  ASSERT_EQ(sps->seq_scaling_matrix_present_flag, 1);
  // The list sent for index 0 is flat, 16 everywhere, so lists copied from it can be told from the
  // default matrices.
  for (int j = 0; j < 16; ++j) EXPECT_EQ(sps->ScalingList4x4[0][j], 16);
  // Absent lists fall back: 1 and 2 copy list 0, 3 takes the default inter
  // matrix, 6 and 7 the 8x8 defaults (in raster order through the scan).
  for (int j = 0; j < 16; ++j) EXPECT_EQ(sps->ScalingList4x4[2][j], 16);
  // The stored lists are in raster order but the default tables in scan order, so entry j of a
  // table belongs at the raster place that the scan gives for j.
  for (int j = 0; j < 16; ++j) EXPECT_EQ(sps->ScalingList4x4[3][kZigzag4x4_264[j]], kDefault4x4Inter_264[j]);
  for (int j = 0; j < 64; ++j) EXPECT_EQ(sps->ScalingList8x8[1][kZigzag8x8_264[j]], kDefault8x8Inter_264[j]);

  const std::vector<uint8_t> nal = SpsNal(s);
  H264SpsParser reader(nal.data() + 5, nal.size() - 5);
  // The stand-alone reader gives up on an SPS with scaling lists instead of returning a size, so
  // its callers have to handle the failure.
  EXPECT_FALSE(reader.Parse());
}

TEST(Parser264Tables, ScansArePermutationsAndDefaultsSymmetric) {
  // Each scan visits every position once and moves along anti-diagonals.
  auto check_scan = [](const uint8_t* scan, int n, int side) {
    std::vector<int> seen(n, 0);
    for (int i = 0; i < n; ++i) seen[scan[i]]++;
    for (int i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1);
    for (int i = 1; i < n; ++i) {
      // Row plus column numbers the anti-diagonal. The 4x4 scan begins with raster places 0, 1, 4,
      // 8, on diagonals 0, 1, 1, 2: a step stays on its diagonal or goes to the next one.
      const int d0 = scan[i - 1] / side + scan[i - 1] % side;
      const int d1 = scan[i] / side + scan[i] % side;
      EXPECT_TRUE(d1 == d0 || d1 == d0 + 1) << i;
    }
  };
  check_scan(kZigzag4x4_264, 16, 4);
  check_scan(kZigzag8x8_264, 64, 8);
  // The default matrices, laid out in raster order, are symmetric and
  // grow along the scan.
  auto check_default = [](const uint8_t* values, const uint8_t* scan, int n, int side) {
    std::vector<int> raster(n);
    // The tables are in scan order. Symmetry can be checked only after the values are put back at
    // their places in the matrix.
    for (int i = 0; i < n; ++i) raster[scan[i]] = values[i];
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c) EXPECT_EQ(raster[r * side + c], raster[c * side + r]);
    // Growth is not strict: a value may be up to 2 lower than the one before it in the scan.
    for (int i = 1; i < n; ++i) EXPECT_GE(values[i] + 2, values[i - 1]);
  };
  check_default(kDefault4x4Intra_264, kZigzag4x4_264, 16, 4);
  check_default(kDefault4x4Inter_264, kZigzag4x4_264, 16, 4);
  check_default(kDefault8x8Intra_264, kZigzag8x8_264, 64, 8);
  check_default(kDefault8x8Inter_264, kZigzag8x8_264, 64, 8);
  // Table E-1: every ratio is in lowest terms and distinct.
  for (int i = 1; i <= 16; ++i) {
    int a = kSampleAspect_264[i][0], b = kSampleAspect_264[i][1];
    // Euclid's algorithm: when b reaches 0, a is the greatest common divisor. For 12 and 11 the
    // pairs run (11, 1), (1, 0), which ends at 1. Index 0 is left out because it stands for no
    // stated ratio.
    while (b) {
      const int t = a % b;
      a = b;
      b = t;
    }
    EXPECT_EQ(a, 1) << i;
  }
}

TEST(Parser264Malformed, TableOfBrokenUnits) {
  // Starts from a valid SPS and changes what the case is about, so a refusal can be put down to
  // that change.
  auto sps_with = [](auto change) {
    SpsSpec s;
    change(&s);
    return SpsNal(s);
  };
  std::vector<uint8_t> valid_sps = SpsNal(SpsSpec());
  std::vector<uint8_t> huge_ue = {0, 0, 0, 1, 0x67, 66, 0, 30, 0, 0, 0, 0, 0, 0, 0x01, 0xff};
  Bits big_pps;
  big_pps.ue(300);  // pic_parameter_set_id beyond 255
  big_pps.ue(0);
  // Just the start of an SPS, up to the field that must be refused: the profile, two more bytes,
  // then an id above the limit of 31.
  Bits big_sps_id;
  big_sps_id.u(8, 66);
  big_sps_id.u(16, 0);
  big_sps_id.ue(40);
  Bits many_groups;
  many_groups.ue(0);
  many_groups.ue(0);
  many_groups.u(2, 0);
  many_groups.ue(8);  // nine slice groups
  PpsSpec map6;
  map6.num_slice_groups_minus1 = 1;
  map6.slice_group_map_type = 6;
  map6.pic_size_in_map_units_minus1 = 5000;  // more than the SPS's 920 units
  std::vector<uint8_t> truncated_sps = valid_sps;
  // Leaves the start code, the header byte and four bytes of payload, so the set ends in the
  // middle of its fields.
  truncated_sps.resize(9);
  SliceSpec slice;
  slice.slice_type = 2;
  slice.idr = true;
  std::vector<uint8_t> truncated_slice = SliceNal(slice);
  truncated_slice.resize(6);
  SliceSpec reorder = P(1);
  for (int i = 0; i < 20; ++i) reorder.reorder_l0.push_back({0, 0});

  // Most limits are passed by a small step: 17 reference frames where 16 are allowed, and 13 + 4 =
  // 17 bits where 16 are. A bottom crop of 200 units is 400 lines, more than the 368 the picture
  // has.
  struct Case {
    const char* name;
    std::vector<uint8_t> au;
  } cases[] = {
      {"forbidden bit", {0, 0, 0, 1, 0xE7, 66, 0, 30}},
      {"00 00 02 inside", {0, 0, 0, 1, 0x67, 66, 0, 0, 2, 30}},
      {"escape then 04", {0, 0, 0, 1, 0x67, 66, 0, 0, 3, 4}},
      {"no start code", {1, 2, 3, 4}},
      {"ue with 32 leading zeros", huge_ue},
      {"sps id 40", Nal(3, 7, big_sps_id.Finish())},
      {"pps id 300", Concat({valid_sps, Nal(3, 8, big_pps.Finish())})},
      {"nine slice groups", Concat({valid_sps, Nal(3, 8, many_groups.Finish())})},
      {"group map larger than the picture", Concat({valid_sps, PpsNal(map6)})},
      {"17 reference frames", sps_with([](SpsSpec* s) { s->num_ref_frames = 17; })},
      {"log2 frame num 17", sps_with([](SpsSpec* s) { s->log2_max_frame_num_minus4 = 13; })},
      {"log2 poc lsb 17", sps_with([](SpsSpec* s) { s->poc_type = 0; s->log2_max_poc_lsb_minus4 = 13; })},
      {"poc cycle 256", sps_with([](SpsSpec* s) { s->poc_type = 1; s->poc_cycle = 256; })},
      {"crop beyond the picture", sps_with([](SpsSpec* s) { s->crop_bottom = 200; })},
      {"truncated sps", truncated_sps},
      {"truncated slice", Concat({valid_sps, PpsNal(PpsSpec()), truncated_slice})},
      {"twenty reorder commands", Concat({valid_sps, PpsNal(PpsSpec()), SliceNal(reorder)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh parser per case, so that a set stored by one case cannot help or spoil the next.
    // Decodable repeats the unit to show that a malformed one is also reported as not decodable.
    Parser_264 parser;
    EXPECT_EQ(Parse(&parser, c.au), -2);
    EXPECT_FALSE(Decodable(&parser, c.au, 1));
  }
}

// --- Reference tracking ---------------------------------------------------

TEST(Parser264Tracking, LossOfAReferenceUntilTheNextIdr) {
  Parser_264 parser;
  // Brings its own parameter sets, so the refusal comes from the missing reference and not from
  // missing sets.
  const std::vector<uint8_t> p_first = Concat({SpsNal(SpsSpec()), PpsNal(PpsSpec()), SliceNal(P(0))});
  // Before any I picture nothing is held.
  EXPECT_FALSE(Decodable(&parser, p_first, 0));
  // The steps share one parser and build on each other. Frame 4 fails because its reference, frame
  // 3, was itself refused; the IDR then clears the state. The repeated frame 1 is refused without
  // harm to the store, so frame 2 still finds the first frame 1.
  struct Step {
    std::vector<uint8_t> au;
    bool decodable;
  } steps[] = {
      {Idr(), true},          {SliceNal(P(1)), true},
      {SliceNal(P(3)), false},  // 2 lost: its placeholder is the reference
      {SliceNal(P(4)), false}, {Idr(), true},
      {SliceNal(P(1)), true},  {SliceNal(P(1)), false},  // repeated frame_num
      {SliceNal(P(2)), true},
  };
  int id = 10;
  for (const Step& s : steps) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Decodable(&parser, s.au, id), s.decodable);
    if (s.decodable) {
      // 26 is the base value with an offset of 0 from both the PPS and the slice. After a refusal
      // there is no valid value, and -1 says so.
      EXPECT_EQ(parser.GetQp(), 26);
    } else {
      EXPECT_EQ(parser.GetQp(), -1);
    }
    ++id;
  }
  EXPECT_LE(parser.pool_size(), 32u);
}

// Parameter sets replaced after the slice that used them (in the same unit,
// or in a unit of parameter sets alone): the slice keeps the sets it was read
// with, and the next unit's slice gets the new ones. Found by fuzzing: the
// old sets were freed under the slice.
TEST(Parser264Tracking, ParameterSetsReplacedAfterTheirSlice) {
  SpsSpec narrow;
  SpsSpec wide;
  wide.width_mbs = 80;
  // Makes frame_num 6 bits wide instead of 4, so the next slice can be read correctly only with
  // the new SPS.
  wide.log2_max_frame_num_minus4 = 2;
  PpsSpec qp30;
  qp30.pic_init_qp_minus26 = 4;
  struct Case {
    const char* name;
    bool new_sps, new_pps;
    bool separate_unit;  // the sets come as a unit of their own
  } cases[] = {
      {"sps in the same unit", true, false, false},
      {"pps in the same unit", false, true, false},
      {"both in the same unit", true, true, false},
      {"both in a unit of their own", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> after;
    if (c.new_sps) after = SpsNal(wide);
    if (c.new_pps) after = Concat({after, PpsNal(qp30)});
    Parser_264 parser;
    std::vector<uint8_t> unit = Idr(0, narrow);
    // The new sets go behind the slice in the same unit, so they are read when the slice already
    // refers to the old ones under the same ids.
    if (!c.separate_unit) unit = Concat({unit, after});
    ASSERT_TRUE(Decodable(&parser, unit, 1));
    if (c.separate_unit) {
      // A unit without a slice has no picture to decode, hence false, but its sets are stored, as
      // the next slice shows.
      EXPECT_FALSE(Decodable(&parser, after, 2));
    }
    ASSERT_NE(parser.current_slice(), nullptr);
    // The slice still reads the sets it was parsed with.
    EXPECT_EQ(parser.current_slice()->active_sps->pic_width_in_mbs_minus1, 39);
    // 2 to the power of 4, from the narrow SPS. The wide one would give 64.
    EXPECT_EQ(parser.current_slice()->active_sps->max_frame_num, 16);
    EXPECT_EQ(parser.current_slice()->active_pps->pic_init_qp_minus26, 0);
    EXPECT_EQ(parser.GetQp(), 26);
    // The new sets serve the next slice.
    SliceSpec next = P(1);
    // The next slice has to be written with the width of the SPS now in force, or its fields would
    // be misread.
    if (c.new_sps) next.log2_max_frame_num = 6;
    // The return code is not checked here; what matters is which sets the new slice points to.
    Parse(&parser, SliceNal(next));
    ASSERT_NE(parser.current_slice(), nullptr);
    EXPECT_EQ(parser.current_slice()->active_sps->pic_width_in_mbs_minus1, c.new_sps ? 79 : 39);
    EXPECT_EQ(parser.current_slice()->active_pps->pic_init_qp_minus26, c.new_pps ? 4 : 0);
  }
}

// The fuzzer's minimised input (its two-byte length prefix, then one unit:
// SPS, PPS, IDR slice and a second PPS of the same id).
TEST(Parser264Tracking, FuzzFindingPpsAfterItsSlice) {
  const std::vector<uint8_t> input =
      ReadFile(std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/fuzz/h264_parser/pps_after_slice.bin");
  ASSERT_GT(input.size(), 2u);
  // The first two bytes are the length prefix, not part of the stream.
  const std::vector<uint8_t> unit(input.begin() + 2, input.end());
  Parser_264 parser;
  EXPECT_TRUE(Decodable(&parser, unit, 1));
  ASSERT_NE(parser.current_slice(), nullptr);
  ASSERT_NE(parser.current_slice()->active_pps, nullptr);
  // Reads the PPS through the slice's own pointer, the access that goes wrong if the second PPS
  // replaced the first underneath it. A memory checker reports it even when the numbers happen to
  // agree.
  EXPECT_EQ(parser.GetQp(), 26 + parser.current_slice()->active_pps->pic_init_qp_minus26 +
                                parser.current_slice()->slice_qp_delta);
}

TEST(Parser264Tracking, UntrackedFeaturesAnswerTrue) {
  Parser_264 parser;
  ASSERT_TRUE(Decodable(&parser, Idr(), 1));
  SliceSpec two = P(1);
  // Two active references in one list and an SP slice are both beyond the tracking. The parser
  // then answers -4 from Parse and true from Decodable, so such streams are let through rather
  // than refused.
  two.override_l0 = 2;
  SliceSpec sp = P(1);
  sp.slice_type = 3;
  const std::vector<uint8_t> cases[] = {SliceNal(two), SliceNal(sp)};
  for (const auto& au : cases) {
    EXPECT_EQ(Parse(&parser, au), -4);
    EXPECT_TRUE(Decodable(&parser, au, 2));
    // The store is untouched.
    ASSERT_EQ(parser.dpb_count(), 1);
    // The picture held is still the IDR with id 1, although these units were passed in with id 2.
    EXPECT_EQ(parser.dpb_picture(0)->frame_id, 1);
  }
  SpsSpec field;
  field.frame_mbs_only = 0;
  field.crop_bottom = 0;
  SliceSpec fs = P(1);
  // The slice writer has to know about field coding too, since the header then carries a field
  // flag after frame_num.
  fs.frame_mbs_only = false;
  EXPECT_TRUE(Decodable(&parser, Concat({SpsNal(field), PpsNal(PpsSpec()), SliceNal(fs)}), 3));
  SpsSpec poc1;
  poc1.poc_type = 1;
  SliceSpec p1 = P(1);
  p1.poc_type = 1;
  EXPECT_TRUE(Decodable(&parser, Concat({SpsNal(poc1), PpsNal(PpsSpec()), SliceNal(p1)}), 4));
}

TEST(Parser264Tracking, SeiExpectationMismatchLeavesStoreAsItWas) {
  Parser_264 parser;
  ASSERT_TRUE(Decodable(&parser, Idr(), 40));
  ASSERT_TRUE(Decodable(&parser, Concat({Sei99({40}), SliceNal(P(1))}), 41));
  // This stream holds one reference, so the P picture with id 41 has taken the place of the IDR
  // with id 40.
  EXPECT_EQ(parser.dpb_picture(0)->frame_id, 41);
  // The next P names frame 40, but the store holds 41 as its reference.
  EXPECT_FALSE(Decodable(&parser, Concat({Sei99({40}), SliceNal(P(2))}), 42));
  ASSERT_EQ(parser.dpb_count(), 1);
  EXPECT_EQ(parser.dpb_picture(0)->frame_id, 41);
  // The same frame_num passes once the message names the right frame. It could not if the refused
  // attempt had been stored.
  EXPECT_TRUE(Decodable(&parser, Concat({Sei99({41}), SliceNal(P(2))}), 42));
}

TEST(Parser264Tracking, NonReferenceBTestedAgainstBothListsNeverStored) {
  SpsSpec sps;
  sps.poc_type = 0;
  sps.num_ref_frames = 2;
  // B slices are not part of profile 66, so this test uses 77.
  sps.profile = 77;
  auto slice = [](int type, int frame_num, int lsb, int ref_idc) {
    SliceSpec s;
    s.slice_type = type;
    s.frame_num = frame_num;
    s.poc_type = 0;
    s.poc_lsb = lsb;
    s.nal_ref_idc = ref_idc;
    return SliceNal(s);
  };
  SliceSpec idr;
  idr.slice_type = 2;
  idr.idr = true;
  idr.poc_type = 0;
  Parser_264 parser;
  ASSERT_TRUE(Decodable(&parser, Concat({SpsNal(sps), PpsNal(PpsSpec()), SliceNal(idr)}), 0));
  // The P is decoded before the B but shown after it: ids 0, 2, 1 in decoding order, order counts
  // 0, 8, 4.
  ASSERT_TRUE(Decodable(&parser, slice(0, 1, 8, 2), 2));  // P, order count 8
  ASSERT_EQ(parser.dpb_count(), 2);
  // B at order count 4 between them: list 0 starts with the IDR, list 1
  // with the P.
  ASSERT_TRUE(Decodable(&parser, Concat({Sei99({0, 2}), slice(1, 2, 4, 0)}), 1));
  EXPECT_EQ(parser.last_poc(), 4);
  EXPECT_EQ(parser.dpb_count(), 2);
  // A mismatch in list 1 fails it.
  EXPECT_FALSE(Decodable(&parser, Concat({Sei99({0, 0}), slice(1, 2, 4, 0)}), 1));
  EXPECT_EQ(parser.dpb_count(), 2);
}

TEST(Parser264Tracking, MemoryManagementOperations) {
  SpsSpec sps;
  sps.num_ref_frames = 4;
  Parser_264 parser;
  ASSERT_TRUE(Decodable(&parser, Idr(0, sps), 0));
  ASSERT_TRUE(Decodable(&parser, SliceNal(P(1)), 1));
  ASSERT_TRUE(Decodable(&parser, SliceNal(P(2)), 2));
  EXPECT_EQ(parser.dpb_count(), 3);
  // MMCO 1 drops frame 0 (pic_num 3 - 3), MMCO 6 makes frame 3 long-term 0.
  SliceSpec p3 = P(3);
  // An entry is the operation and its operands. For {1, 2, 0} the picture number is 3 - (2 + 1) =
  // 0. The current picture then goes in as long-term, which leaves frames 3, 1 and 2 in the store,
  // long-term first.
  p3.mmco = {{1, 2, 0}, {6, 0, 0}};
  ASSERT_TRUE(Decodable(&parser, SliceNal(p3), 3));
  ASSERT_EQ(parser.dpb_count(), 3);
  EXPECT_TRUE(parser.dpb_picture(0)->is_long_term);
  EXPECT_EQ(parser.dpb_picture(0)->frame_id, 3);
  EXPECT_EQ(parser.dpb_picture(1)->frame_id, 1);
  // MMCO 3: frame 2 becomes long-term 1; MMCO 2 then releases long-term 0.
  SliceSpec p4 = P(4);
  // {3, 1, 1} picks 4 - (1 + 1) = 2 and gives it long-term index 1, and {2, 0, 0} releases index
  // 0, which was frame 3. Frames 2, 1 and 4 remain.
  p4.mmco = {{3, 1, 1}, {2, 0, 0}};
  ASSERT_TRUE(Decodable(&parser, SliceNal(p4), 4));
  ASSERT_EQ(parser.dpb_count(), 3);
  EXPECT_EQ(parser.dpb_picture(0)->long_term_frame_idx, 1);
  EXPECT_EQ(parser.dpb_picture(0)->frame_id, 2);
  // A P referring to long-term 1 by reordering.
  SliceSpec p5 = P(5);
  p5.reorder_l0 = {{2, 1}};
  // Without the reordering the first reference would be frame 4, the latest one. The message
  // naming frame 2 therefore passes only if the command was applied.
  ASSERT_TRUE(Decodable(&parser, Concat({Sei99({2}), SliceNal(p5)}), 5));
  // MMCO 4 with no long-term index allowed, then MMCO 5 empties all.
  SliceSpec p6 = P(6);
  // An allowed maximum of none releases the long-term pictures, here frame 2. The following
  // picture again refers to short-term ones.
  p6.mmco = {{4, 0, 0}};
  ASSERT_TRUE(Decodable(&parser, Concat({Sei99({5}), SliceNal(p6)}), 6));
  for (int i = 0; i < parser.dpb_count(); ++i) EXPECT_FALSE(parser.dpb_picture(i)->is_long_term);
  SliceSpec p7 = P(7);
  p7.mmco = {{5, 0, 0}};
  ASSERT_TRUE(Decodable(&parser, Concat({Sei99({6}), SliceNal(p7)}), 7));
  // Operation 5 clears the store as an IDR does, and the parser reports it in the same way. A
  // caller that counts periods with last_is_idr starts a new one here as well.
  EXPECT_TRUE(parser.last_is_idr());
  EXPECT_EQ(parser.dpb_count(), 1);
  // After operation 5 the picture is frame 0; the next is frame 1.
  EXPECT_TRUE(Decodable(&parser, Concat({Sei99({7}), SliceNal(P(1))}), 8));
}

TEST(Parser264Tracking, OutputsOfADecodablePicture) {
  SpsSpec sps;
  sps.vui = true;
  sps.max_num_reorder_frames = 2;
  PpsSpec pps;
  pps.pic_init_qp_minus26 = 4;
  Parser_264 parser;
  ASSERT_TRUE(Decodable(&parser, Idr(0, sps, pps), 0));
  // Comes from the VUI's reorder limit, which a caller needs to know how long to hold pictures
  // back.
  EXPECT_EQ(parser.last_num_reorder_frames(), 2);
  EXPECT_TRUE(parser.last_is_idr());
  EXPECT_EQ(parser.last_poc(), 0);
  EXPECT_EQ(parser.GetQp(), 30);
  SliceSpec p = P(1);
  p.qp_delta = -3;
  ASSERT_TRUE(Decodable(&parser, SliceNal(p), 1));
  // 26 plus 4 from the PPS minus 3 from the slice. The PPS was sent with the IDR and still
  // applies.
  EXPECT_EQ(parser.GetQp(), 27);
  EXPECT_FALSE(parser.last_is_idr());
  // The order count advances by two per frame in this stream, so frame_num 1 gives 2.
  EXPECT_EQ(parser.last_poc(), 2);
  SliceSpec si = P(2);
  si.slice_type = 4;
  EXPECT_TRUE(Decodable(&parser, SliceNal(si), 2));  // SI: untracked
}

TEST(Parser264Tracking, SizeChangeNeedsAnIPicture) {
  Parser_264 parser;
  ASSERT_TRUE(Decodable(&parser, Idr(), 0));
  SpsSpec bigger;
  bigger.width_mbs = 80;
  bigger.height_map_units = 45;
  bigger.crop_bottom = 0;
  // The frame held has the old size and cannot serve as reference for a larger picture, although
  // frame_num 1 is the one that was due.
  EXPECT_FALSE(Decodable(&parser, Concat({SpsNal(bigger), PpsNal(PpsSpec()), SliceNal(P(1))}), 1));
  EXPECT_TRUE(Decodable(&parser, Idr(0, bigger), 2));
  EXPECT_TRUE(Decodable(&parser, SliceNal(P(1)), 3));
}

TEST(Parser264Tracking, LongSliceHeaderIsReadInFull) {
  // Forty operations of about 33 bits each run far past the part of a slice
  // that is unescaped up front.
  SliceSpec p = P(1);
  for (int i = 0; i < 40; ++i) p.mmco.push_back({1, 100000 + i, 0});
  p.qp_delta = -3;
  Parser_264 parser;
  ASSERT_TRUE(Decodable(&parser, Idr(), 0));
  // Reading succeeds even though the store has no pictures with such numbers. Parse takes the
  // header as written and does not look the operands up.
  ASSERT_EQ(Parse(&parser, SliceNal(p)), 0);
  ASSERT_EQ(parser.current_slice()->dec_ref_pic_marking_buffer.size(), 40u);
  EXPECT_EQ(parser.current_slice()->dec_ref_pic_marking_buffer[39].difference_of_pic_nums_minus1, 100039);
  // The QP offset follows the operations in the header, so its value shows that the reader was
  // still in the right place after all forty.
  EXPECT_EQ(parser.current_slice()->slice_qp_delta, -3);
  // Cut before its end, the same header is malformed.
  std::vector<uint8_t> cut = SliceNal(p);
  // An operation takes 3 bits for its code and 33 for its operand. Forty of them fill 1440 bits,
  // or 180 bytes, so a cut at 150 bytes falls among them.
  cut.resize(150);
  EXPECT_EQ(Parse(&parser, cut), -2);
}

TEST(Parser264Tracking, OrderCountsOutOfRangeAreRefused) {
  // I pictures whose frame_num keeps wrapping push the order count up by
  // 65536 each time; far beyond any real stream it stops being tracked
  // instead of overflowing.
  SpsSpec sps;
  sps.log2_max_frame_num_minus4 = 12;
  Parser_264 parser;
  ASSERT_TRUE(Decodable(&parser, Idr(0, sps), 0));
  bool refused = false;
  for (int i = 1; i < 20000 && !refused; ++i) {
    SliceSpec s;
    s.slice_type = 2;
    s.log2_max_frame_num = 16;
    // Alternates between 60000 and 1, so that frame_num drops on every second picture and counts
    // as a wrap of its 16 bits. The pictures are intra coded, so a missing reference cannot be the
    // cause of the refusal.
    s.frame_num = (i % 2) ? 60000 : 1;
    refused = !Decodable(&parser, SliceNal(s), i);
  }
  EXPECT_TRUE(refused);
  // An IDR restarts the order count, which makes the same parser usable again.
  EXPECT_TRUE(Decodable(&parser, Idr(0, sps), 1));
}

TEST(Parser264Tracking, UnitWithoutSliceIsNotDecodableAndChangesNothing) {
  Parser_264 parser;
  ASSERT_TRUE(Decodable(&parser, Idr(), 0));
  EXPECT_FALSE(Decodable(&parser, Concat({SpsNal(SpsSpec()), PpsNal(PpsSpec())}), 1));
  EXPECT_EQ(parser.dpb_count(), 1);
  // Frame 1 still finds the IDR as its reference: the unit with nothing but parameter sets neither
  // used up a frame number nor touched the store.
  EXPECT_TRUE(Decodable(&parser, SliceNal(P(1)), 2));
}

TEST(Parser264Tracking, LongGapsKeepThePoolBounded) {
  SpsSpec sps;
  sps.num_ref_frames = 16;
  sps.log2_max_frame_num_minus4 = 4;
  Parser_264 parser;
  ASSERT_TRUE(Decodable(&parser, Idr(0, sps), 0));
  for (int i = 0; i < 200; ++i) {
    // Steps of 3 leave two frame numbers missing before each picture, and the remainder by 256
    // makes them wrap. The placeholders for the missing frames are what could make the store grow.
    SliceSpec p = P((3 * i + 5) % 256);
    p.log2_max_frame_num = 8;
    Decodable(&parser, SliceNal(p), i + 1);
    // 16 is the SPS's own limit on reference frames; placeholders count towards it.
    EXPECT_LE(parser.dpb_count(), 16);
  }
  EXPECT_LE(parser.pool_size(), 32u);
}

// --- SEI --------------------------------------------------------------------

TEST(Parser264Sei, WriterBytes) {
  std::vector<uint8_t> raw;
  // Type 300 is one 0xFF and 45 (0x2D). A size of exactly 255 still needs a last byte, so it
  // becomes 0xFF 0x00.
  Parser_264::AppendSEIRawInfo(&raw, std::vector<uint8_t>(255, 7), 300);
  EXPECT_EQ(raw[0], 0xFF);
  EXPECT_EQ(raw[1], 0x2D);
  EXPECT_EQ(raw[2], 0xFF);
  EXPECT_EQ(raw[3], 0x00);
  EXPECT_EQ(raw.size(), 4u + 255u);

  std::vector<uint8_t> nal;
  Parser_264::GenerateSEIInfo(&nal, {0x64, 0x03, 0x00, 0x00, 0x01});
  EXPECT_EQ(nal, (std::vector<uint8_t>{0x64, 0x03, 0x00, 0x00, 0x03, 0x01, 0x80}));
}

TEST(Parser264Sei, AddSeiInfoWritesReferenceIdsAndMmString) {
  Parser_264 enc;
  std::vector<uint8_t> out(4096);
  const std::vector<uint8_t> idr = Idr();
  ASSERT_EQ(Parse(&enc, idr), 0);
  const uint8_t mm[5] = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_TRUE(enc.SetMmString(mm, 5));
  // The id given here is remembered with the picture, and the message for the next P picture is
  // built from it.
  int n = enc.AddSeiInfo(out.data(), out.size(), idr.data(), idr.size(), 258);
  // SPS and PPS, then the SEI unit with type 100 of 5 bytes, then the slice.
  const size_t sets = SpsNal(SpsSpec()).size() + PpsNal(PpsSpec()).size();
  const std::vector<uint8_t> sei100 = {0, 0, 0, 1, 6, 100, 5, 'h', 'e', 'l', 'l', 'o', 0x80};
  ASSERT_EQ(n, static_cast<int>(idr.size() + sei100.size()));
  EXPECT_TRUE(std::equal(sei100.begin(), sei100.end(), out.begin() + sets));
  EXPECT_EQ(enc.nal_types(), (std::vector<int>{7, 8, 6, 5}));
  // The unit lists now describe the output buffer: the SEI header lies after both sets and its own
  // four-byte start code.
  EXPECT_EQ(enc.nal_offsets()[2], static_cast<int>(sets) + 4);

  const std::vector<uint8_t> p = SliceNal(P(1));
  ASSERT_EQ(Parse(&enc, p), 0);
  n = enc.AddSeiInfo(out.data(), out.size(), p.data(), p.size(), 259);
  // The four payload bytes are the id of the reference, 258 or 0x0102, lowest byte first. The
  // picture's own id, 259, is not in the message.
  const std::vector<uint8_t> sei99 = {0, 0, 0, 1, 0x06, 0x63, 0x04, 0x02, 0x01, 0x00, 0x00, 0x80};
  ASSERT_EQ(n, static_cast<int>(p.size() + sei99.size()));
  EXPECT_TRUE(std::equal(sei99.begin(), sei99.end(), out.begin()));

  // The next I frame without mm string and without SEI gains nothing.
  ASSERT_EQ(Parse(&enc, idr), 0);
  n = enc.AddSeiInfo(out.data(), out.size(), idr.data(), idr.size(), 260);
  ASSERT_EQ(n, static_cast<int>(idr.size()));
  EXPECT_TRUE(std::equal(idr.begin(), idr.end(), out.begin()));

  // A destination too small for the SEI gets the unit unchanged; too small
  // for the unit, nothing.
  ASSERT_EQ(Parse(&enc, p), 0);
  // The SEI unit needs 12 bytes and only 3 are spare. The picture matters more than the message,
  // so the unit is copied as it is.
  n = enc.AddSeiInfo(out.data(), p.size() + 3, p.data(), p.size(), 261);
  EXPECT_EQ(n, static_cast<int>(p.size()));
  ASSERT_EQ(Parse(&enc, p), 0);
  EXPECT_EQ(enc.AddSeiInfo(out.data(), p.size() - 1, p.data(), p.size(), 262), -1);
}

TEST(Parser264Sei, ReadingPassesOtherTypesAndStopsAtTheEnd) {
  // Types 5 and 300, a recovery point (6, dropped), then a message claiming
  // more bytes than the unit holds.
  const std::vector<uint8_t> rbsp = {5, 2, 0xAA, 0xBB, 6, 1, 0x80, 0xFF, 0x2D, 1, 0x11, 100, 9, 1, 2};
  Parser_264 parser;
  // The last message claims 9 bytes where 2 are left. It is dropped together with what follows,
  // but the unit still counts as readable.
  ASSERT_EQ(Parse(&parser, Nal(0, 6, rbsp)), 0);
  std::vector<int> types;
  for (auto& m : parser.sei_messages()) types.push_back(m.first);
  EXPECT_EQ(types, (std::vector<int>{5, 300}));
  EXPECT_TRUE(parser.mm_string().empty());

  std::vector<uint8_t> out(256);
  const std::vector<uint8_t> idr = Idr();
  // Contains a start code pattern, so the message must be escaped when written and unescaped when
  // read back for the four bytes to agree.
  const uint8_t payload[] = {0, 0, 1, 9};
  const int n = parser.ReplaceVideoSEI(out.data(), out.size(), idr.data(), idr.size(), payload, 4, 300);
  ASSERT_GT(n, 0);
  out.resize(n);
  uint8_t back[8];
  Parser_264 reader;
  EXPECT_EQ(reader.GetVideoSEI(back, sizeof(back), out.data(), n, 300), 4);
  EXPECT_EQ(0, memcmp(back, payload, 4));
  // A buffer that is too small gives -1, a type that is not there gives 0, so a caller can tell
  // the two apart.
  EXPECT_EQ(reader.GetVideoSEI(back, 3, out.data(), n, 300), -1);
  // The writing parser had itself read a type 5 message earlier. It was not carried over into this
  // output.
  EXPECT_EQ(reader.GetVideoSEI(back, 8, out.data(), n, 5), 0);
  EXPECT_EQ(parser.ReplaceVideoSEI(out.data(), 10, idr.data(), idr.size(), payload, 4, 300), -1);
}

TEST(Parser264Sei, CopyNaluHonoursCapacity) {
  const std::vector<uint8_t> au = Idr();
  Parser_264 parser;
  ASSERT_EQ(Parse(&parser, au), 0);
  std::vector<uint8_t> dst(au.size());
  int dst_length = 0;
  int src_offset = 0;
  // Each call appends one unit with its start code and moves both positions on, so the three
  // copies in a row rebuild the access unit.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(parser.CopyNALU(dst.data(), &dst_length, au.data(), &src_offset, i, dst.size()), 0);
  EXPECT_EQ(dst, au);
  EXPECT_EQ(src_offset, static_cast<int>(au.size()));
  dst_length = 0;
  // A refused copy leaves dst_length alone, so what was already written stays valid. Index 3 on
  // the last line is past the three units and is refused too.
  EXPECT_EQ(parser.CopyNALU(dst.data(), &dst_length, au.data(), &src_offset, 2, 3), -1);
  EXPECT_EQ(dst_length, 0);
  EXPECT_EQ(parser.CopyNALU(dst.data(), &dst_length, au.data(), &src_offset, 3, 0), -1);
}

TEST(Parser264Sei, MmStringTakeAndClearAndLimit) {
  Parser_264 parser;
  const uint8_t mm[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(parser.SetMmString(mm, 5));
  uint8_t out[8];
  // Reading hands out as much as fits and clears the whole string. The two bytes that did not fit
  // are gone, as the next read of 0 shows.
  EXPECT_EQ(parser.GetMmString(out, 3), 3);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(parser.GetMmString(out, 8), 0);
  std::vector<uint8_t> big(1025, 1);
  EXPECT_FALSE(parser.SetMmString(big.data(), big.size()));
  EXPECT_TRUE(parser.SetMmString(big.data(), 1024));
  EXPECT_FALSE(parser.SetMmString(nullptr, 3));
  // The refused null pointer did not replace the 1024 bytes set before it, so this read fills its
  // 8 bytes from them.
  EXPECT_EQ(parser.GetMmString(out, 8), 8);
}

// --- Helpers ----------------------------------------------------------------

TEST(Parser264Helpers, ChangePeluSei) {
  const std::string one = R"({"id":3,"x":0.5,"y":0.25,"w":0.125,"h":1})";
  std::vector<char> dst(256);
  // Returns the number of regions rewritten. The four coordinates come out with four decimals and
  // a comma after each, also after the last, so the result has a comma before the closing brace.
  EXPECT_EQ(change_pelu_sei(one.data(), one.size(), dst.data(), dst.size()), 1);
  EXPECT_STREQ(dst.data(), R"({"id":3,"x":0.5000,"y":0.2500,"w":0.1250,"h":1.0000,})");

  const std::string two = R"([{"x":1,"y":2,"w":3,"h":4},{"x":5,"y":6,"w":7,"h":8}] tail)";
  EXPECT_EQ(change_pelu_sei(two.data(), two.size(), dst.data(), dst.size()), 2);
  EXPECT_STREQ(dst.data(),
               R"([{"x":1.0000,"y":2.0000,"w":3.0000,"h":4.0000,},{"x":5.0000,"y":6.0000,"w":7.0000,"h":8.0000,}] tail)");

  // A region counts only with all four coordinates and its closing brace. 1e30 written out with
  // decimals is far longer than the space for one number, so that region is not counted.
  struct Case {
    std::string text;
    int result;
  } cases[] = {
      {"no regions here", 0},
      {R"({"x":1,"y":2,"w":3})", 0},
      {R"({"x":1,"y":2,"w":3,"h":4)", 0},
      {R"({"x":1e30,"y":2,"w":3,"h":4})", 0},  // more than 19 characters
  };
  for (const Case& c : cases) EXPECT_EQ(change_pelu_sei(c.text.data(), c.text.size(), dst.data(), dst.size()), c.result);
  // Never past the capacity.
  std::vector<char> small(20, 'Z');
  // The buffer has 20 bytes but the call is told 10. The untouched byte at index 10 shows that the
  // stated limit was kept.
  EXPECT_EQ(change_pelu_sei(one.data(), one.size(), small.data(), 10), -1);
  EXPECT_EQ(small[10], 'Z');
}

TEST(Parser264Helpers, ParameterSetCopyLimit) {
  std::vector<uint8_t> sets(256, 0x42);
  EXPECT_EQ(Set264SPSPPS(sets.data(), 256), 0);
  std::vector<uint8_t> out(256);
  EXPECT_EQ(Get264SPSPPS(out.data(), out.size()), 256);
  EXPECT_EQ(out, sets);
  sets.push_back(1);
  EXPECT_EQ(Set264SPSPPS(sets.data(), 257), -1);
  // The set of 257 bytes was refused before anything was overwritten, so the earlier 256 bytes are
  // still returned.
  EXPECT_EQ(Get264SPSPPS(out.data(), out.size()), 256);
}

}  // namespace
}  // namespace KovraRTC
