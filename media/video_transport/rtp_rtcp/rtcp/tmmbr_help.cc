/*
 * Finds which TMMBR requests actually limit a sender, given that each one combines a bitrate with
 * a per-packet overhead. Requests are placed in the candidate set, FindTMMBRBoundingSet reduces a
 * copy of them to the bounding set, and a capped copy can be kept as the set to send. IsOwner and
 * CalcMinBitRate answer from the bounding and candidate sets. TMMBRHelp holds its lock within
 * these calls, while TMMBRSet has none of its own.
 */
#include "media/video_transport/rtp_rtcp/rtcp/tmmbr_help.h"

#include <algorithm>

#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {

namespace {
constexpr uint32_t kMinTmmbrKbit = 30;
}

// Ensures room for at least n entries and never shrinks. All entries are reset, including those
// beyond n, and the set counts as empty afterwards.
void TMMBRSet::VerifyAndAllocateSet(uint32_t n) {
  if (n > entries_.size()) entries_.resize(n);
  std::fill(entries_.begin(), entries_.end(), Entry());
  length_ = 0;
}

void TMMBRSet::VerifyAndAllocateSetKeepingData(uint32_t n) {
  if (n > entries_.size()) entries_.resize(n);
}

// An index outside the allocated room is ignored. Writing past length_ extends it: setting entry 3
// of an empty set makes the length 4, with entries 0 to 2 left as they were.
void TMMBRSet::SetEntry(uint32_t i, uint32_t tmmbr_kbit, uint32_t packet_overhead, uint32_t ssrc) {
  if (i >= entries_.size()) return;
  entries_[i].tmmbr = tmmbr_kbit;
  entries_[i].packet_overhead = packet_overhead;
  entries_[i].ssrc = ssrc;
  if (i >= length_) length_ = i + 1;
}

// Appends at length_; when the allocated room is full the entry is dropped, because SetEntry
// ignores the index.
void TMMBRSet::AddEntry(uint32_t tmmbr_kbit, uint32_t packet_overhead, uint32_t ssrc) {
  SetEntry(length_, tmmbr_kbit, packet_overhead, ssrc);
}

void TMMBRSet::RemoveEntry(uint32_t i) {
  if (i >= length_) return;
  entries_.erase(entries_.begin() + i);
  // Refills the slot at the end so that removal shortens length_ but not the allocated room.
  entries_.push_back(Entry());
  --length_;
}

void TMMBRSet::SwapEntries(uint32_t i, uint32_t j) {
  if (i >= entries_.size() || j >= entries_.size()) return;
  std::swap(entries_[i], entries_[j]);
}

TMMBRHelp::TMMBRHelp() : crit_(CriticalSectionWrapper::CreateCriticalSection()) {}

TMMBRHelp::~TMMBRHelp() = default;

// Empties the set and hands out the member itself, not a copy. The caller fills it in before
// asking for the bounding set.
TMMBRSet* TMMBRHelp::VerifyAndAllocateCandidateSet(uint32_t n) {
  CriticalSectionScoped cs(crit_.get());
  candidate_set_.VerifyAndAllocateSet(n);
  return &candidate_set_;
}

TMMBRSet* TMMBRHelp::VerifyAndAllocateBoundingSet(uint32_t n) {
  CriticalSectionScoped cs(crit_.get());
  if (bounding_set_.lengthOfSet() < n) {
    intersection_.assign(n, 0.0f);
    max_pr_.assign(n, 0.0f);
  }
  bounding_set_.VerifyAndAllocateSet(n);
  return &bounding_set_;
}

int32_t TMMBRHelp::VerifyAndAllocateBoundingSetToSend(uint32_t n) {
  CriticalSectionScoped cs(crit_.get());
  bounding_set_to_send_.VerifyAndAllocateSet(n);
  return 0;
}

// Replaces the whole set to send; null empties it. With a cap of 500, entries of 800 and 300 are
// stored as 500 and 300.
int32_t TMMBRHelp::SetTMMBRBoundingSetToSend(const TMMBRSet* bounding_set, uint32_t max_kbit) {
  CriticalSectionScoped cs(crit_.get());
  if (bounding_set == nullptr) {
    bounding_set_to_send_.VerifyAndAllocateSet(0);
    return 0;
  }
  bounding_set_to_send_.VerifyAndAllocateSet(bounding_set->lengthOfSet());
  for (uint32_t i = 0; i < bounding_set->lengthOfSet(); ++i) {
    uint32_t kbit = bounding_set->Tmmbr(static_cast<int>(i));
    if (max_kbit != 0 && max_kbit < kbit) kbit = max_kbit;
    bounding_set_to_send_.SetEntry(i, kbit, bounding_set->PacketOH(static_cast<int>(i)),
                                   bounding_set->Ssrc(static_cast<int>(i)));
  }
  return 0;
}

// Returns the number of bounding entries and points bounding_set at the member holding them. It
// answers 0 when no candidate has a nonzero bitrate and -1 when the search fails; in both cases
// the caller's pointer is left alone.
int32_t TMMBRHelp::FindTMMBRBoundingSet(TMMBRSet*& bounding_set) {
  CriticalSectionScoped cs(crit_.get());
  // The search sorts and clears its input, so it works on a copy and the candidates stay intact
  // for CalcMinBitRate.
  TMMBRSet working;
  working.VerifyAndAllocateSet(candidate_set_.sizeOfSet());
  int32_t n = 0;
  for (uint32_t i = 0; i < candidate_set_.lengthOfSet(); ++i) {
    const int k = static_cast<int>(i);
    if (candidate_set_.Tmmbr(k) != 0) {
      working.AddEntry(candidate_set_.Tmmbr(k), candidate_set_.PacketOH(k), candidate_set_.Ssrc(k));
      ++n;
    }
  }
  if (n == 0) return 0;
  const int32_t found = FindTMMBRBoundingSet(n, working);
  if (found <= 0 || static_cast<uint32_t>(found) > candidate_set_.sizeOfSet()) return -1;
  bounding_set = &bounding_set_;
  return found;
}

// Called with the lock held.
int32_t TMMBRHelp::FindTMMBRBoundingSet(int32_t num_candidates, TMMBRSet& candidates) {
  // Each candidate adds at most one entry, so arrays of this size are enough for append.
  const uint32_t size = candidates.sizeOfSet();
  bounding_set_.VerifyAndAllocateSet(size);
  intersection_.assign(size, 0.0f);
  max_pr_.assign(size, 0.0f);
  uint32_t count = 0;
  auto append = [&](int i, float intersection, float max_pr) {
    bounding_set_.SetEntry(count, candidates.Tmmbr(i), candidates.PacketOH(i), candidates.Ssrc(i));
    intersection_[count] = intersection;
    max_pr_[count] = max_pr;
    ++count;
  };
  auto max_packet_rate = [](uint32_t kbit, uint32_t overhead) {
    // The packet rate at which overhead alone uses up the bitrate: 100 kbit/s with 40 bytes gives
    // 100000 / 320 = 312.5 packets/s. Zero overhead has no such limit, so a value near the float
    // maximum stands in and avoids dividing by zero.
    return overhead == 0 ? 3.4e38f : static_cast<float>(kbit) * 1000.0f / (static_cast<float>(overhead) * 8.0f);
  };
  const int s = static_cast<int>(size);

  if (num_candidates == 1) {
    for (int i = 0; i < s; ++i) {
      if (candidates.Tmmbr(i) != 0) append(i, 0.0f, max_packet_rate(candidates.Tmmbr(i), candidates.PacketOH(i)));
    }
    return count == 1 ? 1 : -1;
  }

  // Stable sort by overhead, ascending.
  for (int i = s - 1; i > 0; --i) {
    for (int j = 0; j < i; ++j) {
      if (candidates.PacketOH(j + 1) < candidates.PacketOH(j)) candidates.SwapEntries(static_cast<uint32_t>(j), static_cast<uint32_t>(j + 1));
    }
  }
  // Per overhead keep the lowest bitrate (the first of equals).
  for (int i = 0; i < s; ++i) {
    if (candidates.Tmmbr(i) == 0) continue;
    for (int j = i + 1; j < s; ++j) {
      if (candidates.Tmmbr(j) == 0 || candidates.PacketOH(j) != candidates.PacketOH(i)) continue;
      if (candidates.Tmmbr(j) < candidates.Tmmbr(i)) {
        // Puts the lower bitrate at i, so clearing j drops the looser request in either case. Both
        // have the same overhead, so the sort order survives.
        candidates.SwapEntries(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
      }
      candidates.ClearEntry(static_cast<uint32_t>(j));
    }
  }
  // The lowest bitrate (the last of equals) bounds at packet rate 0.
  int min_index = -1;
  for (int i = 0; i < s; ++i) {
    if (candidates.Tmmbr(i) == 0) continue;
    // After the sort, the last of equal bitrates has the largest overhead and so is the tightest
    // at any positive packet rate.
    if (min_index < 0 || candidates.Tmmbr(i) <= candidates.Tmmbr(min_index)) min_index = i;
  }
  if (min_index < 0) return -1;
  const uint32_t first_overhead = candidates.PacketOH(min_index);
  append(min_index, 0.0f, max_packet_rate(candidates.Tmmbr(min_index), first_overhead));
  candidates.ClearEntry(static_cast<uint32_t>(min_index));
  for (int i = 0; i < s; ++i) {
    // These have less overhead and no lower bitrate than the first bounding entry, so they can
    // never be the tighter limit. Removing them also keeps the overhead differences below
    // positive.
    if (candidates.Tmmbr(i) != 0 && candidates.PacketOH(i) < first_overhead) candidates.ClearEntry(static_cast<uint32_t>(i));
  }

  for (int c = 0; c < s; ++c) {
    if (candidates.Tmmbr(c) == 0) continue;
    const uint32_t kbit_u = candidates.Tmmbr(c), overhead_u = candidates.PacketOH(c), ssrc = candidates.Ssrc(c);
    const float kbit = static_cast<float>(kbit_u);
    const float overhead = static_cast<float>(overhead_u);
    const float own_max_pr = max_packet_rate(kbit_u, overhead_u);
    candidates.ClearEntry(static_cast<uint32_t>(c));
    // Tests the candidate against the last bounding entry, stepping back each time one is removed.
    // After 100 kbit/s with 40 bytes, 120 with 60 crosses at 20000 / 160 = 125 packets/s and is
    // added. Then 130 with 80 crosses that one at 62.5, before it starts to bind, so it is
    // removed; against the first entry the crossing is 93.75 and the candidate is added there.
    for (;;) {
      if (count == 0) {
        // Everything it was tested against was less restrictive.
        bounding_set_.SetEntry(0, kbit_u, overhead_u, ssrc);
        intersection_[0] = 0.0f;
        max_pr_[0] = own_max_pr;
        count = 1;
        break;
      }
      const int last = static_cast<int>(count) - 1;
      // Signed differences: a later candidate may ask for less than the
      // last bounding entry, which then bounds nowhere.
      const float rate = (kbit - static_cast<float>(bounding_set_.Tmmbr(last))) * 1000.0f /
                         ((overhead - static_cast<float>(bounding_set_.PacketOH(last))) * 8.0f);
      if (intersection_[static_cast<size_t>(last)] >= rate) {
        bounding_set_.RemoveEntry(static_cast<uint32_t>(last));
        intersection_[static_cast<size_t>(last)] = 0.0f;
        max_pr_[static_cast<size_t>(last)] = 0.0f;
        --count;
        continue;
      }
      // A crossing at or beyond the last entry's maximum packet rate lies where that entry leaves
      // no media bitrate, so the candidate never limits and is dropped.
      if (rate < max_pr_[static_cast<size_t>(last)]) {
        bounding_set_.SetEntry(count, kbit_u, overhead_u, ssrc);
        intersection_[count] = rate;
        max_pr_[count] = own_max_pr;
        ++count;
      }
      break;
    }
  }
  return static_cast<int32_t>(count);
}

bool TMMBRHelp::IsOwner(uint32_t ssrc, uint32_t length) const {
  CriticalSectionScoped cs(crit_.get());
  // Clamped to the allocated room, so a length that is too large cannot read past the set.
  const uint32_t n = std::min(length, bounding_set_.sizeOfSet());
  for (uint32_t i = 0; i < n; ++i) {
    if (bounding_set_.Ssrc(static_cast<int>(i)) == ssrc) return true;
  }
  return false;
}

// Answers false, without writing the result, while the candidate set has no room allocated. If it
// has room but no entries, the result is 0xFFFFFFFF and the answer is true.
bool TMMBRHelp::CalcMinBitRate(uint32_t* min_bitrate_kbit) const {
  CriticalSectionScoped cs(crit_.get());
  if (candidate_set_.sizeOfSet() == 0) return false;
  uint32_t min = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < candidate_set_.lengthOfSet(); ++i) {
    // Raises each request to the floor before comparing, so 10 and 200 give 30. Zero entries count
    // as 30 here, although the bounding search skips them.
    const uint32_t kbit = std::max(candidate_set_.Tmmbr(static_cast<int>(i)), kMinTmmbrKbit);
    min = std::min(min, kbit);
  }
  *min_bitrate_kbit = min;
  return true;
}

}  // namespace KovraRTC
