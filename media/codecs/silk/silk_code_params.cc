/*
 * Writes and reads one SILK frame through the range coder: side information, then pulses, then
 * vadFlag. The two directions mirror each other, so a symbol's place, its table and the condition
 * for coding it must change on both sides together. Pulses travel in blocks of 16: one rate level
 * selects the tables, then come the block sums, the shell splits that spread each sum over its
 * samples, the low bits and the signs. The parameter and pulse decoders do not return early on an
 * error; they leave a code in psRC->error for the caller to check.
 */
#include "media/codecs/silk/silk_code_params.h"

#include <cstdlib>

#include "media/codecs/silk/silk_tables.h"

// The position in the table is also the coded symbol, which SKP_Silk_decode_rate maps back, so
// reordering the table changes the bit stream.
int SKP_Silk_rate_index(int fs_kHz) {
  for (int i = 0; i < 4; i++) {
    if (SKP_Silk_SamplingRates_table[i] == fs_kHz) return i;
  }
  return -1;
}

// Has to agree with SKP_Silk_NLSF_codebook, which also switches at 8 kHz between the books for 10
// and 16 coefficients.
int SKP_Silk_lpc_order(int fs_kHz) { return fs_kHz == 8 ? 10 : 16; }

const SKP_Silk_NLSF_CB_struct* SKP_Silk_NLSF_codebook(int fs_kHz, int sigtype) {
  if (fs_kHz == 8) return sigtype == 0 ? &SKP_Silk_NLSF_MSVQ_CB0_10 : &SKP_Silk_NLSF_MSVQ_CB1_10;
  return sigtype == 0 ? &SKP_Silk_NLSF_MSVQ_CB0_16 : &SKP_Silk_NLSF_MSVQ_CB1_16;
}

// In samples this is 16 at 8 kHz and 48 at 24 kHz. SKP_Silk_decode_control adds the coded lagIndex
// to it.
int SKP_Silk_min_lag(int fs_kHz) { return 2 * fs_kHz; }

namespace {

// A lag table with the starting position that the decoder hands to the range coder; the encoder
// needs the table alone.
struct LagTables {
  const uint16_t* cdf;
  int offset;
};

// The tables differ by rate because the lag range grows with it: 2 to 18 ms is 16 to 144 samples
// at 8 kHz, but 48 to 432 at 24 kHz.
LagTables PitchLagCdf(int fs_kHz) {
  switch (fs_kHz) {
    case 8: return {SKP_Silk_pitch_lag_NB_CDF, SKP_Silk_pitch_lag_NB_CDF_offset};
    case 12: return {SKP_Silk_pitch_lag_MB_CDF, SKP_Silk_pitch_lag_MB_CDF_offset};
    case 16: return {SKP_Silk_pitch_lag_WB_CDF, SKP_Silk_pitch_lag_WB_CDF_offset};
    default: return {SKP_Silk_pitch_lag_SWB_CDF, SKP_Silk_pitch_lag_SWB_CDF_offset};
  }
}

const uint16_t* LtpGainCdf(int per) {
  return per == 0 ? SKP_Silk_LTP_gain_CDF_0 : per == 1 ? SKP_Silk_LTP_gain_CDF_1 : SKP_Silk_LTP_gain_CDF_2;
}
// Has to branch on per exactly as LtpGainCdf does, since the decoder passes both results to one
// read.
int LtpGainOffset(int per) {
  return per == 0 ? SKP_Silk_LTP_gain_CDF_0_offset
                  : per == 1 ? SKP_Silk_LTP_gain_CDF_1_offset : SKP_Silk_LTP_gain_CDF_2_offset;
}

// Shell split tables: for a parent of n pulses, the CDF of the left child.
struct ShellTable {
  // The CDFs for the different parent counts, stored back to back.
  const uint16_t* cdfs;
  // Indexed by the parent's count n; gives where that parent's CDF begins in cdfs.
  const int16_t* offsets;
  // Largest parent count the decoder accepts at this level; above it, offsets is not consulted.
  int max_n;
};

// Indexed by level: entry 0 splits a pair, entry 1 four samples, entry 2 eight and entry 3 the
// whole block of 16.
const ShellTable kShell[4] = {
    {SKP_Silk_shell_code_table0, SKP_Silk_shell_code_table0_offsets, 6},
    {SKP_Silk_shell_code_table1, SKP_Silk_shell_code_table1_offsets, 8},
    {SKP_Silk_shell_code_table2, SKP_Silk_shell_code_table2_offsets, 12},
    {SKP_Silk_shell_code_table3, SKP_Silk_shell_code_table3_offsets, 18},
};

// Encodes the split of values[0 .. 2^(level+1)) recursively, left first.
void ShellEncodeNode(SKP_Silk_range_coder_state* psRC, const int* values, int level) {
  // Size of each child: 8 samples at level 3, down to 1 at level 0.
  const int half = 1 << level;
  int left = 0, right = 0;
  for (int i = 0; i < half; i++) {
    left += values[i];
    right += values[half + i];
  }
  const int n = left + right;
  // An empty node writes nothing. The decoder already knows n from the parent and skips the read
  // in the same case.
  if (n == 0) return;
  const ShellTable& t = kShell[level];
  // Only the left count is coded, as the right one is n - left. Children of 3 and 2 pulses code
  // the symbol 3 with the table for n = 5.
  SKP_Silk_range_encoder(psRC, left, t.cdfs + t.offsets[n]);
  if (level > 0) {
    ShellEncodeNode(psRC, values, level - 1);
    ShellEncodeNode(psRC, values + half, level - 1);
  }
}

// Runs top down where the encoder sums bottom up: n comes from the parent, the left count is read,
// and the rest goes right. With n = 0 nothing is read, but the recursion goes on so that each
// sample below is set to zero.
void ShellDecodeNode(int* values, SKP_Silk_range_coder_state* psRC, int n, int level) {
  const int half = 1 << level;
  int left = 0;
  if (n > 0) {
    const ShellTable& t = kShell[level];
    if (n > t.max_n) {
      psRC->error = SKP_SILK_RANGE_DEC_TABLE;  // more pulses than the level holds
      // Treating the node as empty avoids indexing offsets beyond max_n and still fills its
      // samples.
      n = 0;
    } else {
      SKP_Silk_range_decoder(&left, psRC, t.cdfs + t.offsets[n], n >> 1);
    }
  }
  if (level == 0) {
    values[0] = left;
    values[1] = n - left;
    return;
  }
  ShellDecodeNode(values, psRC, left, level - 1);
  ShellDecodeNode(values + half, psRC, n - left, level - 1);
}

// Sums of a block at each shell level fit SKP_Silk_max_pulses_table.
bool BlockFits(const int* a) {
  // The four checks match the levels of kShell, since a sum above its level's limit has no split
  // table. The total alone is not enough: under the kShell limits a lone sample of 7 fails as a
  // pair (limit 6) although the block could hold 18.
  for (int i = 0; i < 16; i += 2) {
    if (a[i] + a[i + 1] > SKP_Silk_max_pulses_table[0]) return false;
  }
  for (int i = 0; i < 16; i += 4) {
    if (a[i] + a[i + 1] + a[i + 2] + a[i + 3] > SKP_Silk_max_pulses_table[1]) return false;
  }
  int s8a = 0, s8b = 0;
  for (int i = 0; i < 8; i++) {
    s8a += a[i];
    s8b += a[8 + i];
  }
  return s8a <= SKP_Silk_max_pulses_table[2] && s8b <= SKP_Silk_max_pulses_table[2] &&
         s8a + s8b <= SKP_Silk_max_pulses_table[3];
}

}  // namespace

void SKP_Silk_shell_encoder(SKP_Silk_range_coder_state* psRC, const int* pulses0) {
  ShellEncodeNode(psRC, pulses0, 3);
}

void SKP_Silk_shell_decoder(int* pulses0, SKP_Silk_range_coder_state* psRC, int pulses4) {
  ShellDecodeNode(pulses0, psRC, pulses4, 3);
}

// Codes magnitudes first and signs last. A block that breaks a shell limit is halved until it
// fits, and the bits lost that way are sent separately. frame_length must be a multiple of 16 and
// at most SKP_SILK_MAX_FRAME_LENGTH; 20 ms frames give 160 samples at 8 kHz and 240 at 12 kHz.
void SKP_Silk_encode_pulses(SKP_Silk_range_coder_state* psRC, int sigtype, int QuantOffsetType,
                            const int8_t* q, int frame_length, int* RateLevelIndex) {
  const int iter = frame_length / SKP_SILK_SHELL_CODEC_FRAME_LENGTH;
  int absq[SKP_SILK_MAX_FRAME_LENGTH];
  int shifted[SKP_SILK_MAX_FRAME_LENGTH];
  int sum_pulses[SKP_SILK_MAX_FRAME_LENGTH / 16];
  int nRshifts[SKP_SILK_MAX_FRAME_LENGTH / 16];
  // Widened to int first, so that -128 becomes 128, which int8_t cannot hold.
  for (int i = 0; i < frame_length; i++) absq[i] = std::abs(static_cast<int>(q[i]));
  for (int b = 0; b < iter; b++) {
    int* a = shifted + 16 * b;
    for (int i = 0; i < 16; i++) a[i] = absq[16 * b + i];
    nRshifts[b] = 0;
    // The whole block is halved together, so one large sample costs all 16 an extra low bit per
    // step. Under the kShell limits a lone 20 goes to 10 and then 5, leaving nRshifts at 2 and the
    // sum at 5.
    while (!BlockFits(a)) {
      for (int i = 0; i < 16; i++) a[i] >>= 1;
      nRshifts[b]++;
    }
    sum_pulses[b] = 0;
    for (int i = 0; i < 16; i++) sum_pulses[b] += a[i];
  }
  // Rate level with the fewest bits (ties to the lower level).
  int best = 0, minBits = INT32_MAX;
  // The last level is not a candidate: its table is kept for the symbols that follow an escape.
  for (int k = 0; k < SKP_SILK_N_RATE_LEVELS - 1; k++) {
    int bits = SKP_Silk_rate_levels_BITS_Q6[sigtype][k];
    for (int b = 0; b < iter; b++) {
      // A shifted block is charged for its first escape only, because its later symbols and low
      // bits use tables that do not depend on k.
      bits += SKP_Silk_pulses_per_block_BITS_Q6[k][nRshifts[b] > 0 ? SKP_SILK_MAX_PULSES + 1
                                                                  : sum_pulses[b]];
    }
    if (bits < minBits) {
      minBits = bits;
      best = k;
    }
  }
  *RateLevelIndex = best;
  SKP_Silk_range_encoder(psRC, best, SKP_Silk_rate_levels_CDF[sigtype]);
  for (int b = 0; b < iter; b++) {
    if (nRshifts[b] == 0) {
      SKP_Silk_range_encoder(psRC, sum_pulses[b], SKP_Silk_pulses_per_block_CDF[best]);
    } else {
      // The symbol 19 (SKP_SILK_MAX_PULSES + 1) is an escape, written once per shift and followed
      // by the reduced sum. Two shifts and a sum of 5 give 19 from the chosen level's table, then
      // 19 and 5 from the last table.
      SKP_Silk_range_encoder(psRC, SKP_SILK_MAX_PULSES + 1, SKP_Silk_pulses_per_block_CDF[best]);
      for (int k = 1; k < nRshifts[b]; k++) {
        SKP_Silk_range_encoder(psRC, SKP_SILK_MAX_PULSES + 1,
                               SKP_Silk_pulses_per_block_CDF[SKP_SILK_N_RATE_LEVELS - 1]);
      }
      SKP_Silk_range_encoder(psRC, sum_pulses[b],
                             SKP_Silk_pulses_per_block_CDF[SKP_SILK_N_RATE_LEVELS - 1]);
    }
  }
  // A separate pass, as the decoder reads the sums of all blocks before the first split. Blocks
  // with a zero sum are skipped, and the decoder fills them with zeros.
  for (int b = 0; b < iter; b++) {
    if (sum_pulses[b] > 0) SKP_Silk_shell_encoder(psRC, shifted + 16 * b);
  }
  for (int b = 0; b < iter; b++) {
    for (int i = 0; i < 16 && nRshifts[b] > 0; i++) {
      const int v = absq[16 * b + i];
      // Highest dropped bit first. For 20 (binary 10100) after two shifts the shell code carries 5
      // (101), and the bits 0 and 0 follow.
      for (int j = nRshifts[b] - 1; j >= 0; j--) {
        SKP_Silk_range_encoder(psRC, (v >> j) & 1, SKP_Silk_lsb_CDF);
      }
    }
  }
  // A two-symbol CDF built around one table entry. Each frame type has nine entries, one per rate
  // level that can be chosen.
  uint16_t sign[3] = {0, SKP_Silk_sign_CDF[9 * (2 * sigtype + QuantOffsetType) + best], 65535};
  for (int i = 0; i < frame_length; i++) {
    if (q[i] != 0) SKP_Silk_range_encoder(psRC, q[i] > 0 ? 1 : 0, sign);
  }
}

// Repeats the encoder's passes in order. Low bits must be merged before the signs are read: a
// sample that is 0 after the shell split can become non-zero through them, and it then has a sign
// in the stream.
void SKP_Silk_decode_pulses(SKP_Silk_range_coder_state* psRC, int sigtype, int QuantOffsetType,
                            int32_t* q, int frame_length, int* RateLevelIndex) {
  const int iter = frame_length / SKP_SILK_SHELL_CODEC_FRAME_LENGTH;
  int sum_pulses[SKP_SILK_MAX_FRAME_LENGTH / 16];
  int nLshifts[SKP_SILK_MAX_FRAME_LENGTH / 16];
  int level = 0;
  SKP_Silk_range_decoder(&level, psRC, SKP_Silk_rate_levels_CDF[sigtype],
                         SKP_Silk_rate_levels_CDF_offset);
  *RateLevelIndex = level;
  for (int b = 0; b < iter; b++) {
    nLshifts[b] = 0;
    SKP_Silk_range_decoder(&sum_pulses[b], psRC, SKP_Silk_pulses_per_block_CDF[level],
                           SKP_Silk_pulses_per_block_CDF_offset);
    // Each escape adds one low-bit level and switches the next read to the last table. Ten are
    // accepted; the eleventh sets the error and empties the block, which bounds the loop on
    // damaged data.
    while (sum_pulses[b] == SKP_SILK_MAX_PULSES + 1) {
      if (++nLshifts[b] > SKP_SILK_MAX_LSB_LEVELS) {
        psRC->error = SKP_SILK_RANGE_DEC_TABLE;  // no real frame needs this many
        sum_pulses[b] = 0;
        nLshifts[b] = 0;
        break;
      }
      SKP_Silk_range_decoder(&sum_pulses[b], psRC,
                             SKP_Silk_pulses_per_block_CDF[SKP_SILK_N_RATE_LEVELS - 1],
                             SKP_Silk_pulses_per_block_CDF_offset);
    }
  }
  for (int b = 0; b < iter; b++) {
    int vals[16];
    if (sum_pulses[b] > 0) {
      SKP_Silk_shell_decoder(vals, psRC, sum_pulses[b]);
    } else {
      for (int i = 0; i < 16; i++) vals[i] = 0;
    }
    for (int i = 0; i < 16; i++) q[16 * b + i] = vals[i];
  }
  for (int b = 0; b < iter; b++) {
    for (int i = 0; i < 16 && nLshifts[b] > 0; i++) {
      int32_t v = q[16 * b + i];
      // Rebuilds the magnitude from the top: 5 with the bits 0 and 0 becomes 10, then 20.
      for (int j = 0; j < nLshifts[b]; j++) {
        int bit = 0;
        SKP_Silk_range_decoder(&bit, psRC, SKP_Silk_lsb_CDF, 1);
        v = (v << 1) + bit;
      }
      q[16 * b + i] = v;
    }
  }
  uint16_t sign[3] = {0, SKP_Silk_sign_CDF[9 * (2 * sigtype + QuantOffsetType) + level], 65535};
  for (int i = 0; i < frame_length; i++) {
    if (q[i] != 0) {
      int positive = 0;
      SKP_Silk_range_decoder(&positive, psRC, sign, 1);
      if (!positive) q[i] = -q[i];
    }
  }
}

// Symbols that select later tables go first: sigtype picks the gain and NLSF tables, and PERIndex
// the LTP gain table. idx is not const because the pulse coder stores its RateLevelIndex there.
void SKP_Silk_encode_parameters(SKP_Silk_range_coder_state* psRC, SKP_Silk_frame_indices* idx,
                                int fs_kHz, int firstFrame, int* typeOffsetPrev,
                                const int8_t* pulses) {
  // fs_kHz must be a rate in the table, as the -1 for any other would be passed on as a symbol.
  if (firstFrame) SKP_Silk_range_encoder(psRC, SKP_Silk_rate_index(fs_kHz), SKP_Silk_SamplingRates_CDF);
  const int typeOffset = 2 * idx->sigtype + idx->QuantOffsetType;
  if (firstFrame) {
    SKP_Silk_range_encoder(psRC, typeOffset, SKP_Silk_type_offset_CDF);
  } else {
    // The previous frame's type selects the CDF. A packet's first frame uses the plain table
    // instead, so it does not depend on an earlier packet.
    SKP_Silk_range_encoder(psRC, typeOffset, SKP_Silk_type_offset_joint_CDF[*typeOffsetPrev]);
  }
  *typeOffsetPrev = typeOffset;
  if (firstFrame) {
    SKP_Silk_range_encoder(psRC, idx->GainsIndices[0], SKP_Silk_gain_CDF[idx->sigtype]);
  } else {
    SKP_Silk_range_encoder(psRC, idx->GainsIndices[0], SKP_Silk_delta_gain_CDF);
  }
  for (int k = 1; k < SKP_SILK_NB_SUBFR; k++)
    SKP_Silk_range_encoder(psRC, idx->GainsIndices[k], SKP_Silk_delta_gain_CDF);
  const SKP_Silk_NLSF_CB_struct* cb = SKP_Silk_NLSF_codebook(fs_kHz, idx->sigtype);
  SKP_Silk_range_encoder_multi(psRC, idx->NLSFIndices, cb->StartPtr, cb->nStages);
  SKP_Silk_range_encoder(psRC, idx->NLSFInterpCoef_Q2, SKP_Silk_NLSF_interpolation_factor_CDF);
  if (idx->sigtype == SKP_SILK_SIGTYPE_VOICED) {
    SKP_Silk_range_encoder(psRC, idx->lagIndex, PitchLagCdf(fs_kHz).cdf);
    SKP_Silk_range_encoder(psRC, idx->contourIndex,
                           fs_kHz == 8 ? SKP_Silk_pitch_contour_NB_CDF : SKP_Silk_pitch_contour_CDF);
    SKP_Silk_range_encoder(psRC, idx->PERIndex, SKP_Silk_LTP_per_index_CDF);
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++)
      SKP_Silk_range_encoder(psRC, idx->LTPIndex[k], LtpGainCdf(idx->PERIndex));
    SKP_Silk_range_encoder(psRC, idx->LTP_scaleIndex, SKP_Silk_LTPscale_CDF);
  }
  SKP_Silk_range_encoder(psRC, idx->Seed, SKP_Silk_Seed_CDF);
  SKP_Silk_encode_pulses(psRC, idx->sigtype, idx->QuantOffsetType, pulses, fs_kHz * 20,
                         &idx->RateLevelIndex);
  SKP_Silk_range_encoder(psRC, idx->vadFlag, SKP_Silk_vadflag_CDF);
}

int SKP_Silk_decode_rate(SKP_Silk_range_coder_state* psRC) {
  int ix = 0;
  SKP_Silk_range_decoder(&ix, psRC, SKP_Silk_SamplingRates_CDF, SKP_Silk_SamplingRates_CDF_offset);
  // An error already in the coder is kept rather than replaced by the rate-index code.
  if (psRC->error) return 0;
  if (ix < 0 || ix > 3) {
    psRC->error = SKP_SILK_RANGE_DEC_RATE_INDEX;
    return 0;
  }
  return SKP_Silk_SamplingRates_table[ix];
}

// The rate symbol must already have been read with SKP_Silk_decode_rate, although the encoder
// writes it inside SKP_Silk_encode_parameters.
void SKP_Silk_decode_parameters(SKP_Silk_range_coder_state* psRC, SKP_Silk_frame_indices* idx,
                                int fs_kHz, int firstFrame, int* typeOffsetPrev, int32_t* pulses) {
  int typeOffset = 0;
  if (firstFrame) {
    SKP_Silk_range_decoder(&typeOffset, psRC, SKP_Silk_type_offset_CDF, SKP_Silk_type_offset_CDF_offset);
  } else {
    // The mask keeps the row within the four frame types.
    SKP_Silk_range_decoder(&typeOffset, psRC, SKP_Silk_type_offset_joint_CDF[*typeOffsetPrev & 3],
                           SKP_Silk_type_offset_CDF_offset);
  }
  // Splits the combined type again: 2 is sigtype 1 with offset type 0.
  idx->sigtype = typeOffset >> 1;
  idx->QuantOffsetType = typeOffset & 1;
  *typeOffsetPrev = typeOffset;
  if (firstFrame) {
    SKP_Silk_range_decoder(&idx->GainsIndices[0], psRC, SKP_Silk_gain_CDF[idx->sigtype],
                           SKP_Silk_gain_CDF_offset);
  } else {
    SKP_Silk_range_decoder(&idx->GainsIndices[0], psRC, SKP_Silk_delta_gain_CDF,
                           SKP_Silk_delta_gain_CDF_offset);
  }
  for (int k = 1; k < SKP_SILK_NB_SUBFR; k++)
    SKP_Silk_range_decoder(&idx->GainsIndices[k], psRC, SKP_Silk_delta_gain_CDF,
                           SKP_Silk_delta_gain_CDF_offset);
  const SKP_Silk_NLSF_CB_struct* cb = SKP_Silk_NLSF_codebook(fs_kHz, idx->sigtype);
  SKP_Silk_range_decoder_multi(idx->NLSFIndices, psRC, cb->StartPtr, cb->MiddleIx, cb->nStages);
  SKP_Silk_range_decoder(&idx->NLSFInterpCoef_Q2, psRC, SKP_Silk_NLSF_interpolation_factor_CDF,
                         SKP_Silk_NLSF_interpolation_factor_CDF_offset);
  if (idx->sigtype == SKP_SILK_SIGTYPE_VOICED) {
    const LagTables lag = PitchLagCdf(fs_kHz);
    SKP_Silk_range_decoder(&idx->lagIndex, psRC, lag.cdf, lag.offset);
    if (fs_kHz == 8) {
      SKP_Silk_range_decoder(&idx->contourIndex, psRC, SKP_Silk_pitch_contour_NB_CDF,
                             SKP_Silk_pitch_contour_NB_CDF_offset);
    } else {
      SKP_Silk_range_decoder(&idx->contourIndex, psRC, SKP_Silk_pitch_contour_CDF,
                             SKP_Silk_pitch_contour_CDF_offset);
    }
    SKP_Silk_range_decoder(&idx->PERIndex, psRC, SKP_Silk_LTP_per_index_CDF,
                           SKP_Silk_LTP_per_index_CDF_offset);
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++)
      SKP_Silk_range_decoder(&idx->LTPIndex[k], psRC, LtpGainCdf(idx->PERIndex),
                             LtpGainOffset(idx->PERIndex));
    SKP_Silk_range_decoder(&idx->LTP_scaleIndex, psRC, SKP_Silk_LTPscale_CDF,
                           SKP_Silk_LTPscale_CDF_offset);
  } else {
    // Unvoiced frames carry no pitch data, and callers pass idx uninitialised, so these fields are
    // given defined values here.
    idx->lagIndex = idx->contourIndex = idx->PERIndex = idx->LTP_scaleIndex = 0;
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) idx->LTPIndex[k] = 0;
  }
  SKP_Silk_range_decoder(&idx->Seed, psRC, SKP_Silk_Seed_CDF, SKP_Silk_Seed_CDF_offset);
  SKP_Silk_decode_pulses(psRC, idx->sigtype, idx->QuantOffsetType, pulses, fs_kHz * 20,
                         &idx->RateLevelIndex);
  SKP_Silk_range_decoder(&idx->vadFlag, psRC, SKP_Silk_vadflag_CDF, SKP_Silk_vadflag_CDF_offset);
}
