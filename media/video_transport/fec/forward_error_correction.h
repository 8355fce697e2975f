// ULPFEC (RFC 5109) with one protection level: XOR parity over groups of
// media RTP packets, and the decoder that rebuilds a single lost packet of a
// group. Not thread-safe; its owner serialises calls.
#pragma once

#include <cstdint>
#include <list>

#include "media/video_coding_types/fec_protection_params.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

struct PacketMaskTable;

// Packet buffers are 1400 bytes (the largest packet we send, not 1500).
constexpr int kFecMaxPacketSize = 1400;
constexpr int kMaxMediaPackets = 48;
constexpr int kMaxFecPackets = 48;
constexpr int kFecHeaderSize = 10;
constexpr int kUlpHeaderSizeLBitClear = 2 + 2;
constexpr int kUlpHeaderSizeLBitSet = 2 + 6;
constexpr int kMaskSizeLBitClear = 2;
constexpr int kMaskSizeLBitSet = 6;
constexpr int kTransportOverhead = 28;

class ForwardErrorCorrection {
 public:
  class Packet {
   public:
    Packet() : length(0), data(), ref_count_(1) {}
    virtual ~Packet() {}
    virtual int32_t AddRef() { return ++ref_count_; }
    // Deletes the packet when the count reaches 0.
    virtual int32_t Release();

    uint16_t length;
    uint8_t data[kFecMaxPacketSize];

   private:
    int32_t ref_count_;
  };

  class SortablePacket {
   public:
    // True when second is newer than first (wrap-safe).
    static bool LessThan(const SortablePacket* first, const SortablePacket* second);
    uint16_t seq_num = 0;
  };

  class ReceivedPacket : public SortablePacket {
   public:
    ReceivedPacket() = default;
    ~ReceivedPacket();
    ReceivedPacket(const ReceivedPacket&) = delete;
    ReceivedPacket& operator=(const ReceivedPacket&) = delete;
    uint32_t ssrc = 0;
    bool is_fec = false;
    Packet* pkt = nullptr;  // one reference owned
  };

  class RecoveredPacket : public SortablePacket {
   public:
    RecoveredPacket() = default;
    ~RecoveredPacket();
    RecoveredPacket(const RecoveredPacket&) = delete;
    RecoveredPacket& operator=(const RecoveredPacket&) = delete;
    bool was_recovered = false;
    bool returned = false;
    uint8_t length_recovery[2] = {0, 0};
    Packet* pkt = nullptr;  // one reference owned
  };

  typedef std::list<Packet*> PacketList;
  typedef std::list<ReceivedPacket*> ReceivedPacketList;
  typedef std::list<RecoveredPacket*> RecoveredPacketList;

  explicit ForwardErrorCorrection(int32_t id);
  virtual ~ForwardErrorCorrection();
  ForwardErrorCorrection(const ForwardErrorCorrection&) = delete;
  ForwardErrorCorrection& operator=(const ForwardErrorCorrection&) = delete;

  // 0 or -1 (traced). The output list points into buffers owned here that
  // stay valid until the next call.
  int32_t GenerateFEC(const PacketList& media_packet_list, uint8_t protection_factor, int num_important_packets,
                      bool use_unequal_protection, FecMaskType fec_mask_type, PacketList* fec_packet_list);

  // Takes every record of the received list (empties it) and appends
  // recovered packets to the recovered list. Always 0: malformed FEC
  // packets are dropped with a warning.
  int32_t DecodeFEC(ReceivedPacketList* received_packet_list, RecoveredPacketList* recovered_packet_list);

  static int GetNumberOfFecPackets(int num_media_packets, int protection_factor);
  static uint16_t PacketOverhead();

  void ResetState(RecoveredPacketList* recovered_packet_list);

 private:
  struct ProtectedPacket : public SortablePacket {
    Packet* pkt = nullptr;  // a reference, or none while missing
  };
  struct FecPacket : public SortablePacket {
    uint32_t ssrc = 0;
    std::list<ProtectedPacket*> protected_pkt_list;
    Packet* pkt = nullptr;
  };
  typedef std::list<FecPacket*> FecPacketList;

  void GenerateFecUlpHeaders(const PacketList& media_packet_list, uint8_t* packet_mask, bool l_bit,
                             int num_fec_packets);
  void GenerateFecBitStrings(const PacketList& media_packet_list, uint8_t* packet_mask, int num_fec_packets,
                             bool l_bit);
  int InsertZerosInBitMasks(const PacketList& media_packets, uint8_t* packet_mask, int num_mask_bytes,
                            int num_fec_packets);

  void InsertPackets(ReceivedPacketList* received_packet_list, RecoveredPacketList* recovered_packet_list);
  void InsertMediaPacket(ReceivedPacket* rx_packet, RecoveredPacketList* recovered_packet_list);
  void UpdateCoveringFECPackets(RecoveredPacket* packet);
  void InsertFECPacket(ReceivedPacket* rx_packet, const RecoveredPacketList* recovered_packet_list);
  static void AssignRecoveredPackets(FecPacket* fec_packet, const RecoveredPacketList* recovered_packets);
  void AttemptRecover(RecoveredPacketList* recovered_packet_list);
  bool InitRecovery(const FecPacket* fec_packet, RecoveredPacket* recovered);
  static void XorPackets(const Packet* src_packet, RecoveredPacket* dst_packet);
  static bool FinishRecovery(RecoveredPacket* recovered);
  static int NumCoveredPacketsMissing(const FecPacket* fec_packet);
  static void DiscardFECPacket(FecPacket* fec_packet);
  static void DiscardOldPackets(RecoveredPacketList* recovered_packet_list);

  int32_t id_;
  Packet generated_fec_packets_[kMaxFecPackets];
  FecPacketList fec_packet_list_;
  bool fec_packet_received_ = false;
};

namespace internal {

// The bursty table only for bursty masks of at most 12 media packets.
const PacketMaskTable& PacketMaskTableFor(FecMaskType fec_mask_type, int num_media_packets);

void GeneratePacketMasks(int num_media_packets, int num_fec_packets, int num_imp_packets,
                         bool use_unequal_protection, const PacketMaskTable& mask_table, uint8_t* packet_mask);

}  // namespace internal

}  // namespace KovraRTC
