// Counts the symbols our SILK encoder writes, per entropy table, on the
// given speech: the input of the table generator's CDF training
// (train_silk_cdfs.py). Payloads are read back with the decoder's parameter
// reader; the pulse symbols are recomputed from the decoded pulses as the
// pulse coder forms them.
//   silk_symbol_counts <out.json> <rate> <bit rate> <raw file>...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "media/codecs/silk/silk_code_params.h"
#include "media/codecs/silk/silk_encoder.h"
#include "media/codecs/silk/silk_tables.h"
#include "tools/codec_tables/silk/training_speech.h"

namespace {

// Histograms by table name, summed over all input files. Only tables that were touched exist here,
// so the output lists no untouched ones.
std::map<std::string, std::vector<long>> g_counts;

// Adds one occurrence of a symbol. The histogram grows to `size` even if the symbol is out of
// range and is dropped, so that every symbol of the table has a slot, used or not.
void Count(const std::string& table, int symbol, int size) {
  std::vector<long>& v = g_counts[table];
  if (v.size() < static_cast<size_t>(size)) v.resize(static_cast<size_t>(size), 0);
  if (symbol >= 0 && symbol < size) v[static_cast<size_t>(symbol)]++;
}

// Tells whether 16 magnitudes can be coded without shifting: pairs up to 6, fours up to 8, eights
// up to 12, the whole block up to 18. The last limit keeps a block sum clear of 19, the escape
// symbol in CountPulses.
bool Fits(const int* a) {
  for (int i = 0; i < 16; i += 2)
    if (a[i] + a[i + 1] > 6) return false;
  for (int i = 0; i < 16; i += 4)
    if (a[i] + a[i + 1] + a[i + 2] + a[i + 3] > 8) return false;
  int l = 0, r = 0;
  for (int i = 0; i < 8; i++) {
    l += a[i];
    r += a[8 + i];
  }
  return l <= 12 && r <= 12 && l + r <= 18;
}

// Splits 2 << level magnitudes in halves, counts the left sum in the table picked by level and
// total, then recurses down to pairs. A level 3 block with sums 3 and 2 counts symbol 3 of 6 in
// "shell3_5". An empty part is known from its zero total, so it counts nothing.
void ShellCount(const int* v, int level) {
  const int half = 1 << level;
  int l = 0, r = 0;
  for (int i = 0; i < half; i++) {
    l += v[i];
    r += v[half + i];
  }
  if (l + r == 0) return;
  Count("shell" + std::to_string(level) + "_" + std::to_string(l + r), l, l + r + 1);
  if (level > 0) {
    ShellCount(v, level - 1);
    ShellCount(v + half, level - 1);
  }
}

void CountPulses(const int32_t* q, int len, int sigtype, int level) {
  Count("rate_levels_" + std::to_string(sigtype), level, 9);
  for (int b = 0; b < len / 16; b++) {
    int a[16];
    for (int i = 0; i < 16; i++) a[i] = std::abs(q[16 * b + i]);
    int shifts = 0;
    // Halves all magnitudes together until they fit. A lone 13 becomes 6 after one shift, and its
    // dropped bit is counted under "lsb" below.
    while (!Fits(a)) {
      for (int i = 0; i < 16; i++) a[i] >>= 1;
      shifts++;
    }
    int sum = 0;
    for (int i = 0; i < 16; i++) sum += a[i];
    if (shifts == 0) {
      Count("pulses_" + std::to_string(level), sum, 20);
    } else {
      Count("pulses_" + std::to_string(level), 19, 20);
      // Each shift costs one escape: the first in the frame's own table, the others in table 9,
      // which also takes the final sum. Two shifts give 19 in the level's table, then 19 and the
      // sum in "pulses_9".
      for (int k = 1; k < shifts; k++) Count("pulses_9", 19, 20);
      Count("pulses_9", sum, 20);
    }
    if (sum > 0) ShellCount(a, 3);
    // In a shifted block all 16 samples carry their dropped bits, highest first, even those that
    // are zero.
    for (int i = 0; i < 16 && shifts > 0; i++) {
      const int v = std::abs(q[16 * b + i]);
      for (int j = shifts - 1; j >= 0; j--) Count("lsb", (v >> j) & 1, 2);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <out.json> <rate> <bit rate> <raw>...\n", argv[0]);
    return 2;
  }
  const int rate = std::atoi(argv[2]), bitrate = std::atoi(argv[3]);
  for (int f = 4; f < argc; f++) {
    // Type of the previous packet, the context of the joint table. It restarts at 0 with each
    // file, as the encoder does.
    int prevType = 0;
    silk_tools::EncodeRawFile(argv[f], rate, bitrate, 2, nullptr, [&](bool ok, const uint8_t* out, int16_t n) {
      if (!ok || n <= 0) return;
      SKP_Silk_range_coder_state rc;
      SKP_Silk_range_dec_init(&rc, out, n);
      const int fs = SKP_Silk_decode_rate(&rc);
      if (rc.error) return;
      SKP_Silk_frame_indices idx;
      int typeOffset = 0;
      std::vector<int32_t> q(static_cast<size_t>(20 * fs));
      SKP_Silk_decode_parameters(&rc, &idx, fs, 1, &typeOffset, q.data());
      // Counting starts only after the whole packet was read without error, so a broken one leaves
      // no partial counts and does not change prevType.
      if (rc.error) return;
      const std::string r = std::to_string(fs);
      Count("type_offset", typeOffset, 4);
      Count("type_offset_joint_" + std::to_string(prevType), typeOffset, 4);
      prevType = typeOffset;
      // The first subframe's gain has a table per signal type; the other three are counted as
      // deltas in a shared one.
      Count("gain_" + std::to_string(idx.sigtype), idx.GainsIndices[0], 64);
      for (int k = 1; k < 4; k++) Count("delta_gain", idx.GainsIndices[k], 45);
      Count("interp", idx.NLSFInterpCoef_Q2, 5);
      if (idx.sigtype == 0) {
        Count("pitch_lag_" + r, idx.lagIndex, 16 * fs);
        Count(fs == 8 ? "contour_nb" : "contour", idx.contourIndex, fs == 8 ? 11 : 34);
        Count("ltp_per", idx.PERIndex, 3);
        const int sizes[3] = {10, 20, 40};
        for (int k = 0; k < 4; k++) Count("ltp_gain_" + std::to_string(idx.PERIndex), idx.LTPIndex[k], sizes[idx.PERIndex]);
        Count("ltp_scale", idx.LTP_scaleIndex, 3);
      }
      Count("vad", idx.vadFlag, 2);
      CountPulses(q.data(), 20 * fs, idx.sigtype, idx.RateLevelIndex);
    });
  }
  // Merge into the output file (several rates add up).
  std::map<std::string, std::vector<long>> merged;
  {
    // Reads one table per line, the layout written below; other lines are skipped, and a missing
    // file gives no tables. Counts add up, so repeating a run on the same output counts its speech
    // twice.
    std::ifstream prev(argv[1]);
    std::string line;
    while (std::getline(prev, line)) {
      const size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1), b = line.find('['), e = line.find(']');
      if (q1 == std::string::npos || q2 == std::string::npos || b == std::string::npos || e == std::string::npos) continue;
      std::vector<long> v;
      std::string body = line.substr(b + 1, e - b - 1);
      size_t pos = 0;
      while (pos < body.size()) {
        v.push_back(std::strtol(body.c_str() + pos, nullptr, 10));
        const size_t comma = body.find(',', pos);
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
      merged[line.substr(q1 + 1, q2 - q1 - 1)] = v;
    }
  }
  for (const auto& kv : g_counts) {
    std::vector<long>& m = merged[kv.first];
    if (m.size() < kv.second.size()) m.resize(kv.second.size(), 0);
    for (size_t i = 0; i < kv.second.size(); i++) m[i] += kv.second[i];
  }
  // Opening for writing empties the file, so this has to follow the reading above.
  FILE* fp = std::fopen(argv[1], "w");
  if (!fp) return 1;
  std::fprintf(fp, "{\n");
  size_t k = 0;
  for (const auto& kv : merged) {
    std::fprintf(fp, "  \"%s\": [", kv.first.c_str());
    for (size_t i = 0; i < kv.second.size(); i++) std::fprintf(fp, "%s%ld", i ? ", " : "", kv.second[i]);
    std::fprintf(fp, "]%s\n", ++k < merged.size() ? "," : "");
  }
  std::fprintf(fp, "}\n");
  std::fclose(fp);
  return 0;
}
