#include "media/audio_coding/nack.h"

namespace KovraRTC {
namespace acm2 {

namespace {
const int kDefaultSampleRateKhz = 48;
const int kDefaultPacketSizeMs = 20;
}  // namespace

Nack* Nack::Create(int nack_threshold_packets) { return new Nack(nack_threshold_packets); }

Nack::Nack(int nack_threshold_packets)
    : nack_threshold_packets_(nack_threshold_packets),
      sequence_num_last_received_rtp_(0),
      timestamp_last_received_rtp_(0),
      any_rtp_received_(false),
      sequence_num_last_decoded_rtp_(0),
      timestamp_last_decoded_rtp_(0),
      any_rtp_decoded_(false),
      sample_rate_khz_(kDefaultSampleRateKhz),
      samples_per_packet_(kDefaultSampleRateKhz * kDefaultPacketSizeMs),
      max_nack_list_size_(kNackListSizeLimit) {}

Nack::~Nack() {}

void Nack::UpdateSampleRate(int sample_rate_hz) {
  // A rate below 1 kHz would make the kHz rate 0, a divisor.
  if (sample_rate_hz < 1000) return;
  sample_rate_khz_ = sample_rate_hz / 1000;
}

uint32_t Nack::EstimateTimestamp(uint16_t sequence_number) const {
  uint16_t diff = static_cast<uint16_t>(sequence_number - sequence_num_last_received_rtp_);
  return static_cast<uint32_t>(diff) * static_cast<uint32_t>(samples_per_packet_) +
         timestamp_last_received_rtp_;
}

int Nack::TimeToPlay(uint32_t timestamp) const {
  uint32_t diff = timestamp - timestamp_last_decoded_rtp_;
  return static_cast<int>(diff / static_cast<uint32_t>(sample_rate_khz_));
}

void Nack::UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp) {
  if (!any_rtp_received_) {
    sequence_num_last_received_rtp_ = sequence_number;
    timestamp_last_received_rtp_ = timestamp;
    any_rtp_received_ = true;
    if (!any_rtp_decoded_) {
      sequence_num_last_decoded_rtp_ = sequence_number;
      timestamp_last_decoded_rtp_ = timestamp;
    }
    return;
  }
  if (sequence_number == sequence_num_last_received_rtp_) return;

  nack_list_.erase(sequence_number);

  if (IsNewerSequenceNumber(sequence_num_last_received_rtp_, sequence_number)) return;

  uint16_t seq_diff = static_cast<uint16_t>(sequence_number - sequence_num_last_received_rtp_);
  samples_per_packet_ =
      static_cast<int>((timestamp - timestamp_last_received_rtp_) / seq_diff);

  ChangeFromLateToMissing(sequence_number);
  if (IsNewerSequenceNumber(sequence_number,
                            static_cast<uint16_t>(sequence_num_last_received_rtp_ + 1)))
    AddToList(sequence_number);

  sequence_num_last_received_rtp_ = sequence_number;
  timestamp_last_received_rtp_ = timestamp;
  LimitNackListSize();
}

void Nack::ChangeFromLateToMissing(uint16_t sequence_number_current_received_rtp) {
  const uint16_t limit =
      static_cast<uint16_t>(sequence_number_current_received_rtp - nack_threshold_packets_);
  for (auto& it : nack_list_) {
    if (!IsNewerSequenceNumber(limit, it.first)) break;
    it.second.is_missing = true;
  }
}

void Nack::AddToList(uint16_t sequence_number_current_received_rtp) {
  const uint16_t s = sequence_number_current_received_rtp;
  const uint16_t upper_bound_missing = static_cast<uint16_t>(s - nack_threshold_packets_);
  // Only the numbers the size limit keeps are inserted: a jump of tens of
  // thousands must not insert (and then erase) every number in between.
  uint16_t first = static_cast<uint16_t>(sequence_num_last_received_rtp_ + 1);
  const uint16_t gap = static_cast<uint16_t>(s - first);
  if (gap > max_nack_list_size_) first = static_cast<uint16_t>(s - max_nack_list_size_);
  for (uint16_t n = first; n != s; ++n) {
    NackElement element;
    element.estimated_timestamp = EstimateTimestamp(n);
    element.time_to_play_ms = TimeToPlay(element.estimated_timestamp);
    element.is_missing = IsNewerSequenceNumber(upper_bound_missing, n);
    nack_list_[n] = element;
  }
}

void Nack::UpdateEstimatedPlayoutTimeBy10ms() {
  while (!nack_list_.empty() && nack_list_.begin()->second.time_to_play_ms <= 10)
    nack_list_.erase(nack_list_.begin());
  for (auto& it : nack_list_) it.second.time_to_play_ms -= 10;
}

void Nack::UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp) {
  if (IsNewerSequenceNumber(sequence_number, sequence_num_last_decoded_rtp_) ||
      !any_rtp_decoded_) {
    sequence_num_last_decoded_rtp_ = sequence_number;
    timestamp_last_decoded_rtp_ = timestamp;
    while (!nack_list_.empty() &&
           !IsNewerSequenceNumber(nack_list_.begin()->first, sequence_number))
      nack_list_.erase(nack_list_.begin());
    for (auto& it : nack_list_)
      it.second.time_to_play_ms = TimeToPlay(it.second.estimated_timestamp);
  } else {
    // The same packet is still playing: 10 ms have passed.
    UpdateEstimatedPlayoutTimeBy10ms();
    timestamp_last_decoded_rtp_ += static_cast<uint32_t>(sample_rate_khz_ * 10);
  }
  any_rtp_decoded_ = true;
}

std::vector<uint16_t> Nack::GetNackList(int round_trip_time_ms) const {
  std::vector<uint16_t> list;
  for (const auto& it : nack_list_)
    if (it.second.is_missing && it.second.time_to_play_ms > round_trip_time_ms)
      list.push_back(it.first);
  return list;
}

void Nack::Reset() {
  nack_list_.clear();
  sequence_num_last_received_rtp_ = 0;
  timestamp_last_received_rtp_ = 0;
  any_rtp_received_ = false;
  sequence_num_last_decoded_rtp_ = 0;
  timestamp_last_decoded_rtp_ = 0;
  any_rtp_decoded_ = false;
  sample_rate_khz_ = kDefaultSampleRateKhz;
  samples_per_packet_ = kDefaultSampleRateKhz * kDefaultPacketSizeMs;
}

int Nack::SetMaxNackListSize(size_t max_nack_list_size) {
  if (max_nack_list_size == 0 || max_nack_list_size > kNackListSizeLimit) return -1;
  max_nack_list_size_ = max_nack_list_size;
  LimitNackListSize();
  return 0;
}

void Nack::LimitNackListSize() {
  const uint16_t limit = static_cast<uint16_t>(sequence_num_last_received_rtp_ -
                                               static_cast<uint16_t>(max_nack_list_size_) - 1);
  while (!nack_list_.empty() && !IsNewerSequenceNumber(nack_list_.begin()->first, limit))
    nack_list_.erase(nack_list_.begin());
}

std::vector<std::pair<uint16_t, Nack::NackElement>> Nack::Elements() const {
  return std::vector<std::pair<uint16_t, NackElement>>(nack_list_.begin(), nack_list_.end());
}

}  // namespace acm2
}  // namespace KovraRTC
