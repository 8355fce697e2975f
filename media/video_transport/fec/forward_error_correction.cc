#include "media/video_transport/fec/forward_error_correction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/base/system/trace/trace.h"
#include "media/video_transport/fec/fec_mask_tables.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace KovraRTC {
namespace {

using RtpUtility::AssignUWord16ToBuffer;
using RtpUtility::BufferToUWord16;

int UlpHeaderSize(bool l_bit) { return l_bit ? kUlpHeaderSizeLBitSet : kUlpHeaderSizeLBitClear; }

template <typename List, typename T>
void InsertSorted(List* list, T* item) {
  // Newest last; most arrivals are the newest, so search from the back.
  auto it = list->end();
  while (it != list->begin()) {
    auto prev = std::prev(it);
    if (!ForwardErrorCorrection::SortablePacket::LessThan(item, *prev)) break;
    it = prev;
  }
  list->insert(it, item);
}

}  // namespace

int32_t ForwardErrorCorrection::Packet::Release() {
  const int32_t count = --ref_count_;
  if (count == 0) delete this;
  return count;
}

bool ForwardErrorCorrection::SortablePacket::LessThan(const SortablePacket* first, const SortablePacket* second) {
  return static_cast<int16_t>(static_cast<uint16_t>(second->seq_num - first->seq_num)) > 0;
}

ForwardErrorCorrection::ReceivedPacket::~ReceivedPacket() {
  if (pkt != nullptr) pkt->Release();
}

ForwardErrorCorrection::RecoveredPacket::~RecoveredPacket() {
  if (pkt != nullptr) pkt->Release();
}

ForwardErrorCorrection::ForwardErrorCorrection(int32_t id) : id_(id) {}

ForwardErrorCorrection::~ForwardErrorCorrection() {
  for (FecPacket* fec : fec_packet_list_) DiscardFECPacket(fec);
  fec_packet_list_.clear();
}

int ForwardErrorCorrection::GetNumberOfFecPackets(int num_media_packets, int protection_factor) {
  int num_fec = (num_media_packets * protection_factor + (1 << 7)) >> 8;
  if (protection_factor > 0 && num_fec == 0) num_fec = 1;
  return num_fec;
}

uint16_t ForwardErrorCorrection::PacketOverhead() { return kFecHeaderSize + kUlpHeaderSizeLBitSet; }

int32_t ForwardErrorCorrection::GenerateFEC(const PacketList& media_packet_list, uint8_t protection_factor,
                                            int num_important_packets, bool use_unequal_protection,
                                            FecMaskType fec_mask_type, PacketList* fec_packet_list) {
  const int num_media_packets = static_cast<int>(media_packet_list.size());
  if (num_media_packets == 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet list is empty", "GenerateFEC");
    return -1;
  }
  if (!fec_packet_list->empty()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s FEC packet list is not empty", "GenerateFEC");
    return -1;
  }
  if (num_media_packets > kMaxMediaPackets) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s can only protect %d media packets per frame; %d requested",
               "GenerateFEC", kMaxMediaPackets, num_media_packets);
    return -1;
  }
  if (num_important_packets > num_media_packets) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_,
               "Number of important packets (%d) greater than number of media packets (%d)",
               num_important_packets, num_media_packets);
    return -1;
  }
  if (num_important_packets < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Number of important packets (%d) less than zero",
               num_important_packets);
    return -1;
  }
  for (const Packet* media : media_packet_list) {
    if (media->length < kRtpHeaderSize) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet (%d bytes) is smaller than RTP header",
                 "GenerateFEC", media->length);
      return -1;
    }
    if (media->length + PacketOverhead() + kTransportOverhead > kFecMaxPacketSize) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet (%d bytes) with overhead is larger than MTU(%d)",
                 "GenerateFEC", media->length, kFecMaxPacketSize);
      return -1;
    }
  }

  const int num_fec_packets = GetNumberOfFecPackets(num_media_packets, protection_factor);
  if (num_fec_packets == 0) return 0;

  for (int i = 0; i < num_fec_packets; ++i) {
    std::memset(generated_fec_packets_[i].data, 0, kFecMaxPacketSize);
    generated_fec_packets_[i].length = 0;
    fec_packet_list->push_back(&generated_fec_packets_[i]);
  }

  const PacketMaskTable& table = internal::PacketMaskTableFor(fec_mask_type, num_media_packets);
  int num_mask_bytes = num_media_packets > 16 ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  uint8_t packet_mask[kMaxFecPackets * kMaskSizeLBitSet] = {};
  internal::GeneratePacketMasks(num_media_packets, num_fec_packets, num_important_packets, use_unequal_protection,
                                table, packet_mask);

  const int num_mask_bits = InsertZerosInBitMasks(media_packet_list, packet_mask, num_mask_bytes, num_fec_packets);
  const bool l_bit = num_mask_bits > 8 * kMaskSizeLBitClear;
  GenerateFecBitStrings(media_packet_list, packet_mask, num_fec_packets, l_bit);
  GenerateFecUlpHeaders(media_packet_list, packet_mask, l_bit, num_fec_packets);
  return 0;
}

int ForwardErrorCorrection::InsertZerosInBitMasks(const PacketList& media_packets, uint8_t* packet_mask,
                                                  int num_mask_bytes, int num_fec_packets) {
  const int num_media = static_cast<int>(media_packets.size());
  if (num_media <= 1) return num_media;
  const uint16_t first_seq = BufferToUWord16(&media_packets.front()->data[2]);
  const uint16_t last_seq = BufferToUWord16(&media_packets.back()->data[2]);
  const int total_missing = static_cast<uint16_t>(last_seq - first_seq) + 1 - num_media;
  if (total_missing == 0) return num_media;

  const int new_mask_bytes = num_media + total_missing > 16 ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  uint8_t new_mask[kMaxFecPackets * kMaskSizeLBitSet] = {};
  auto copy_column = [&](int new_bit, int old_bit) {
    for (int row = 0; row < num_fec_packets; ++row) {
      const uint8_t old_byte = packet_mask[row * num_mask_bytes + old_bit / 8];
      if (old_byte & (0x80 >> (old_bit % 8))) new_mask[row * new_mask_bytes + new_bit / 8] |= 0x80 >> (new_bit % 8);
    }
  };
  auto it = media_packets.begin();
  uint16_t prev_seq = first_seq;
  copy_column(0, 0);
  int new_bit = 1;
  int old_bit = 1;
  for (++it; it != media_packets.end(); ++it, ++old_bit) {
    const uint16_t seq = BufferToUWord16(&(*it)->data[2]);
    const int missing = static_cast<uint16_t>(seq - prev_seq) - 1;
    new_bit += missing;  // zero columns
    if (new_bit >= 8 * kMaskSizeLBitSet) break;
    copy_column(new_bit, old_bit);
    ++new_bit;
    prev_seq = seq;
  }
  std::memcpy(packet_mask, new_mask, sizeof(new_mask));
  return std::min(new_bit, 8 * kMaskSizeLBitSet);
}

void ForwardErrorCorrection::GenerateFecBitStrings(const PacketList& media_packet_list, uint8_t* packet_mask,
                                                   int num_fec_packets, bool l_bit) {
  const int mask_bytes = l_bit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  const int fec_header = kFecHeaderSize + UlpHeaderSize(l_bit);
  const uint16_t first_seq = BufferToUWord16(&media_packet_list.front()->data[2]);
  for (int i = 0; i < num_fec_packets; ++i) {
    Packet& fec = generated_fec_packets_[i];
    const uint8_t* mask = packet_mask + i * mask_bytes;
    for (const Packet* media : media_packet_list) {
      const int bit = static_cast<uint16_t>(BufferToUWord16(&media->data[2]) - first_seq);
      if (bit >= 8 * mask_bytes) break;
      if (!(mask[bit / 8] & (0x80 >> (bit % 8)))) continue;
      const uint16_t payload_length = static_cast<uint16_t>(media->length - kRtpHeaderSize);
      fec.data[0] ^= media->data[0];
      fec.data[1] ^= media->data[1];
      for (int b = 4; b < 8; ++b) fec.data[b] ^= media->data[b];
      fec.data[8] ^= static_cast<uint8_t>(payload_length >> 8);
      fec.data[9] ^= static_cast<uint8_t>(payload_length);
      uint8_t* dst = fec.data + fec_header;
      const uint8_t* src = media->data + kRtpHeaderSize;
      for (int b = 0; b < payload_length; ++b) dst[b] ^= src[b];
      fec.length = std::max<uint16_t>(fec.length, static_cast<uint16_t>(payload_length + fec_header));
    }
  }
}

void ForwardErrorCorrection::GenerateFecUlpHeaders(const PacketList& media_packet_list, uint8_t* packet_mask,
                                                   bool l_bit, int num_fec_packets) {
  const int mask_bytes = l_bit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  const int ulp_header = UlpHeaderSize(l_bit);
  const Packet* first = media_packet_list.front();
  for (int i = 0; i < num_fec_packets; ++i) {
    Packet& fec = generated_fec_packets_[i];
    fec.data[0] &= 0x7f;  // E
    if (l_bit) {
      fec.data[0] |= 0x40;
    } else {
      fec.data[0] &= 0xbf;
    }
    fec.data[2] = first->data[2];  // sequence number base
    fec.data[3] = first->data[3];
    AssignUWord16ToBuffer(&fec.data[10], static_cast<uint16_t>(fec.length - kFecHeaderSize - ulp_header));
    std::memcpy(&fec.data[12], packet_mask + i * mask_bytes, mask_bytes);
  }
}

void ForwardErrorCorrection::ResetState(RecoveredPacketList* recovered_packet_list) {
  fec_packet_received_ = false;
  for (RecoveredPacket* p : *recovered_packet_list) delete p;
  recovered_packet_list->clear();
  for (FecPacket* fec : fec_packet_list_) DiscardFECPacket(fec);
  fec_packet_list_.clear();
}

int32_t ForwardErrorCorrection::DecodeFEC(ReceivedPacketList* received_packet_list,
                                          RecoveredPacketList* recovered_packet_list) {
  if (recovered_packet_list->size() == static_cast<size_t>(kMaxMediaPackets) && !received_packet_list->empty()) {
    const int diff = std::abs(static_cast<int>(received_packet_list->front()->seq_num) -
                              static_cast<int>(recovered_packet_list->back()->seq_num));
    if (diff > kMaxMediaPackets) ResetState(recovered_packet_list);
  }
  InsertPackets(received_packet_list, recovered_packet_list);
  AttemptRecover(recovered_packet_list);
  return 0;
}

void ForwardErrorCorrection::InsertPackets(ReceivedPacketList* received_packet_list,
                                           RecoveredPacketList* recovered_packet_list) {
  while (!received_packet_list->empty()) {
    ReceivedPacket* rx = received_packet_list->front();
    received_packet_list->pop_front();
    if (rx->pkt != nullptr) {
      if (rx->is_fec) {
        InsertFECPacket(rx, recovered_packet_list);
      } else {
        InsertMediaPacket(rx, recovered_packet_list);
      }
    }
    delete rx;
  }
  DiscardOldPackets(recovered_packet_list);
}

void ForwardErrorCorrection::InsertMediaPacket(ReceivedPacket* rx_packet, RecoveredPacketList* recovered_packet_list) {
  if (rx_packet->pkt->length < kRtpHeaderSize || rx_packet->pkt->length > kFecMaxPacketSize) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Media packet %u of %u bytes dropped before FEC decoding.",
               rx_packet->seq_num, rx_packet->pkt->length);
    return;
  }
  for (const RecoveredPacket* existing : *recovered_packet_list) {
    if (existing->seq_num == rx_packet->seq_num) return;  // duplicate: the record drops its reference
  }
  RecoveredPacket* recovered = new RecoveredPacket;
  recovered->was_recovered = false;
  recovered->returned = true;  // the caller delivered it already
  recovered->seq_num = rx_packet->seq_num;
  recovered->pkt = rx_packet->pkt;
  rx_packet->pkt = nullptr;
  InsertSorted(recovered_packet_list, recovered);
  UpdateCoveringFECPackets(recovered);
}

void ForwardErrorCorrection::UpdateCoveringFECPackets(RecoveredPacket* packet) {
  for (FecPacket* fec : fec_packet_list_) {
    for (ProtectedPacket* prot : fec->protected_pkt_list) {
      if (prot->seq_num == packet->seq_num && prot->pkt == nullptr) {
        prot->pkt = packet->pkt;
        prot->pkt->AddRef();
      }
    }
  }
}

void ForwardErrorCorrection::InsertFECPacket(ReceivedPacket* rx_packet,
                                             const RecoveredPacketList* recovered_packet_list) {
  fec_packet_received_ = true;
  const Packet* pkt = rx_packet->pkt;
  // Headers from the network are checked before they are trusted.
  if (pkt->length < kFecHeaderSize + kUlpHeaderSizeLBitClear) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "FEC packet %u (%u bytes) is shorter than its headers.",
               rx_packet->seq_num, pkt->length);
    return;
  }
  const bool l_bit = (pkt->data[0] & 0x40) != 0;
  const int header = kFecHeaderSize + UlpHeaderSize(l_bit);
  if (pkt->length < header) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "FEC packet %u (%u bytes) is shorter than its headers.",
               rx_packet->seq_num, pkt->length);
    return;
  }
  const int protection_length = BufferToUWord16(&pkt->data[10]);
  if (protection_length > pkt->length - header) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "FEC packet %u protects %d bytes but carries %d.",
               rx_packet->seq_num, protection_length, pkt->length - header);
    return;
  }
  for (const FecPacket* existing : fec_packet_list_) {
    if (existing->seq_num == rx_packet->seq_num) return;
  }

  const int mask_bytes = l_bit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  const uint16_t seq_base = BufferToUWord16(&pkt->data[2]);
  FecPacket* fec = new FecPacket;
  fec->seq_num = rx_packet->seq_num;
  fec->ssrc = rx_packet->ssrc;
  for (int byte = 0; byte < mask_bytes; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      if (pkt->data[12 + byte] & (0x80 >> bit)) {
        ProtectedPacket* prot = new ProtectedPacket;
        prot->seq_num = static_cast<uint16_t>(seq_base + (byte << 3) + bit);
        fec->protected_pkt_list.push_back(prot);
      }
    }
  }
  if (fec->protected_pkt_list.empty()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "FEC packet %u has an all-zero packet mask.", fec->seq_num);
    delete fec;
    return;
  }
  fec->pkt = rx_packet->pkt;
  rx_packet->pkt = nullptr;
  AssignRecoveredPackets(fec, recovered_packet_list);
  InsertSorted(&fec_packet_list_, fec);
  if (fec_packet_list_.size() > static_cast<size_t>(kMaxFecPackets)) {
    DiscardFECPacket(fec_packet_list_.front());
    fec_packet_list_.pop_front();
  }
}

void ForwardErrorCorrection::AssignRecoveredPackets(FecPacket* fec_packet,
                                                    const RecoveredPacketList* recovered_packets) {
  for (ProtectedPacket* prot : fec_packet->protected_pkt_list) {
    for (const RecoveredPacket* rec : *recovered_packets) {
      if (rec->seq_num == prot->seq_num) {
        prot->pkt = rec->pkt;
        prot->pkt->AddRef();
        break;
      }
    }
  }
}

int ForwardErrorCorrection::NumCoveredPacketsMissing(const FecPacket* fec_packet) {
  int missing = 0;
  for (const ProtectedPacket* prot : fec_packet->protected_pkt_list) {
    if (prot->pkt == nullptr && ++missing > 1) break;
  }
  return missing;
}

bool ForwardErrorCorrection::InitRecovery(const FecPacket* fec_packet, RecoveredPacket* recovered) {
  const bool l_bit = (fec_packet->pkt->data[0] & 0x40) != 0;
  const int header = kFecHeaderSize + UlpHeaderSize(l_bit);
  const int protection_length = BufferToUWord16(&fec_packet->pkt->data[10]);
  recovered->pkt = new Packet;
  std::memset(recovered->pkt->data, 0, kFecMaxPacketSize);
  recovered->returned = false;
  recovered->was_recovered = true;
  if (protection_length + kRtpHeaderSize > kFecMaxPacketSize) return false;
  std::memcpy(recovered->pkt->data, fec_packet->pkt->data, 2);
  std::memcpy(recovered->pkt->data + 4, fec_packet->pkt->data + 4, 4);
  std::memcpy(recovered->length_recovery, fec_packet->pkt->data + 8, 2);
  RtpUtility::AssignUWord32ToBuffer(recovered->pkt->data + 8, fec_packet->ssrc);
  std::memcpy(recovered->pkt->data + kRtpHeaderSize, fec_packet->pkt->data + header, protection_length);
  return true;
}

void ForwardErrorCorrection::XorPackets(const Packet* src_packet, RecoveredPacket* dst_packet) {
  uint8_t* dst = dst_packet->pkt->data;
  dst[0] ^= src_packet->data[0];
  dst[1] ^= src_packet->data[1];
  for (int b = 4; b < 8; ++b) dst[b] ^= src_packet->data[b];
  const uint16_t payload_length = static_cast<uint16_t>(src_packet->length - kRtpHeaderSize);
  dst_packet->length_recovery[0] ^= static_cast<uint8_t>(payload_length >> 8);
  dst_packet->length_recovery[1] ^= static_cast<uint8_t>(payload_length);
  for (int b = kRtpHeaderSize; b < src_packet->length; ++b) dst[b] ^= src_packet->data[b];
}

bool ForwardErrorCorrection::FinishRecovery(RecoveredPacket* recovered) {
  const int length = BufferToUWord16(recovered->length_recovery) + kRtpHeaderSize;
  if (length > kFecMaxPacketSize) return false;
  recovered->pkt->data[0] |= 0x80;
  recovered->pkt->data[0] &= 0xbf;
  AssignUWord16ToBuffer(recovered->pkt->data + 2, recovered->seq_num);
  recovered->pkt->length = static_cast<uint16_t>(length);
  return true;
}

void ForwardErrorCorrection::AttemptRecover(RecoveredPacketList* recovered_packet_list) {
  auto it = fec_packet_list_.begin();
  while (it != fec_packet_list_.end()) {
    FecPacket* fec = *it;
    const int missing = NumCoveredPacketsMissing(fec);
    if (missing > 1) {
      ++it;
      continue;
    }
    if (missing == 1) {
      RecoveredPacket* recovered = new RecoveredPacket;
      bool ok = InitRecovery(fec, recovered);
      for (const ProtectedPacket* prot : fec->protected_pkt_list) {
        if (prot->pkt == nullptr) {
          recovered->seq_num = prot->seq_num;
        } else if (ok) {
          XorPackets(prot->pkt, recovered);
        }
      }
      ok = ok && FinishRecovery(recovered);
      if (ok) {
        InsertSorted(recovered_packet_list, recovered);
        UpdateCoveringFECPackets(recovered);
        DiscardOldPackets(recovered_packet_list);
      } else {
        // The length field is only known once every covered packet is XORed in.
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "FEC packet %u would recover a packet over %d bytes; dropped.",
                   fec->seq_num, kFecMaxPacketSize);
        delete recovered;
      }
      DiscardFECPacket(fec);
      fec_packet_list_.erase(it);
      it = fec_packet_list_.begin();  // a recovery may complete an older group
      continue;
    }
    DiscardFECPacket(fec);
    it = fec_packet_list_.erase(it);
  }
}

void ForwardErrorCorrection::DiscardFECPacket(FecPacket* fec_packet) {
  for (ProtectedPacket* prot : fec_packet->protected_pkt_list) {
    if (prot->pkt != nullptr) prot->pkt->Release();
    delete prot;
  }
  if (fec_packet->pkt != nullptr) fec_packet->pkt->Release();
  delete fec_packet;
}

void ForwardErrorCorrection::DiscardOldPackets(RecoveredPacketList* recovered_packet_list) {
  while (recovered_packet_list->size() > static_cast<size_t>(kMaxMediaPackets)) {
    delete recovered_packet_list->front();
    recovered_packet_list->pop_front();
  }
}

namespace internal {

const PacketMaskTable& PacketMaskTableFor(FecMaskType fec_mask_type, int num_media_packets) {
  if (fec_mask_type == kFecMaskBursty && num_media_packets <= kPacketMaskBurstyTbl.rows) return kPacketMaskBurstyTbl;
  return kPacketMaskRandomTbl;
}

namespace {

// Copies each row of a narrower mask into the start of a wider row.
void FitSubMask(int num_mask_bytes, int num_sub_mask_bytes, int num_rows, const uint8_t* sub_mask,
                uint8_t* packet_mask) {
  for (int row = 0; row < num_rows; ++row) {
    std::memcpy(packet_mask + row * num_mask_bytes, sub_mask + row * num_sub_mask_bytes,
                std::min(num_mask_bytes, num_sub_mask_bytes));
  }
}

int SetProtectionAllocation(int num_media_packets, int num_fec_packets, int num_imp_packets) {
  if (num_fec_packets == 1 && num_media_packets > 2 * num_imp_packets) return 0;
  return std::min(num_imp_packets, static_cast<int>(0.5f * num_fec_packets));
}

void ImportantPacketProtection(int num_fec_for_imp_packets, int num_imp_packets, int num_mask_bytes,
                               const PacketMaskTable& mask_table, uint8_t* packet_mask) {
  const int sub_mask_bytes = num_imp_packets > 16 ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  FitSubMask(num_mask_bytes, sub_mask_bytes, num_fec_for_imp_packets,
             mask_table.Mask(num_imp_packets, num_fec_for_imp_packets), packet_mask);
}

}  // namespace

void GeneratePacketMasks(int num_media_packets, int num_fec_packets, int num_imp_packets,
                         bool use_unequal_protection, const PacketMaskTable& mask_table, uint8_t* packet_mask) {
  const int num_mask_bytes = num_media_packets > 16 ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  if (!use_unequal_protection || num_imp_packets == 0) {
    std::memcpy(packet_mask, mask_table.Mask(num_media_packets, num_fec_packets), num_fec_packets * num_mask_bytes);
    return;
  }
  const int num_fec_for_imp = SetProtectionAllocation(num_media_packets, num_fec_packets, num_imp_packets);
  if (num_fec_for_imp > 0) {
    ImportantPacketProtection(num_fec_for_imp, num_imp_packets, num_mask_bytes, mask_table, packet_mask);
  }
  const int remaining = num_fec_packets - num_fec_for_imp;
  if (remaining > 0) {
    std::memcpy(packet_mask + num_fec_for_imp * num_mask_bytes, mask_table.Mask(num_media_packets, remaining),
                remaining * num_mask_bytes);
  }
}

}  // namespace internal

}  // namespace KovraRTC
