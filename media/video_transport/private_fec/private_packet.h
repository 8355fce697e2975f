// Private video packets: each encoded frame leaves as k data packets and m
// Reed-Solomon parity packets behind a 20-byte header; any k of them rebuild
// the frame. Frame-level functions over the process-wide code tables.
#pragma once

#include <cstdint>

namespace KovraRTC {

constexpr int kPrivateHeaderSize = 20;
// Most packets a frame may have (k + m).
constexpr int kMaxPrivatePackets = 255;
// Largest packet size the frame encoder is given; a packet may be one byte
// longer (the chunk is floor(length / k) + 1).
constexpr int kPrivateMaxPacketSize = 1383;
constexpr int kPrivatePacketBufferSize = kPrivateMaxPacketSize + 1;
// Payload type written by the frame encoder (VP8).
constexpr uint8_t kPrivatePayloadType = 36;

// Data packets per parity packet by FEC level (0: no parity).
extern const int32_t Data_number[12];
constexpr int kMaxFecLevel = 9;

// Cuts a frame into k data and m parity packets in packets[0..k+m-1] (each
// at least max_packet_size + 1 bytes). Outputs k + m, the common packet
// length and k; all three 0 when the frame is refused (empty, a level
// outside 0..9, or 256 or more packets needed).
void FEC_RTP_encode_a_frame(const uint8_t* frame, int length, uint32_t frame_number,
                            int max_packet_size, int fec_level, uint8_t** packets,
                            uint32_t ssrc, uint32_t timestamp, uint32_t first_sequence,
                            int* total_packets, int* packet_size, int* data_packets);

// Zeroes the headers of the first count buffers and copies the chunks.
// Returns the chunk length, -1 when count is outside 1..255 or length < 0.
int FEC_get_data_packets(const uint8_t* src, int length, int count, uint8_t** packets);

// Parity packets k..k+m-1 of a chunked frame, computed in place over every
// byte column. 0, or -1 for counts outside the code's limits.
int FEC_encode(uint8_t** packets, int packet_size, int k, int m);

// Header fields of a received packet, in the order the reader fills them.
// Refuses (-1, outputs untouched) a null packet or one shorter than a header
// plus one payload byte; 0 otherwise.
int FEC_RTP_get_info(const uint8_t* packet, int length, uint32_t* frame_number, int* k, int* m,
                     int* index, uint32_t* timestamp, uint16_t* sequence, uint32_t* ssrc,
                     int* marker, int* payload_type);

// The receiver's header test: k >= m, k + m < 256, index < k + m.
bool FEC_header_is_valid(int k, int m, int index);

// One-call rebuild of a frame from the received packets (any order) into
// out (k * c bytes, c = packet_size - 20). work_rows holds 255 rows of at
// least c bytes. Returns 0 with *frame_length set, -1 when the packets do not
// form one frame (lengths, k, m, duplicates) or fewer than k arrived, -2
// when a column cannot be corrected. The last argument is ignored.
int FEC_decode_a_frame(const uint8_t* const* packets, int count, uint8_t** work_rows,
                       int packet_size, int all_data_present, uint8_t* out, int* frame_length,
                       int ignored);

// Audio length (u16 big-endian), audio bytes, video bytes. -1 when the audio
// is longer than 65535 bytes or a length is negative; 0 otherwise.
int Mux_Audio_and_Video(const uint8_t* audio, int audio_length, const uint8_t* video,
                        int video_length, uint8_t* out, int* out_length);
// The reverse; -1 when the input is shorter than 2 bytes or its audio length
// runs past its end.
int Demux_Audio_and_Video(const uint8_t* in, int length, uint8_t* audio, int* audio_length,
                          uint8_t* video, int* video_length);

// Seeds the C generator with the time in seconds and returns its next value.
uint32_t random_32();
// Wall-clock milliseconds, truncated to 32 bits.
uint32_t TimeMs();

}  // namespace KovraRTC

namespace KovraRTC {
// Fills the erased rows of a frame laid out in 255 work rows (data i in row
// i, parity j in row 255 - m + j, the rest zero); present[] is indexed by
// packet index. 0, -1 when more than m rows are missing, -2 when a column
// could not be corrected.
int RebuildErasedRows(uint8_t** rows, int k, int m, int chunk, const bool* present);
}  // namespace KovraRTC
