/*
 * Takes packets into a jitter buffer, steers its target delay and reports its state. Create builds
 * the parts; the constructor then lets SetSampleRateAndChannels build what depends on rate and
 * channel count. An arriving packet passes through InsertPacketInternal, which sorts out
 * duplicates and the second stream, unpacks redundancy, telephone events and frames, fills
 * packet_buffer_ and last feeds the arrival to delay_manager_. first_packet_ and new_codec_ carry
 * a restart from one call to the next. Entry points hold crit_sect_; the helpers they call take no
 * lock and rely on it.
 */
#include "media/audio_coding/jitter_buffer/neteq_impl.h"

#include <algorithm>
#include <cstring>

#include "media/audio_coding/jitter_buffer/playout/accelerate.h"
#include "media/audio_coding/jitter_buffer/buffers/audio_multi_vector.h"
#include "media/audio_coding/jitter_buffer/playout/background_noise.h"
#include "media/audio_coding/jitter_buffer/control/buffer_level_filter.h"
#include "media/audio_coding/jitter_buffer/playout/comfort_noise.h"
#include "media/audio_coding/jitter_buffer/control/decision_logic.h"
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/control/delay_manager.h"
#include "media/audio_coding/jitter_buffer/control/delay_peak_detector.h"
#include "media/audio_coding/jitter_buffer/buffers/dtmf_buffer.h"
#include "media/audio_coding/jitter_buffer/playout/dtmf_tone_generator.h"
#include "media/audio_coding/jitter_buffer/playout/expand.h"
#include "media/audio_coding/jitter_buffer/buffers/lbr_stream.h"
#include "media/audio_coding/jitter_buffer/playout/local_cng.h"
#include "media/audio_coding/jitter_buffer/playout/merge.h"
#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"
#include "media/audio_coding/jitter_buffer/buffers/payload_splitter.h"
#include "media/audio_coding/jitter_buffer/playout/post_decode_vad.h"
#include "media/audio_coding/jitter_buffer/playout/preemptive_expand.h"
#include "media/audio_coding/jitter_buffer/playout/random_vector.h"
#include "media/audio_coding/jitter_buffer/playout/recap.h"
#include "media/audio_coding/jitter_buffer/control/rtcp.h"
#include "media/audio_coding/jitter_buffer/control/statistics_calculator.h"
#include "media/audio_coding/jitter_buffer/buffers/sync_buffer.h"
#include "media/audio_coding/jitter_buffer/buffers/timestamp_scaler.h"
#include "media/audio_file/audio_file_pcm_buffer.h"
#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/logging.h"
#include "media/base/signal_processing/signal_processing.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// A sync packet has no payload of its own, yet InsertPacketInternal refuses null and retypes most
// empty payloads. These four bytes avoid both.
const uint8_t kSyncPayload[4] = {'s', 'y', 'n', 'c'};
const uint8_t kZeroByte[1] = {0};
const uint8_t* packet_zero_byte() { return kZeroByte; }

// a is older than b: (a - b) taken unsigned exceeds 2^31 - 2.
bool IsOlder(uint32_t a, uint32_t b) { return static_cast<uint32_t>(a - b) > 0x7FFFFFFEu; }

// Serial-number comparison of 16-bit sequence numbers.
bool IsNewerSequence(uint16_t a, uint16_t b) {
  // a = 2 and b = 65534 differ by 4 after the wrap, so a is newer; the reverse gives 65532 and is
  // not. Numbers exactly 0x8000 apart are newer in neither direction.
  return a != b && static_cast<uint16_t>(a - b) < 0x8000;
}

}  // namespace

NetEq* NetEq::Create(const Config& config) {
  BufferLevelFilter* buffer_level_filter = new BufferLevelFilter;
  DecoderDatabase* decoder_database = new DecoderDatabase;
  DelayPeakDetector* delay_peak_detector = new DelayPeakDetector;
  DelayManager* delay_manager =
      new DelayManager(config.max_packets_in_buffer, delay_peak_detector, config.clock);
  delay_manager->SetMaximumDelay(config.max_delay_ms);
  DtmfBuffer* dtmf_buffer = new DtmfBuffer(config.sample_rate_hz);
  DtmfToneGenerator* dtmf_tone_generator = new DtmfToneGenerator;
  PacketBuffer* packet_buffer = new PacketBuffer(config.max_packets_in_buffer);
  PayloadSplitter* payload_splitter = new PayloadSplitter;
  TimestampScaler* timestamp_scaler = new TimestampScaler(*decoder_database);
  return new NetEqImpl(config.sample_rate_hz, config, buffer_level_filter, decoder_database,
                       delay_manager, delay_peak_detector, dtmf_buffer, dtmf_tone_generator,
                       packet_buffer, payload_splitter, timestamp_scaler, new AccelerateFactory,
                       new ExpandFactory, new PreemptiveExpandFactory, true);
}

// With create_components false the sync buffer, expand and decision logic stay unset, and methods
// such as InsertPacket, FlushBuffers and PlayoutMode dereference them. SetSampleRateAndChannels
// has to run before those are used.
NetEqImpl::NetEqImpl(int fs, const Config& config, BufferLevelFilter* buffer_level_filter,
                     DecoderDatabase* decoder_database, DelayManager* delay_manager,
                     DelayPeakDetector* delay_peak_detector, DtmfBuffer* dtmf_buffer,
                     DtmfToneGenerator* dtmf_tone_generator, PacketBuffer* packet_buffer,
                     PayloadSplitter* payload_splitter, TimestampScaler* timestamp_scaler,
                     AccelerateFactory* accelerate_factory, ExpandFactory* expand_factory,
                     PreemptiveExpandFactory* preemptive_expand_factory, bool create_components)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      buffer_level_filter_(buffer_level_filter),
      decoder_database_(decoder_database),
      delay_manager_(delay_manager),
      delay_peak_detector_(delay_peak_detector),
      dtmf_buffer_(dtmf_buffer),
      dtmf_tone_generator_(dtmf_tone_generator),
      packet_buffer_(packet_buffer),
      payload_splitter_(payload_splitter),
      timestamp_scaler_(timestamp_scaler),
      accelerate_factory_(accelerate_factory),
      expand_factory_(expand_factory),
      preemptive_expand_factory_(preemptive_expand_factory),
      vad_(new PostDecodeVad),
      random_vector_(new RandomVector),
      rtcp_(new Rtcp),
      stats_(new StatisticsCalculator),
      clock_(config.clock ? config.clock : Clock::GetRealTimeClock()),
      background_noise_mode_(config.background_noise_mode),
      recap_max_packets_(config.recap_max_packets),
      recap_duration_s_(config.recap_duration_s),
      last_mode_(kPlayedNormal),
      decoded_buffer_(kDecodedBufferPerChannel, 0),
      scratch_buffer_(kDecodedBufferPerChannel, 0),
      playout_timestamp_(0),
      output_end_timestamp_(0),
      new_codec_(false),
      timestamp_(0),
      reset_decoder_(false),
      current_rtp_payload_type_(DecoderDatabase::kRtpPayloadTypeError),
      current_cng_rtp_payload_type_(DecoderDatabase::kRtpPayloadTypeError),
      ssrc_(0),
      first_packet_(true),
      error_code_(0),
      decoder_error_code_(0),
      decoded_packet_sequence_number_(-1),
      decoded_packet_timestamp_(0),
      recap_enabled_(0),
      timestamp_history_(kTimestampHistory, 0),
      dtx_mode_(0),
      last_sequence_number_(0),
      same_seq_count_(0),
      same_seq_limit_(32),
      first_extracted_sequence_number_(-1),
      last_extracted_sequence_number_(-1),
      sender_interleave_(0),
      cng_level_raised_(false),
      ext_jitter_smoothed_(0),
      ext_jitter_peak_(0),
      video_countdown_(-1),
      audience_delay_ms_(0),
      last_audience_adjust_ms_(-1),
      audience_adjust_interval_ms_(80000),
      last_operation_(kOpNormal),
      frame_unwrap_valid_(false),
      frame_unwrap_last_(0),
      frame_unwrap_value_(0) {
  if (fs != 8000 && fs != 16000 && fs != 32000 && fs != 48000) {
    LOG(LS_ERROR) << "Sample rate " << fs << " Hz not supported. Changing to 8000 Hz.";
    fs = 8000;
  }
  LOG(LS_VERBOSE) << "Create NetEqImpl object with fs = " << fs << ".";
  fs_hz_ = fs;
  // At 48000 Hz the factor is 6: 480 samples go out per 10 ms block, and a decoder frame is taken
  // to be 960 samples, 20 ms.
  fs_mult_ = fs / 8000;
  output_size_samples_ = 80 * fs_mult_;
  decoder_frame_length_ = 160 * fs_mult_;
  sender_pack_size_samples_ = 160 * fs_mult_;
  KovraRtcSpl_Init();
  if (create_components) SetSampleRateAndChannels(fs, 1);
  lbr_stream_.reset(new LbrStream(LbrStream::kDefaultCapacity));
  local_cng_.reset(new LocalCng);
  local_cng_->Init();
}

NetEqImpl::~NetEqImpl() {
  if (stats_) {
    const NetEqCallTotals& t = stats_->call_totals();
    if (t.frames != 0 && t.fs_hz > 0) {
      // The 64-bit product comes first, then the division: 24000 samples at 48000 Hz give 500 ms,
      // and long calls do not overflow.
      const auto ms = [&t](uint64_t samples) { return samples * 1000 / static_cast<uint64_t>(t.fs_hz); };
      LOG(LS_INFO) << "Jitter buffer: " << t.frames << " frames in, " << t.late_frames
                   << " after their time was played, " << t.duplicates << " duplicates; played "
                   << ms(t.played_samples) << " ms, concealed " << ms(t.expanded_samples)
                   << " ms, shortened " << ms(t.accelerated_samples) << " ms, stretched "
                   << ms(t.preemptive_samples) << " ms";
    }
  }
  LOG(LS_INFO) << "Deleting NetEqImpl object.";
}

// Turns a 32-bit RTP timestamp into a 16-bit frame number that keeps counting across the timestamp
// wrap. With 320-sample frames, 0xFFFFFF00 as first timestamp gives frame 52428; the next
// timestamp 0x00000040 lies 320 ahead, unwraps to 4294967360 and gives 52429. The number depends
// on decoder_frame_length_, so it jumps when the frame length changes.
uint16_t NetEqImpl::FrameNumber(uint32_t timestamp) {
  if (!frame_unwrap_valid_) {
    frame_unwrap_valid_ = true;
    frame_unwrap_last_ = timestamp;
    frame_unwrap_value_ = timestamp;
  }
  // The signed difference makes a late packet step backwards: 320 behind the reference becomes
  // -320, not almost 2^32.
  const int64_t unwrapped =
      frame_unwrap_value_ + static_cast<int32_t>(timestamp - frame_unwrap_last_);
  // Only a newer timestamp moves the reference, so a reordered packet gets its own number without
  // pulling the later ones back.
  if (IsNewerTimestamp(timestamp, frame_unwrap_last_)) {
    frame_unwrap_last_ = timestamp;
    frame_unwrap_value_ = unwrapped;
  }
  if (decoder_frame_length_ <= 0) return 0;
  // Floor division, also for the (rare) unwrapped values below zero.
  int64_t q = unwrapped / decoder_frame_length_;
  // Integer division rounds toward zero, so -1 / 320 gives 0 and would share a frame with
  // timestamps 0 to 319; it is lowered to -1. An exact -320 stays at -1.
  if (unwrapped < 0 && q * decoder_frame_length_ != unwrapped) --q;
  return static_cast<uint16_t>(q);
}

// 0x3B is 111011 in binary: offsets 0, 1, 3, 4 and 5 pass, so 74, 75, 77, 78 and 79 are AAC types
// and 76 is not. Types below 74 wrap to huge unsigned offsets and fail the range test.
bool NetEqImpl::IsAacPayloadType(uint8_t payload_type) {
  const unsigned offset = static_cast<unsigned>(payload_type) - 74u;
  return offset <= 5u && ((0x3Bu >> offset) & 1u) != 0;
}

// Knows the same five types as IsAacPayloadType and yields 0 for the rest; a new AAC type has to
// be added in both.
int NetEqImpl::AacBlockSize(uint8_t payload_type) {
  switch (payload_type) {
    case 75:
    case 77:
      return 960;
    case 74:
    case 79:
      return 1920;
    case 78:
      return 3840;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Registration and control.

int NetEqImpl::RegisterPayloadType(NetEqDecoder codec, uint8_t rtp_payload_type) {
  CriticalSectionScoped lock(crit_sect_.get());
  LOG(LS_VERBOSE) << "RegisterPayloadType: static_cast<int>(rtp_payload_type)="
                  << static_cast<int>(rtp_payload_type) << ", codec=" << codec;
  const int ret = decoder_database_->RegisterPayload(rtp_payload_type, codec);
  if (ret != DecoderDatabase::kOK) {
    LOG(LS_WARNING) << "RegisterPayload failed: rtp_payload_type="
                    << static_cast<int>(rtp_payload_type) << ", codec=" << codec;
    switch (ret) {
      case DecoderDatabase::kDecoderExists: error_code_ = kErrDecoderExists; break;
      case DecoderDatabase::kCodecNotSupported: error_code_ = kErrCodecNotSupported; break;
      case DecoderDatabase::kInvalidRtpPayloadType: error_code_ = kErrInvalidPayloadType; break;
      default: error_code_ = kErrOther;
    }
    return kFail;
  }
  // While recording is enabled the recorder has to learn of each new type too, once the database
  // has accepted it. A recorder enabled later is built from the database.
  if (recap_enabled_ && recap_) recap_->RegisterPayloadType(codec, rtp_payload_type);
  return kOK;
}

int NetEqImpl::RegisterExternalDecoder(AudioDecoder* decoder, NetEqDecoder codec,
                                       uint8_t rtp_payload_type) {
  CriticalSectionScoped lock(crit_sect_.get());
  LOG(LS_VERBOSE) << "RegisterExternalDecoder: static_cast<int>(rtp_payload_type)="
                  << static_cast<int>(rtp_payload_type) << ", codec=" << codec;
  if (!decoder) {
    LOG(LS_ERROR) << "Cannot register external decoder with NULL pointer";
    return kFail;
  }
  const int ret = decoder_database_->InsertExternal(
      rtp_payload_type, codec, AudioDecoder::CodecSampleRateHz(codec), decoder);
  if (ret != DecoderDatabase::kOK) {
    LOG(LS_WARNING) << "InsertExternal failed: rtp_payload_type="
                    << static_cast<int>(rtp_payload_type) << ", codec=" << codec;
    switch (ret) {
      case DecoderDatabase::kInvalidPointer: error_code_ = kErrInvalidPointer; break;
      case DecoderDatabase::kDecoderExists: error_code_ = kErrDecoderExists; break;
      case DecoderDatabase::kInvalidSampleRate: error_code_ = kErrInvalidSampleRate; break;
      case DecoderDatabase::kCodecNotSupported: error_code_ = kErrCodecNotSupported; break;
      case DecoderDatabase::kInvalidRtpPayloadType: error_code_ = kErrInvalidPayloadType; break;
      default: error_code_ = kErrOther;
    }
    return kFail;
  }
  if (recap_enabled_ && recap_) recap_->RegisterPayloadType(codec, rtp_payload_type);
  return kOK;
}

int NetEqImpl::RemovePayloadType(uint8_t rtp_payload_type) {
  CriticalSectionScoped lock(crit_sect_.get());
  LOG(LS_VERBOSE) << "RemovePayloadType: static_cast<int>(rtp_payload_type)="
                  << static_cast<int>(rtp_payload_type);
  if (recap_enabled_ && recap_) recap_->RemovePayloadType(rtp_payload_type);
  const int ret = decoder_database_->Remove(rtp_payload_type);
  if (ret != DecoderDatabase::kOK) {
    error_code_ = ret == DecoderDatabase::kDecoderNotFound ? kErrDecoderNotFound : kErrOther;
    LOG(LS_WARNING) << "Remove failed: rtp_payload_type=" << static_cast<int>(rtp_payload_type);
    return kFail;
  }
  return kOK;
}

bool NetEqImpl::SetMinimumDelay(int delay_ms) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (delay_ms < 0 || delay_ms > 9999) return false;
  return delay_manager_->SetMinimumDelay(delay_ms);
}

bool NetEqImpl::SetMaximumDelay(int delay_ms) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (delay_ms < 0 || delay_ms > 9999) return false;
  return delay_manager_->SetMaximumDelay(delay_ms);
}

bool NetEqImpl::SetAudioRouting(int routing) {
  CriticalSectionScoped lock(crit_sect_.get());
  local_cng_->EnableFading(routing == 3);
  return true;
}

bool NetEqImpl::AudienceRuleActive() const {
  // Read from the profile on each call, so a change takes effect at the next jitter report.
  // Without the two settings the rule is off.
  return kovra::profile::GetAudioEngineIntValue("applicationMode", 0) == 1 &&
         kovra::profile::GetAudioEngineBooleanValue("audienceMode", false);
}

bool NetEqImpl::SetExternalJitterInfo(int jitter_ms, bool video_received) {
  CriticalSectionScoped lock(crit_sect_.get());
  // Video counts as present for four calls after the last one that reported it: the countdown goes
  // 4, 3, 2, 1, 0 and reaches -1 on the fifth. It runs before the range check, so reports with
  // negative jitter use it up too.
  if (video_received) {
    video_countdown_ = 4;
  } else if (video_countdown_ >= 0) {
    --video_countdown_;
  }
  if (jitter_ms < 0) return false;
  const int jc = std::max(jitter_ms, 100);
  int peak;
  float smoothed;
  if (video_countdown_ < 0) {
    // Audio only: the peak may climb 800 per call, and a fifth of it enters the average. From
    // zero, a jitter of 1000 gives peak 800 and average 160, then peak 1000 and average 328. A
    // falling jitter lowers the peak at once.
    peak = std::min(jc, ext_jitter_peak_ + 800);
    smoothed = 0.2f * static_cast<float>(peak) + 0.8f * static_cast<float>(ext_jitter_smoothed_);
  } else {
    // With video the average follows a rise fast and a fall slowly: a peak of 1000 moves 400 to
    // 700, after which a peak of 100 brings it down to just 652.
    peak = std::min(jc, ext_jitter_peak_ + 1600);
    if (peak > ext_jitter_smoothed_) {
      smoothed = 0.5f * static_cast<float>(ext_jitter_smoothed_) + 0.5f * static_cast<float>(peak);
    } else {
      smoothed = 0.08f * static_cast<float>(peak) + 0.92f * static_cast<float>(ext_jitter_smoothed_);
    }
  }
  ext_jitter_peak_ = peak;
  ext_jitter_smoothed_ = static_cast<int>(smoothed);
  int derived = std::max(ext_jitter_smoothed_, 100);
  // While video is present the audience rule keeps a delay of its own, raised at once when the
  // jitter reaches it and lowered in timed steps. It starts no lower than the delay manager's
  // minimum.
  if (video_countdown_ >= 0 && AudienceRuleActive()) {
    const int base = delay_manager_->GetMinimumDelay();
    int a = std::max(audience_delay_ms_, base);
    const int64_t now = clock_->TimeInMilliseconds();
    // Jitter within 400 ms of the held delay, and not under the minimum, shows that the delay is
    // still needed, so the wait before a reduction starts again at 80 s. This also sets the timer
    // for the first time; until then its -1 blocks the reduction below.
    if (jitter_ms >= std::max(a - 400, base)) {
      last_audience_adjust_ms_ = now;
      audience_adjust_interval_ms_ = 80000;
    }
    if (last_audience_adjust_ms_ > 0 && now - last_audience_adjust_ms_ > audience_adjust_interval_ms_) {
      // Each step takes off 300 ms, stopping at base, and may shorten the wait for the next. With
      // a low base, 3000 and a wait of 80 s become 2700 and 60 s, 2400 and 40 s, 2100 and 20 s,
      // then 1800 with the wait held at 20 s, its floor for results under 2000.
      const bool large = a - 300 > 1999;
      a = std::max(a - 300, base);
      last_audience_adjust_ms_ = now;
      audience_adjust_interval_ms_ = large ? std::max(audience_adjust_interval_ms_ - 20000, 12000)
                                           : std::max(audience_adjust_interval_ms_ - 10000, 20000);
    } else if (a <= jitter_ms) {
      // The new delay is the jitter plus a margin of 200, or 300 capped at 2000 if the first
      // result is under 2000, and it rises by at most 600 per call. 500 with jitter 600 becomes
      // 900; 2400 with jitter 2500 becomes 2700. The ceiling is 3200.
      int a1 = a + std::min(jitter_ms + 200 - a, 600);
      if (a1 <= 1999) a1 = std::min(a + std::min(jitter_ms + 300 - a, 600), 2000);
      a = std::min(a1, 3200);
    }
    audience_delay_ms_ = a;
    derived = std::max(derived, a);
  }
  return delay_manager_->SetDerivedMinimumDelay(derived);
}

int NetEqImpl::LeastRequiredDelayMs() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return delay_manager_->least_required_delay_ms();
}

bool NetEqImpl::SetPlayoutMode(NetEqPlayoutMode mode) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (mode != kPlayOn && mode != kPlayOff && mode != kPlayFax && mode != kPlayStreaming) {
    LOG(LS_WARNING) << "SetPlayoutMode: unknown mode " << static_cast<int>(mode);
    return false;
  }
  // Asking for the mode already in use keeps the existing object and whatever state it has
  // gathered.
  if (!decision_logic_ || decision_logic_->playout_mode() != mode) CreateDecisionLogic(mode);
  return true;
}

NetEqPlayoutMode NetEqImpl::PlayoutMode() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return decision_logic_->playout_mode();
}

int NetEqImpl::NetworkStatistics(NetEqNetworkStatistics* stats) {
  CriticalSectionScoped lock(crit_sect_.get());
  const int total_samples_in_buffers =
      packet_buffer_->NumSamplesInBuffer(decoder_database_.get(), decoder_frame_length_) +
      static_cast<int>(sync_buffer_->FutureLength());
  stats_->GetNetworkStatistics(fs_hz_, total_samples_in_buffers, decoder_frame_length_,
                               *delay_manager_, *decision_logic_, stats);
  return 0;
}

void NetEqImpl::WaitingTimes(std::vector<int>* waiting_times) {
  CriticalSectionScoped lock(crit_sect_.get());
  stats_->WaitingTimes(waiting_times);
}

void NetEqImpl::GetRtcpStatistics(RtcpStatistics* stats) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (stats) rtcp_->GetStatistics(false, stats);
}

void NetEqImpl::GetRtcpStatisticsNoReset(RtcpStatistics* stats) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (stats) rtcp_->GetStatistics(true, stats);
}

void NetEqImpl::EnableVad() {
  CriticalSectionScoped lock(crit_sect_.get());
  vad_->Enable();
}

void NetEqImpl::DisableVad() {
  CriticalSectionScoped lock(crit_sect_.get());
  vad_->Disable();
}

bool NetEqImpl::GetPlayoutTimestamp(uint32_t* timestamp) {
  CriticalSectionScoped lock(crit_sect_.get());
  // playout_timestamp_ means nothing until the first packet has set it. It is kept in the internal
  // clock, hence the conversion on the next line.
  if (first_packet_ || !timestamp) return false;
  *timestamp = timestamp_scaler_->ToExternal(playout_timestamp_);
  return true;
}

int NetEqImpl::LastError() {
  CriticalSectionScoped lock(crit_sect_.get());
  return error_code_;
}

int NetEqImpl::LastDecoderError() {
  CriticalSectionScoped lock(crit_sect_.get());
  return decoder_error_code_;
}

void NetEqImpl::FlushBuffers() {
  CriticalSectionScoped lock(crit_sect_.get());
  LOG(LS_VERBOSE) << "FlushBuffers: ";
  packet_buffer_->Flush();
  sync_buffer_->Flush();
  // Steps the read position back by one overlap, so that the following step has samples to overlap
  // with.
  sync_buffer_->set_next_index(sync_buffer_->next_index() - expand_->overlap_length());
  // Makes the next primary packet run the new-stream branch of InsertPacketInternal even if its
  // SSRC is unchanged.
  first_packet_ = true;
  // That branch advances the end timestamp by the packet's timestamp minus timestamp_. Starting
  // from the current end, the sum lands exactly on the packet: end 5000, packet 9000, step 4000.
  timestamp_ = sync_buffer_->end_timestamp();
  // Otherwise a timestamp received before the flush and sent again after it could be dropped as a
  // duplicate.
  std::fill(timestamp_history_.begin(), timestamp_history_.end(), 0u);
  lbr_stream_->Flush();
  aac_fifo_.reset();
}

void NetEqImpl::PacketBufferStatistics(int* current_num_packets, int* max_num_packets) const {
  CriticalSectionScoped lock(crit_sect_.get());
  packet_buffer_->BufferStat(current_num_packets, max_num_packets);
}

int NetEqImpl::DecodedRtpInfo(int* sequence_number, uint32_t* timestamp) const {
  CriticalSectionScoped lock(crit_sect_.get());
  if (decoded_packet_sequence_number_ < 0) return -1;
  if (sequence_number) *sequence_number = decoded_packet_sequence_number_;
  if (timestamp) *timestamp = decoded_packet_timestamp_;
  return 0;
}

int NetEqImpl::EnableRecap() {
  CriticalSectionScoped lock(crit_sect_.get());
  if (recap_enabled_) return 0;
  // Enabling after a disable builds a new recorder and discards the old one with its contents;
  // enabling twice in a row changes nothing.
  recap_.reset(new Recap(fs_hz_, recap_max_packets_, recap_duration_s_, *decoder_database_));
  recap_->SetSampleRateAndChannels(fs_hz_, static_cast<int>(sync_buffer_->Channels()));
  recap_enabled_ = 1;
  return 0;
}

int NetEqImpl::DisableRecap() {
  CriticalSectionScoped lock(crit_sect_.get());
  recap_enabled_ = 0;
  return 0;
}

int NetEqImpl::StartRecap() {
  CriticalSectionScoped lock(crit_sect_.get());
  if (!recap_enabled_ || !recap_) return 1;
  return recap_->StartRecap();
}

int NetEqImpl::StopRecap() {
  CriticalSectionScoped lock(crit_sect_.get());
  if (!recap_enabled_ || !recap_) return 1;
  return recap_->StopRecap(true);
}

int NetEqImpl::PullRecapArray(uint8_t* array, size_t capacity) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (!recap_enabled_ || !recap_) return -1;
  return recap_->FullRecapArray(array, capacity);
}

int NetEqImpl::GetNetEqSimpleStatus(int* packets, int* capacity, int* frame_length,
                                    int* last_operation) {
  CriticalSectionScoped lock(crit_sect_.get());
  packet_buffer_->BufferStat(packets, capacity);
  if (frame_length) *frame_length = decoder_frame_length_;
  if (last_operation) *last_operation = last_operation_;
  return 0;
}

int NetEqImpl::MaxMinTSInNetEQ(uint32_t* max_ts, uint32_t* min_ts) {
  CriticalSectionScoped lock(crit_sect_.get());
  uint32_t newest = 0, oldest = 0;
  if (packet_buffer_->HighestTimestamp(&newest, &oldest) == PacketBuffer::kOK) {
    if (max_ts) *max_ts = newest;
    if (min_ts) *min_ts = oldest;
  }
  return 0;
}

int NetEqImpl::GetMaxMinSeqNumber(uint32_t* last, uint32_t* first) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (first_packet_) {
    if (last) *last = static_cast<uint32_t>(-1);
    if (first) *first = static_cast<uint32_t>(-1);
    return -1;
  }
  // Each successful read clears the range, so the next call covers just what was extracted in
  // between. With nothing extracted both outputs are 4294967295, the same as before the first
  // packet, but the result is 0.
  if (last) *last = static_cast<uint32_t>(last_extracted_sequence_number_);
  if (first) *first = static_cast<uint32_t>(first_extracted_sequence_number_);
  last_extracted_sequence_number_ = -1;
  first_extracted_sequence_number_ = -1;
  return 0;
}

int NetEqImpl::GetMaxDelayInJitter(uint32_t* delay) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (first_packet_ || !delay) return 0;
  *delay = 0;
  uint32_t newest = 0, oldest = 0;
  if (packet_buffer_->HighestTimestamp(&newest, &oldest) != PacketBuffer::kOK) newest = 0;
  // Serial-number comparison: across the 32-bit wrap the newest packet is
  // still ahead of the playout position. The distance is reported in the
  // internal clock, which is the RTP clock for every unscaled codec.
  if (IsNewerTimestamp(newest, playout_timestamp_) &&
      !(dtx_mode_ == kDtxModeSilencePackets && IsCngMode(last_mode_))) {
    *delay = newest - playout_timestamp_;
  }
  return 0;
}

bool NetEqImpl::SetOriginalPackSize(int pack_size, int same_seq_limit, int interleave) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (pack_size < 1) return false;
  sender_pack_size_samples_ = pack_size;
  same_seq_limit_ = same_seq_limit;
  sender_interleave_ = interleave;
  same_seq_count_ = 0;
  stats_->SetOrigPackSize(pack_size, interleave);
  return true;
}

int NetEqImpl::SetDtxMode(int mode) {
  CriticalSectionScoped lock(crit_sect_.get());
  // Insertion can overwrite this value with kDtxModeSilencePackets once the sequence number has
  // repeated often enough.
  dtx_mode_ = mode;
  return 0;
}

const SyncBuffer* NetEqImpl::sync_buffer_for_test() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return sync_buffer_.get();
}

void NetEqImpl::UpdatePlcComponents(int fs_hz, size_t channels) {
  // Merge was given a pointer to the old Expand, so it goes first and is rebuilt after the new
  // Expand exists.
  merge_.reset();
  expand_.reset(expand_factory_->Create(background_noise_.get(), sync_buffer_.get(),
                                        random_vector_.get(), fs_hz, channels));
  merge_.reset(new Merge(fs_hz, channels, expand_.get(), sync_buffer_.get()));
}

void NetEqImpl::CreateDecisionLogic(NetEqPlayoutMode mode) {
  decision_logic_.reset(DecisionLogic::Create(fs_hz_, output_size_samples_, mode,
                                              decoder_database_.get(), *packet_buffer_,
                                              delay_manager_.get(), buffer_level_filter_.get()));
}

// Switches the whole playout side to a new format. Objects that depend on rate or channel count
// are rebuilt, so decoded audio waiting in the old sync buffer is gone; packet_buffer_ and
// delay_manager_ are left alone.
void NetEqImpl::SetSampleRateAndChannels(int fs_hz, size_t channels) {
  LOG(LS_VERBOSE) << "SetSampleRateAndChannels: fs_hz=" << fs_hz << ", channels=" << channels;
  if (channels == 0) channels = 1;
  fs_hz_ = fs_hz;
  fs_mult_ = fs_hz / 8000;
  output_size_samples_ = 80 * fs_mult_;
  decoder_frame_length_ = 160 * fs_mult_;
  last_mode_ = kPlayedNormal;
  mute_factor_array_.assign(channels, 16384);
  if (AudioDecoder* cng = decoder_database_->GetActiveCngDecoder()) cng->Init();
  vad_->Init(fs_hz);
  // The old objects refer to each other; drop the dependants first.
  comfort_noise_.reset();
  preemptive_expand_.reset();
  accelerate_.reset();
  normal_.reset();
  merge_.reset();
  expand_.reset();
  algorithm_buffer_.reset(new AudioMultiVector(channels));
  // 11520 samples per 8000 Hz is 1440 ms at each supported rate, for example 69120 samples at
  // 48000 Hz.
  sync_buffer_.reset(new SyncBuffer(channels, 11520 * static_cast<size_t>(fs_mult_)));
  background_noise_.reset(new BackgroundNoise(channels));
  // The mode comes straight from Config, so it is clamped before the cast: 7 becomes 2, -1 becomes
  // 0.
  background_noise_->set_mode(static_cast<BackgroundNoise::BackgroundNoiseMode>(
      std::min(std::max(background_noise_mode_, 0), 2)));
  random_vector_->Reset();
  // Needs the new background noise and sync buffer, and creates expand_, which the index shift,
  // Normal and the preemptive expand below all use. It can move neither up nor down.
  UpdatePlcComponents(fs_hz, channels);
  sync_buffer_->set_next_index(sync_buffer_->next_index() - expand_->overlap_length());
  normal_.reset(new Normal(fs_hz, decoder_database_.get(), *background_noise_, expand_.get()));
  accelerate_.reset(accelerate_factory_->Create(fs_hz, channels, *background_noise_));
  preemptive_expand_.reset(preemptive_expand_factory_->Create(
      fs_hz, channels, *background_noise_, static_cast<int>(expand_->overlap_length())));
  comfort_noise_.reset(new ComfortNoise(decoder_database_.get()));
  if (decoded_buffer_.size() < kDecodedBufferPerChannel * channels) {
    decoded_buffer_.assign(kDecodedBufferPerChannel * channels, 0);
    scratch_buffer_.assign(kDecodedBufferPerChannel * channels, 0);
  }
  // The decision logic outlives a format change, which preserves the playout mode chosen by the
  // caller.
  if (!decision_logic_) CreateDecisionLogic(kPlayOn);
  decision_logic_->SetSampleRate(fs_hz_, output_size_samples_);
  dtmf_buffer_->SetSampleRate(fs_hz_);
  stats_->SetFrameSize(output_size_samples_);
  if (recap_enabled_ && recap_) recap_->SetSampleRateAndChannels(fs_hz, static_cast<int>(channels));
}

NetEqOutputType NetEqImpl::LastOutputType() {
  // The last mode decides first; the voice detector is asked just when neither comfort noise nor
  // concealment was played and the rate is at most 16000 Hz.
  if (IsCngMode(last_mode_)) return kOutCng;
  if (last_mode_ == kPlayedExpand) return expand_->MuteFactor(0) == 0 ? kOutPlcToCng : kOutPlc;
  if (fs_hz_ <= 16000 && vad_->running() && !vad_->active_speech()) return kOutVadPassive;
  return kOutNormal;
}

// ---------------------------------------------------------------------------
// Insertion.

int NetEqImpl::InsertPacket(const KovraRtcRTPHeader& rtp_header, const uint8_t* payload,
                            int length_bytes, uint32_t receive_timestamp) {
  CriticalSectionScoped lock(crit_sect_.get());
  LOG(LS_VERBOSE) << "InsertPacket: ts=" << rtp_header.timestamp
                  << ", sn=" << rtp_header.sequence_number
                  << ", pt=" << static_cast<int>(rtp_header.payload_type & 0x7F)
                  << ", ssrc=" << rtp_header.ssrc << ", len=" << length_bytes;
  const int error =
      InsertPacketInternal(rtp_header, payload, length_bytes, receive_timestamp, false);
  if (error != 0) {
    LOG(LS_WARNING) << "InsertPacketInternal failed: error=" << error;
    error_code_ = error;
    return kFail;
  }
  // 1 is not a failure: it tells the caller that the frame's time is already past. A timestamp
  // equal to the end or the playout position does not count as older.
  if (IsOlder(rtp_header.timestamp, sync_buffer_->end_timestamp()) ||
      IsOlder(rtp_header.timestamp, playout_timestamp_)) {
    return 1;
  }
  return 0;
}

int NetEqImpl::InsertSyncPacket(const KovraRtcRTPHeader& rtp_header, uint32_t receive_timestamp) {
  CriticalSectionScoped lock(crit_sect_.get());
  LOG(LS_VERBOSE) << "InsertPacket-Sync: ts=" << rtp_header.timestamp
                  << ", sn=" << rtp_header.sequence_number
                  << ", pt=" << static_cast<int>(rtp_header.payload_type)
                  << ", ssrc=" << rtp_header.ssrc;
  const int error = InsertPacketInternal(rtp_header, kSyncPayload, sizeof(kSyncPayload),
                                         receive_timestamp, true);
  if (error != 0) {
    LOG(LS_WARNING) << "InsertPacketInternal failed: error=" << error;
    error_code_ = error;
    return kFail;
  }
  return 0;
}

// Expects crit_sect_ to be held and returns 0 or one of ErrorCodes; 0 also covers packets dropped
// on purpose, such as duplicates. The payload is copied, so the caller keeps its buffer. Error
// paths after the packet list is filled release it before returning.
int NetEqImpl::InsertPacketInternal(const KovraRtcRTPHeader& rtp_header, const uint8_t* payload,
                                    int length_bytes, uint32_t receive_timestamp,
                                    bool is_sync_packet) {
  if (!payload) {
    LOG(LS_ERROR) << "InsertPacketInternal: payload == NULL";
    return kErrInvalidPointer;
  }
  if (length_bytes < 0) {
    LOG(LS_ERROR) << "InsertPacketInternal: negative payload length " << length_bytes;
    return kErrInvalidPointer;
  }
  const uint8_t payload_type = rtp_header.payload_type & 0x7F;
  if (is_sync_packet) {
    if (decoder_database_->IsDtmf(payload_type) || decoder_database_->IsRed(payload_type) ||
        decoder_database_->IsComfortNoise(payload_type)) {
      LOG(LS_ERROR) << "InsertPacketInternal: Sync-packet with an unacceptable payload type "
                    << static_cast<int>(rtp_header.payload_type);
      return kErrSyncPacketNotAccepted;
    }
    // A sync packet fills a place in a known stream and cannot start one or switch it, since it
    // carries no data to decode.
    if (first_packet_ || rtp_header.payload_type != current_rtp_payload_type_ ||
        rtp_header.ssrc != ssrc_) {
      LOG(LS_ERROR) << "InsertPacketInternal: Changing codec, SSRC or first packet with "
                       "sync-packet.";
      return kErrSyncPacketNotAccepted;
    }
  }
  // The top bit of the payload type marks the second stream. Before the first primary packet it is
  // dropped, as that packet flushes lbr_stream_ anyway.
  const bool second_stream = (rtp_header.payload_type & 0x80) != 0;
  if (second_stream && first_packet_) return 0;
  const uint16_t frame_number = FrameNumber(rtp_header.timestamp);

  if (!second_stream) {
    // Stalled sequence numbers: a sender in DTX repeats the last number.
    // Serial-number comparison keeps the watch alive across the wrap.
    const uint16_t sn = rtp_header.sequence_number;
    bool stalled = false;
    const bool same = sn == last_sequence_number_;
    const bool newer = IsNewerSequence(sn, last_sequence_number_);
    if (same) {
      ++same_seq_count_;
    } else if (newer) {
      // same_seq_count_ counts repeats of one number. With a limit of 32, after 32 repeats the
      // next new number sets it to -32, and packets count as stalled while it climbs back towards
      // 0 through further repeats. Another new number before then sets it to 0 and ends the stall.
      // Older, reordered numbers leave the count alone.
      same_seq_count_ = same_seq_count_ >= same_seq_limit_ ? -same_seq_limit_ : 0;
    }
    if (same || newer) {
      last_sequence_number_ = sn;
      stalled = same_seq_count_ < 0;
    }
    const bool cng = decoder_database_->IsComfortNoise(payload_type);
    stats_->RecordSeqNumber(sn, stalled, cng);
    const bool expired = IsOlder(rtp_header.timestamp, sync_buffer_->end_timestamp());
    stats_->PacketExpired(sn, expired);
    // Telephone events carry their event's start timestamp in every update
    // (and share it with the audio packet of that moment): they are not
    // duplicates by timestamp; the DTMF buffer merges their updates.
    if (!decoder_database_->IsDtmf(payload_type)) {
      // Each slot holds the last full timestamp of its frame number modulo the table size, so two
      // frames sharing a slot are told apart and the later arrival simply replaces the earlier
      // one.
      uint32_t& entry = timestamp_history_[frame_number % kTimestampHistory];
      // The table starts filled with zeros, so without the first_packet_ test a stream opening at
      // timestamp 0 would lose its first packet as a duplicate.
      if (entry == rtp_header.timestamp && !first_packet_) {
        stats_->IncDupPacketNumber(stalled || cng);
        return 0;
      }
      entry = rtp_header.timestamp;
      stats_->IncFrameNumber(expired);
    }
  }
  if (same_seq_count_ >= same_seq_limit_) dtx_mode_ = kDtxModeSilencePackets;

  Packet* packet = new Packet;
  packet->header.markerBit = rtp_header.marker_bit;
  packet->header.payloadType = payload_type;
  packet->header.sequenceNumber = rtp_header.sequence_number;
  packet->header.timestamp = rtp_header.timestamp;
  packet->header.ssrc = rtp_header.ssrc;
  packet->primary = true;
  packet->waiting_time = 0;
  packet->sync_packet = is_sync_packet;
  int stored_length = length_bytes;
  if (length_bytes == 0) {
    if (IsAacPayloadType(payload_type)) {
      // An empty AAC frame still takes its place in the block sequence; it
      // carries one zero byte (there is no payload byte to copy).
      packet->payload = new uint8_t[1];
      packet->payload[0] = 0;
      packet->payload_length = 1;
      stored_length = 1;
    } else {
      // An empty payload of another type is retyped by the current rate: 13 at 8000 Hz, 98 at
      // 16000, 99 above. That type must be registered, or CheckPayloadTypes below rejects the
      // packet.
      packet->header.payloadType = fs_hz_ == 8000 ? 13 : (fs_hz_ == 16000 ? 98 : 99);
      packet->payload = new uint8_t[1];
      packet->payload_length = 0;
    }
  } else {
    packet->payload = new uint8_t[length_bytes];
    std::memcpy(packet->payload, payload, static_cast<size_t>(length_bytes));
    packet->payload_length = length_bytes;
  }
  PacketList packet_list;
  packet_list.push_back(packet);

  if (second_stream) {
    lbr_stream_->InsertPacketList(&packet_list);
    PacketBuffer::DeleteAllPackets(&packet_list);
    return 0;
  }

  bool update_sample_rate_and_channels = false;
  // A first packet or a new SSRC restarts the stream. rtcp_ is initialised here before its Update
  // further down, and the flushes come before the new packet is put into the buffers.
  if (rtp_header.ssrc != ssrc_ || first_packet_) {
    rtcp_->Init(frame_number);
    first_packet_ = false;
    packet_buffer_->Flush();
    dtmf_buffer_->Flush();
    lbr_stream_->Flush();
    ssrc_ = rtp_header.ssrc;
    // Must run before timestamp_ is overwritten: the unsigned difference moves the end of the sync
    // buffer along to the new stream, also across the 32-bit wrap.
    sync_buffer_->IncreaseEndTimestamp(rtp_header.timestamp - timestamp_);
    timestamp_ = rtp_header.timestamp;
    current_rtp_payload_type_ = packet->header.payloadType;
    // Keeps the arrival of this packet out of the delay manager below, as there is no earlier
    // arrival in the stream to compare it with.
    new_codec_ = true;
    timestamp_scaler_->Reset();
    playout_timestamp_ = rtp_header.timestamp;
    output_end_timestamp_ = rtp_header.timestamp;
    // The format check has to wait until the packet is in the buffer, because it looks at the next
    // packet to be decoded.
    update_sample_rate_and_channels = true;
  }
  if (!is_sync_packet) rtcp_->Update(frame_number, rtp_header.timestamp, receive_timestamp);

  uint8_t main_payload_type = packet->header.payloadType;
  uint32_t main_timestamp = rtp_header.timestamp;
  // Redundancy packets are replaced by the blocks they contain. The front block then supplies the
  // type and timestamp used for the decoder and delay updates below. If CheckRedPayloads leaves
  // nothing, the packet counts as handled.
  if (decoder_database_->IsRed(main_payload_type)) {
    if (payload_splitter_->SplitRed(&packet_list) != PayloadSplitter::kOK) {
      LOG(LS_WARNING) << "SplitRed failed: packet_list.size()=" << packet_list.size();
      PacketBuffer::DeleteAllPackets(&packet_list);
      return kErrRedundancySplit;
    }
    payload_splitter_->CheckRedPayloads(&packet_list, *decoder_database_);
    if (packet_list.empty()) return 0;
    main_payload_type = packet_list.front()->header.payloadType;
    main_timestamp = packet_list.front()->header.timestamp;
  }

  if (decoder_database_->CheckPayloadTypes(packet_list) == DecoderDatabase::kDecoderNotFound) {
    Trace::Add(kTraceError, kTraceAudioCoding, -1, "CheckPayloadTypes error, DecoderNotFound");
    PacketBuffer::DeleteAllPackets(&packet_list);
    return kErrUnknownPayloadType;
  }
  // From here the timestamps in the list are in the internal clock, while main_timestamp still
  // holds the RTP value.
  timestamp_scaler_->ToInternal(&packet_list);

  // Telephone events leave the list for dtmf_buffer_, so what remains is audio for the splitters.
  // The iterator moves by erase in that case and by ++ otherwise. A bad event discards the whole
  // list, audio included.
  for (PacketList::iterator it = packet_list.begin(); it != packet_list.end();) {
    Packet* current = *it;
    if (!decoder_database_->IsDtmf(current->header.payloadType)) {
      ++it;
      continue;
    }
    DtmfEvent event;
    const int ret = DtmfBuffer::ParseEvent(current->header.timestamp, current->payload,
                                           static_cast<size_t>(current->payload_length), &event);
    if (ret != DtmfBuffer::kOK) {
      LOG(LS_WARNING) << "ParseEvent failed: ret=" << ret
                      << ", current_packet->payload_length=" << current->payload_length;
      PacketBuffer::DeleteAllPackets(&packet_list);
      return kErrDtmfParsing;
    }
    if (dtmf_buffer_->InsertEvent(event) != DtmfBuffer::kOK) {
      LOG(LS_WARNING) << "InsertEvent failed";
      PacketBuffer::DeleteAllPackets(&packet_list);
      return kErrDtmfInsert;
    }
    delete current;
    it = packet_list.erase(it);
  }

  int ret = payload_splitter_->SplitFec(&packet_list, decoder_database_.get());
  if (ret != PayloadSplitter::kOK) {
    LOG(LS_WARNING) << "SplitFec failed: packet_list.size()=" << packet_list.size();
    PacketBuffer::DeleteAllPackets(&packet_list);
    return ret == PayloadSplitter::kUnknownPayloadType ? kErrUnknownPayloadType : kErrOther;
  }
  // Cuts payloads into single frames, which the frame count below relies on. Runs after SplitFec
  // so that the packets it leaves are cut as well.
  ret = payload_splitter_->SplitAudio(&packet_list, *decoder_database_);
  if (ret != PayloadSplitter::kOK) {
    LOG(LS_WARNING) << "SplitAudio failed: packet_list.size()=" << packet_list.size();
    PacketBuffer::DeleteAllPackets(&packet_list);
    if (ret == PayloadSplitter::kUnknownPayloadType) return kErrUnknownPayloadType;
    if (ret == PayloadSplitter::kFrameSplitError) return kErrFrameSplit;
    return kErrOther;
  }

  // The decoder is told of the arrival before the packet buffer takes the list over. Sync packets
  // are left out because their bytes are only a marker.
  if (!packet_list.empty() && !packet_list.front()->sync_packet) {
    if (AudioDecoder* decoder = decoder_database_->GetDecoder(main_payload_type)) {
      const Packet* first = packet_list.front();
      decoder->IncomingPacket(first->payload, static_cast<size_t>(first->payload_length),
                              FrameNumber(first->header.timestamp), first->header.timestamp,
                              receive_timestamp);
    }
  }

  const int packets_before = packet_buffer_->NumPacketsInBuffer();
  const size_t list_size = packet_list.size();
  ret = packet_buffer_->InsertPacketList(&packet_list, *decoder_database_,
                                         &current_rtp_payload_type_,
                                         &current_cng_rtp_payload_type_);
  // A flushed buffer is treated as a restart, not an error: the second stream is dropped, this
  // packet's delay update is skipped and the format is checked again.
  if (ret == PacketBuffer::kFlushed) {
    lbr_stream_->Flush();
    new_codec_ = true;
    LOG(LS_WARNING) << "InsertPacketInternal: Packet buffer flushed";
    update_sample_rate_and_channels = true;
  } else if (ret != PacketBuffer::kOK) {
    LOG(LS_WARNING) << "InsertPacketList failed: packet_list.size()=" << list_size;
    PacketBuffer::DeleteAllPackets(&packet_list);
    return kErrOther;
  }

  // Looks at the packet due to be decoded next, which may differ from the one just inserted.
  // Comfort noise is passed over, so it does not force a rebuild.
  if (update_sample_rate_and_channels && !packet_buffer_->Empty()) {
    const RTPHeader* next = packet_buffer_->NextRtpHeader();
    const DecoderDatabase::DecoderInfo* info =
        next ? decoder_database_->GetDecoderInfo(next->payloadType) : nullptr;
    AudioDecoder* decoder = next ? decoder_database_->GetDecoder(next->payloadType) : nullptr;
    if (info && decoder && !decoder_database_->IsComfortNoise(next->payloadType) &&
        (info->fs_hz != fs_hz_ || decoder->channels() != algorithm_buffer_->Channels())) {
      SetSampleRateAndChannels(info->fs_hz, decoder->channels());
    }
  }

  delay_manager_->AdjustMinDelayForMultiFrame(sender_pack_size_samples_ * 1000 / fs_hz_);

  if (recap_enabled_ && recap_) {
    KovraRtcRTPHeader recap_header = rtp_header;
    // The recorder gets the payload as it arrived, before any splitting. Length 0 with a stored
    // length of 1 occurs just for an empty AAC frame, where the static zero byte replaces the
    // payload.
    recap_->InsertPacket(recap_header, length_bytes == 0 && stored_length == 1 ? packet_zero_byte()
                                                                               : payload,
                         stored_length, receive_timestamp);
  }

  if (const DecoderDatabase::DecoderInfo* info =
          decoder_database_->GetDecoderInfo(main_payload_type)) {
    delay_manager_->LastDecoderType(info->codec_type);
  }

  const int last_cng_or_dtmf = delay_manager_->last_pack_cng_or_dtmf();
  // A sender that repeats its sequence number during silence gives no useful arrival pace. While
  // that lasts and no comfort-noise type is known, arrivals must not shape the delay.
  const bool dtx_silence =
      dtx_mode_ == kDtxModeSilencePackets &&
      current_cng_rtp_payload_type_ == DecoderDatabase::kRtpPayloadTypeError &&
      (same_seq_count_ < 0 || same_seq_count_ >= same_seq_limit_);
  if (last_cng_or_dtmf == 0 && !dtx_silence) {
    // Two added frames of 320 samples make 640, or 40 ms at 16000 Hz. After a flush the difference
    // can be negative, which the check below ignores.
    const int packet_audio =
        (packet_buffer_->NumPacketsInBuffer() - packets_before) * decoder_frame_length_;
    if (packet_audio > 0 && packet_audio != decision_logic_->packet_length_samples()) {
      decision_logic_->set_packet_length_samples(packet_audio);
      delay_manager_->SetPacketAudioLength(packet_audio * 1000 / fs_hz_);
    }
    if (!new_codec_) {
      delay_manager_->Update(frame_number, main_timestamp, fs_hz_,
                             IsOlder(main_timestamp, timestamp_));
    }
  } else if (last_cng_or_dtmf == -1) {
    // -1 marks the first packet after comfort noise or telephone events: it clears the mark and
    // restarts the arrival count, so the gap before it is not measured as jitter. The next packet
    // can take the normal branch again.
    delay_manager_->set_last_pack_cng_or_dtmf(0);
    delay_manager_->ResetPacketIatCount();
  } else if (dtx_mode_ == kDtxModeSilencePackets && same_seq_count_ < 0 &&
             current_cng_rtp_payload_type_ == DecoderDatabase::kRtpPayloadTypeError) {
    // A count below 0 means new numbers have begun after a long run of repeats, so the time
    // counted during that run is discarded. While the count sits at the limit, this branch does
    // not run and the counter goes on.
    delay_manager_->ResetPacketIatCount();
  }
  return 0;
}

}  // namespace KovraRTC
