/*
 * Builds private packets from a frame and rebuilds the frame from those that arrive. Sending
 * splits the frame into k equal chunks, computes m parity packets across them byte column by byte
 * column, then writes the headers; receiving reads the headers, places each payload by its index
 * and solves for the missing rows. The code is a shortened Reed-Solomon code: data rows open the
 * codeword, parity rows close it, and the rows between count as zero. A rebuilt frame keeps its
 * zero padding, since the header carries no frame length.
 */
#include "media/video_transport/private_fec/private_packet.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "media/base/system/trace/trace.h"
#include "media/video_transport/big_endian.h"
#include "media/video_transport/private_fec/reed_solomon.h"

namespace KovraRTC {

// Data packets per parity packet, indexed by FEC level: level 4 adds one for every four. The level
// loop divides by these values, so it must not reach a zero entry.
const int32_t Data_number[12] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 20, 0, 0};

namespace {

// Product table: g_mul[a][b] = a * b in the field.
uint8_t g_mul[256][256];
std::once_flag g_mul_once;

void BuildMulTable() {
  generate_gf();
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) g_mul[a][b] = gf_mul(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
  }
}

void RefuseFrame(int* total_packets, int* packet_size, int* data_packets) {
  if (total_packets) *total_packets = 0;
  if (packet_size) *packet_size = 0;
  if (data_packets) *data_packets = 0;
}

}  // namespace

// Keeps counts read from a header usable as array bounds: at most 255 packets, so index is at most
// 254. FEC_decode_a_frame passes index 0 to check k and m alone.
bool FEC_header_is_valid(int k, int m, int index) {
  return k >= m && k + m < 256 && index < k + m && k > 0 && m >= 0 && index >= 0;
}

int FEC_get_data_packets(const uint8_t* src, int length, int count, uint8_t** packets) {
  if (count < 1 || count > kMaxPrivatePackets || length < 0 || (length > 0 && src == nullptr))
    return -1;
  // The extra byte makes the chunks together hold more than the frame, so a remainder is never
  // lost: 1000 bytes in 4 packets give chunks of 251, the last with 247 bytes of data and 4 zeros.
  const int chunk = length / count + 1;
  for (int i = 0; i < count; ++i) {
    uint8_t* p = packets[i];
    // FEC_encode runs over whole packets, so zeroed headers give zero parity in the header
    // columns.
    std::memset(p, 0, kPrivateHeaderSize);
    const int begin = i * chunk;
    int n = 0;
    if (begin < length) n = (length - begin < chunk) ? length - begin : chunk;
    if (n > 0) std::memcpy(p + kPrivateHeaderSize, src + begin, static_cast<size_t>(n));
    std::memset(p + kPrivateHeaderSize + n, 0, static_cast<size_t>(chunk - n));
  }
  return chunk;
}

// Each byte column is a codeword of its own, so a lost packet costs every codeword just one
// symbol, at a known position.
int FEC_encode(uint8_t** packets, int packet_size, int k, int m) {
  if (k < 1 || m < 1 || k + m > kMaxPrivatePackets || packet_size < 1) return -1;
  std::call_once(g_mul_once, BuildMulTable);
  init_rs(m);
  // g(x) in polynomial form; x^m is congruent to the sum of its lower terms.
  uint8_t g[256];
  for (int j = 0; j <= m; ++j) g[j] = static_cast<uint8_t>(Alpha_to[Gg[j]]);
  // q holds x^(i+m) mod g(x) for the current data row i: the parity that a
  // unit symbol in row i contributes. The result equals the shift-register
  // encoder's, column by column, at a fraction of the look-ups.
  uint8_t q[256];
  for (int j = 0; j < m; ++j) q[j] = g[j];
  // Contributions are accumulated by XOR, so bytes left from the previous frame would corrupt the
  // parity.
  for (int j = 0; j < m; ++j) std::memset(packets[k + j], 0, static_cast<size_t>(packet_size));
  for (int i = 0; i < k; ++i) {
    const uint8_t* u = packets[i];
    for (int j = 0; j < m; ++j) {
      if (q[j] == 0) continue;
      const uint8_t* row = g_mul[q[j]];
      uint8_t* p = packets[k + j];
      for (int b = 0; b < packet_size; ++b) p[b] ^= row[u[b]];
    }
    // q <- x * q mod g
    const uint8_t top = q[m - 1];
    // Runs downwards because q[j] needs the old q[j - 1]; top is saved beforehand because the loop
    // overwrites q[m - 1].
    for (int j = m - 1; j > 0; --j) q[j] = q[j - 1] ^ g_mul[top][g[j]];
    q[0] = g_mul[top][g[0]];
  }
  return 0;
}

void FEC_RTP_encode_a_frame(const uint8_t* frame, int length, uint32_t frame_number,
                            int max_packet_size, int fec_level, uint8_t** packets,
                            uint32_t ssrc, uint32_t timestamp, uint32_t first_sequence,
                            int* total_packets, int* packet_size, int* data_packets) {
  // Zeroing the outputs first makes every early return below report a frame without packets.
  RefuseFrame(total_packets, packet_size, data_packets);
  const int payload = max_packet_size - kPrivateHeaderSize;
  if (frame == nullptr || length <= 0 || payload <= 0 || packets == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Could not send out an empty video frame");
    return;
  }
  if (fec_level < 0 || fec_level > kMaxFecLevel) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Could not send out video frame at FEC level %d",
               fec_level);
    return;
  }
  // Rounded up, and in 64 bits because the sum can exceed an int. With a payload of 1000, 2500
  // bytes need 3 packets.
  const int64_t k0 = (static_cast<int64_t>(length) + payload - 1) / payload;
  if (k0 >= 256) {
    Trace::Add(kTraceError, kTraceVideo, -1,
               "Could not send out video frame whose packet num is > 255");
    return;
  }
  int k = static_cast<int>(k0);
  int m = 0;
  // With 255 data packets no index is left for parity.
  if (fec_level != 0 && k0 != 255) {
    bool fits = false;
    // Rounds k up to whole groups of d: at level 4, k0 = 10 gives m = 3 and k = 12, so the same
    // bytes spread over more, smaller chunks. When the total is too large, the next level is
    // tried.
    for (int level = fec_level; level <= kMaxFecLevel; ++level) {
      const int d = Data_number[level];
      const int mm = (static_cast<int>(k0) + d - 1) / d;
      const int kk = d * mm;
      if (kk + mm <= kMaxPrivatePackets) {
        k = kk;
        m = mm;
        fits = true;
        break;
      }
    }
    // The frame still goes out when no level fits, only without parity.
    if (!fits) {
      k = static_cast<int>(k0);
      m = 0;
    }
  }
  const int chunk = FEC_get_data_packets(frame, length, k, packets);
  if (chunk < 0) return;
  const int size = chunk + kPrivateHeaderSize;
  if (m > 0) FEC_encode(packets, size, k, m);
  // Headers come last because FEC_encode fills parity packets from byte 0 and would overwrite
  // them. Only the first packet carries the marker bit.
  for (int i = 0; i < k + m; ++i) {
    uint8_t* p = packets[i];
    p[0] = 0x80;
    p[1] = (i == 0) ? (0x80 | kPrivatePayloadType) : kPrivatePayloadType;
    PutU16(p + 2, (first_sequence + static_cast<uint32_t>(i)) & 0xFFFF);
    PutU32(p + 4, timestamp);
    PutU32(p + 8, ssrc);
    PutU32(p + 12, frame_number);
    p[16] = static_cast<uint8_t>(k);
    p[17] = static_cast<uint8_t>(m);
    p[18] = static_cast<uint8_t>(i);
    p[19] = 0;
  }
  if (total_packets) *total_packets = k + m;
  if (packet_size) *packet_size = size;
  if (data_packets) *data_packets = k;
}

// Reads the fields without checking k, m and index against each other; callers need
// FEC_header_is_valid before indexing with them. Each output pointer may be null.
int FEC_RTP_get_info(const uint8_t* packet, int length, uint32_t* frame_number, int* k, int* m,
                     int* index, uint32_t* timestamp, uint16_t* sequence, uint32_t* ssrc,
                     int* marker, int* payload_type) {
  if (packet == nullptr) {
    std::printf("FEC_RTP_get_info's src is NULL!!!, Somehing is wrong!\n");
    return -1;
  }
  // A header without a payload byte cannot belong to any frame.
  if (length < kPrivateHeaderSize + 1) return -1;
  if (frame_number) *frame_number = GetU32(packet + 12);
  if (k) *k = packet[16];
  if (m) *m = packet[17];
  if (index) *index = packet[18];
  if (timestamp) *timestamp = GetU32(packet + 4);
  if (sequence) *sequence = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
  if (ssrc) *ssrc = GetU32(packet + 8);
  if (marker) *marker = packet[1] >> 7;
  if (payload_type) *payload_type = packet[1] & 0x7F;
  return 0;
}

// Expects kRsCodeLength rows, with missing and unused ones zeroed. Returns 0 when all rows are
// restored or none was missing, -1 for bad arguments or too many losses, and -2 if some column
// could not be solved.
int RebuildErasedRows(uint8_t** rows, int k, int m, int chunk, const bool* present) {
  if (k < 1 || m < 0 || k + m > kMaxPrivatePackets || chunk < 1) return -1;
  int erasures[256];
  int count = 0;
  for (int r = 0; r < k; ++r) {
    if (!present[r]) erasures[count++] = r;
  }
  for (int j = 0; j < m; ++j) {
    // Missing parity counts as an erasure too, or its zeros would be taken for received symbols.
    // With k = 4 and m = 2, losing packets 1 and 5 lists rows 1 and kRsCodeLength - 1.
    if (!present[k + j]) erasures[count++] = kRsCodeLength - m + j;
  }
  if (count == 0) return 0;
  if (count > m) return -1;
  init_rs_dec();
  int failed = 0;
  uint8_t word[256];
  for (int b = 0; b < chunk; ++b) {
    for (int r = 0; r < kRsCodeLength; ++r) word[r] = rows[r][b];
    if (eras_dec_rs(word, erasures, count, m) < 0) {
      ++failed;
      continue;
    }
    for (int e = 0; e < count; ++e) rows[erasures[e]][b] = word[erasures[e]];
  }
  return failed == 0 ? 0 : -2;
}

int FEC_decode_a_frame(const uint8_t* const* packets, int count, uint8_t** work_rows,
                       int packet_size, int all_data_present, uint8_t* out, int* frame_length,
                       int /*ignored*/) {
  if (frame_length) *frame_length = 0;
  if (packets == nullptr || count < 1 || out == nullptr || work_rows == nullptr ||
      packet_size <= kPrivateHeaderSize)
    return -1;
  const int chunk = packet_size - kPrivateHeaderSize;
  const int k = packets[0][16];
  const int m = packets[0][17];
  if (!FEC_header_is_valid(k, m, 0)) return -1;
  bool present[256] = {false};
  int have = 0;
  for (int n = 0; n < count; ++n) {
    const uint8_t* p = packets[n];
    const int index = p[18];
    // Refusing repeated indices makes have a count of distinct packets, and any k of those are
    // enough for a rebuild.
    if (p[16] != k || p[17] != m || index >= k + m || present[index]) return -1;
    present[index] = true;
    ++have;
  }
  if (have < k) return -1;
  if (all_data_present) {
    for (int i = 0; i < k; ++i) {
      if (!present[i]) return -1;
    }
    for (int n = 0; n < count; ++n) {
      const int index = packets[n][18];
      if (index < k)
        std::memcpy(out + index * chunk, packets[n] + kPrivateHeaderSize, static_cast<size_t>(chunk));
    }
    if (frame_length) *frame_length = k * chunk;
    return 0;
  }
  // Clears every row, since the unused middle of the codeword must be zero and rows of missing
  // packets may still hold an earlier frame.
  for (int r = 0; r < kRsCodeLength; ++r) std::memset(work_rows[r], 0, static_cast<size_t>(chunk));
  for (int n = 0; n < count; ++n) {
    const int index = packets[n][18];
    const int row = index < k ? index : kRsCodeLength - m + (index - k);
    std::memcpy(work_rows[row], packets[n] + kPrivateHeaderSize, static_cast<size_t>(chunk));
  }
  // Without parity, having k distinct packets already means that nothing is missing.
  const int rc = m > 0 ? RebuildErasedRows(work_rows, k, m, chunk, present) : 0;
  if (rc != 0) return rc;
  for (int i = 0; i < k; ++i) std::memcpy(out + i * chunk, work_rows[i], static_cast<size_t>(chunk));
  if (frame_length) *frame_length = k * chunk;
  return 0;
}

// The layout is a two-byte big-endian audio length, the audio, then the video, hence the 0xFFFF
// limit. out must hold both lengths plus 2.
int Mux_Audio_and_Video(const uint8_t* audio, int audio_length, const uint8_t* video,
                        int video_length, uint8_t* out, int* out_length) {
  if (audio_length < 0 || audio_length > 0xFFFF || video_length < 0 || out == nullptr ||
      (audio_length > 0 && audio == nullptr) || (video_length > 0 && video == nullptr))
    return -1;
  PutU16(out, static_cast<uint32_t>(audio_length));
  if (audio_length > 0) std::memcpy(out + 2, audio, static_cast<size_t>(audio_length));
  if (video_length > 0) std::memcpy(out + 2 + audio_length, video, static_cast<size_t>(video_length));
  if (out_length) *out_length = audio_length + video_length + 2;
  return 0;
}

int Demux_Audio_and_Video(const uint8_t* in, int length, uint8_t* audio, int* audio_length,
                          uint8_t* video, int* video_length) {
  if (in == nullptr || length < 2) return -1;
  const int a = (in[0] << 8) | in[1];
  // Also keeps the video length from going negative: 10 input bytes allow at most 8 of audio.
  if (a > length - 2) return -1;
  const int v = length - a - 2;
  if (audio && a > 0) std::memcpy(audio, in + 2, static_cast<size_t>(a));
  if (video && v > 0) std::memcpy(video, in + 2 + a, static_cast<size_t>(v));
  if (audio_length) *audio_length = a;
  if (video_length) *video_length = v;
  return 0;
}

uint32_t random_32() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return static_cast<uint32_t>(std::rand());
}

// Cut to 32 bits, the count wraps about every 49.7 days, so take differences in unsigned
// arithmetic.
uint32_t TimeMs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000 +
                               static_cast<uint64_t>(tv.tv_usec) / 1000);
}

}  // namespace KovraRTC
