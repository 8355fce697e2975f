// The receiver's reception map and a one-call packet reader over
// caller-owned state (the reader is a self-contained alternative to the
// packet FEC decoder; the system's receive path uses the decoder).
#pragma once

#include <cstdint>

namespace KovraRTC {

constexpr int kReceptionMapSize = 16384;

// Marks by unwrapped sequence number minus the base: 0 not received,
// 1 received, 2 lost but its frame was rebuilt.
struct ReceptionMap {
  uint8_t marks[kReceptionMapSize] = {0};
  int received_count = 0;
  int64_t base = 0;
  int64_t end = 0;   // one past the newest frame's last sequence number
  bool rebase = true;
};

// Counts one packet (sequence number, its index, its frame's k and m).
void update_stat_info(ReceptionMap* map, uint16_t sequence, int index, int k, int m);

constexpr int kReaderSlots = 16;
constexpr int kReaderRowSize = 1500;

struct PacketReaderSlot {
  bool used = false;
  uint32_t frame_number = 0;
  int count = 0;
  int needed = 0;  // k
  int m = 0;
  int packet_length = 0;
  bool only_data = true;
  uint8_t seen[255] = {0};
  uint8_t packets[255][kReaderRowSize];
};

struct PacketReaderState {
  PacketReaderSlot slots[kReaderSlots];
  int64_t last_released = -1;
  bool gap_waiting = false;
  uint32_t gap_since_ms = 0;
  ReceptionMap map;
};

enum PacketReaderStatus : int {
  kReaderInvalid = -1,
  kReaderStored = 0,       // kept, duplicate, or of an old frame
  kReaderFrameOut = 1,     // a frame was rebuilt into out
  kReaderWindowReset = 3,  // outside the 1024-frame window: state reset
};

// Takes one packet at now_ms (wall clock, ms). On kReaderFrameOut the frame
// (k * c bytes) is in out (at least 512 KiB) with its length and number.
// work_rows: 255 rows of kReaderRowSize bytes.
int Read_one_RTP_packet_N_ring_buffer(PacketReaderState* state, const uint8_t* packet,
                                      int length, uint32_t now_ms, uint8_t** work_rows,
                                      uint8_t* out, int* out_length, uint32_t* frame_number);

}  // namespace KovraRTC
