// Temporary maximum media bit rate requests (RFC 5104): the table the
// requests and bounding sets are held in, and the helper that keeps the
// candidate set (every valid request received), the bounding set computed
// from it (the requests that limit the sender at some packet rate) and the
// set to announce in a TMMBN.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace KovraRTC {

class CriticalSectionWrapper;

class TMMBRSet {
 public:
  // Grows the allocation to n entries when smaller, zeroes every entry
  // and empties the set.
  void VerifyAndAllocateSet(uint32_t n);
  // Grows the allocation; entries and length are kept.
  void VerifyAndAllocateSetKeepingData(uint32_t n);
  // Writes entry i (below the allocated size; others are refused).
  void SetEntry(uint32_t i, uint32_t tmmbr_kbit, uint32_t packet_overhead, uint32_t ssrc);
  void AddEntry(uint32_t tmmbr_kbit, uint32_t packet_overhead, uint32_t ssrc);
  // Removes entry i, shifting the later ones down; the allocation stays.
  void RemoveEntry(uint32_t i);
  void SwapEntries(uint32_t i, uint32_t j);
  void ClearEntry(uint32_t i) { SetEntry(i, 0, 0, 0); }

  uint32_t Tmmbr(int i) const { return entries_[static_cast<size_t>(i)].tmmbr; }
  uint32_t PacketOH(int i) const { return entries_[static_cast<size_t>(i)].packet_overhead; }
  uint32_t Ssrc(int i) const { return entries_[static_cast<size_t>(i)].ssrc; }
  uint32_t lengthOfSet() const { return length_; }
  uint32_t sizeOfSet() const { return static_cast<uint32_t>(entries_.size()); }

 private:
  struct Entry {
    uint32_t tmmbr = 0;
    uint32_t packet_overhead = 0;
    uint32_t ssrc = 0;
  };
  std::vector<Entry> entries_;
  uint32_t length_ = 0;
};

class TMMBRHelp {
 public:
  TMMBRHelp();
  virtual ~TMMBRHelp();

  TMMBRSet* VerifyAndAllocateCandidateSet(uint32_t n);
  TMMBRSet* VerifyAndAllocateBoundingSet(uint32_t n);
  int32_t VerifyAndAllocateBoundingSetToSend(uint32_t n);
  // The set to announce: a copy of bounding_set (empty for null) with every
  // bitrate lowered to max_kbit when that is not 0.
  int32_t SetTMMBRBoundingSetToSend(const TMMBRSet* bounding_set, uint32_t max_kbit);

  TMMBRSet* BoundingSet() { return &bounding_set_; }
  TMMBRSet* CandidateSet() { return &candidate_set_; }
  TMMBRSet* BoundingSetToSend() { return &bounding_set_to_send_; }
  const TMMBRSet* BoundingSetToSend() const { return &bounding_set_to_send_; }

  // The bounding set of the candidates: its size (0 without candidates,
  // with *bounding_set unchanged), -1 on failure.
  int32_t FindTMMBRBoundingSet(TMMBRSet*& bounding_set);
  bool IsOwner(uint32_t ssrc, uint32_t length) const;
  // The lowest candidate bitrate, at least 30 kbit/s; false without an
  // allocated candidate set.
  bool CalcMinBitRate(uint32_t* min_bitrate_kbit) const;

 private:
  int32_t FindTMMBRBoundingSet(int32_t num_candidates, TMMBRSet& candidates);

  std::unique_ptr<CriticalSectionWrapper> crit_;
  TMMBRSet candidate_set_;
  TMMBRSet bounding_set_;
  TMMBRSet bounding_set_to_send_;
  std::vector<float> intersection_;
  std::vector<float> max_pr_;
};

}  // namespace KovraRTC
