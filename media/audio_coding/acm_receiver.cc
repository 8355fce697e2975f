/*
 * Takes RTP packets in and hands 10 ms audio frames out, with NetEq buffering and decoding in
 * between. AddCodec fills decoders_, indexed by codec database row; InsertPacket looks the payload
 * type up there, so a codec has to be registered before its packets arrive. GetAudio pulls a
 * block, optionally widens and resamples it, and labels the frame. last_audio_decoder_ links the
 * two sides, since it selects the clock and channel count. crit_sect_ guards the receiver's own
 * state, and the main NetEq calls in InsertPacket and GetAudio run after it is released.
 */
#include "media/audio_coding/acm_receiver.h"

#include <algorithm>
#include <cstring>

#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/audio_coding/jitter_buffer/decoders/audio_decoder.h"
#include "media/audio_coding/jitter_buffer/control/statistics_calculator.h"
#include "media/audio_coding/nack.h"
#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/logging.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {
namespace acm2 {

namespace {

// Row numbers of the codec database, which also index decoders_; they have to follow the order of
// that database.
constexpr int kCngNbIndex = 8;
constexpr int kCngWbIndex = 9;
constexpr int kCngSwbIndex = 10;
constexpr int kRedIndex = 11;
constexpr int kOpusIndex = 5;
constexpr int kLatePacketThreshold = 5;
constexpr size_t kAudioBufferSamples = AudioFrame::kMaxDataSizeSamples;

bool IsCngIndex(int index) {
  return index == kCngNbIndex || index == kCngWbIndex || index == kCngSwbIndex;
}

NetEqPlayoutMode ToNetEqMode(AudioPlayoutMode mode) {
  switch (mode) {
    case voice: return kPlayOn;
    case fax: return kPlayFax;
    case streaming: return kPlayStreaming;
    case off: return kPlayOff;
  }
  return kPlayOn;
}

AudioPlayoutMode FromNetEqMode(NetEqPlayoutMode mode) {
  switch (mode) {
    case kPlayOn: return voice;
    case kPlayFax: return fax;
    case kPlayStreaming: return streaming;
    case kPlayOff: return off;
  }
  return voice;
}

}  // namespace

// Each call adds to the total, but an undefined type adds to none of the four detailed counters.
void CallStatistics::DecodedByNetEq(AudioFrame::SpeechType type) {
  ++stats_.calls_to_neteq;
  switch (type) {
    case AudioFrame::kNormalSpeech: ++stats_.decoded_normal; break;
    case AudioFrame::kPLC: ++stats_.decoded_plc; break;
    case AudioFrame::kCNG: ++stats_.decoded_cng; break;
    case AudioFrame::kPLCCNG: ++stats_.decoded_plc_cng; break;
    case AudioFrame::kUndefined: break;
  }
}

// A null clock falls back to the real-time clock, and the sync packet limit is at least 1. The
// recap size is 100 bytes per second, so 5 seconds give 500.
AcmReceiver::AcmReceiver(int id, Clock* clock, const NetEq::Config& neteq_config)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      id_(id),
      last_audio_decoder_(-1),
      previous_audio_activity_(AudioFrame::kVadPassive),
      current_sample_rate_hz_(neteq_config.sample_rate_hz),
      audio_buffer_(kAudioBufferSamples, 0),
      bwe_enabled_(false),
      nack_enabled_(false),
      clock_(clock ? clock : Clock::GetRealTimeClock()),
      av_sync_(false),
      max_sync_packets_(std::max(neteq_config.max_packets_in_buffer, 1)),
      recap_array_bytes_(static_cast<size_t>(std::max(neteq_config.recap_duration_s, 0)) * 100) {
  // The copy carries the resolved clock, so NetEq and NowInTimestamp read the same time source.
  NetEq::Config config = neteq_config;
  config.clock = clock_;
  neteq_.reset(NetEq::Create(config));
  neteq_->EnableVad();
}

AcmReceiver::~AcmReceiver() {}

void AcmReceiver::set_id(int id) {
  CriticalSectionScoped lock(crit_sect_.get());
  id_ = id;
}

uint32_t AcmReceiver::NowInTimestamp(int sample_rate_hz) const {
  const int64_t ms = clock_->TimeInMilliseconds();
  // At 16000 Hz, 1000 ms become 16000 ticks. The product is formed in 64 bits and cut to 32, so it
  // wraps as RTP timestamps do.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms) * static_cast<uint64_t>(sample_rate_hz / 1000));
}

// Reads decoders_ without locking, so the caller must hold crit_sect_. The mask drops the top bit,
// which is not part of the type: a first RED byte of 0xEF means type 111.
int AcmReceiver::RtpHeaderToCodecIndex(const KovraRtcRTPHeader& header, const uint8_t* payload,
                                       int length) const {
  uint8_t payload_type = header.payload_type & 0x7F;
  if (decoders_[kRedIndex].registered && payload_type == decoders_[kRedIndex].payload_type) {
    // The primary block's type is in the first payload byte; an empty RED
    // payload has none and is refused like an unknown type.
    if (!payload || length < 1) return -1;
    payload_type = payload[0] & 0x7F;
  }
  for (int i = 0; i < kMaxDecoders; ++i) {
    if (decoders_[i].registered && decoders_[i].payload_type == payload_type) return i;
  }
  return -1;
}

int AcmReceiver::AddCodec(int acm_codec_id, uint8_t payload_type, int channels, void* audio_decoder) {
  if (acm_codec_id < 0 || acm_codec_id >= ACMCodecDB::kNumCodecs) {
    LOG(LS_ERROR) << "\"AcmReceiver::AddCodec\" failed: acm_codec_id=" << acm_codec_id
                  << ", payload_type=" << static_cast<int>(payload_type) << ", channels=" << channels;
    return -1;
  }
  CriticalSectionScoped lock(crit_sect_.get());
  NetEqDecoder kind = static_cast<NetEqDecoder>(ACMCodecDB::NetEQDecoders()[acm_codec_id]);
  Decoder& entry = decoders_[acm_codec_id];
  if (entry.registered) {
    // Repeating an identical registration succeeds at once, without looking at audio_decoder.
    if (entry.payload_type == payload_type && entry.channels == channels) return 0;
    if (neteq_->RemovePayloadType(entry.payload_type) != 0) {
      LOG(LS_ERROR) << "AddCodec: Cannot remover payload " << static_cast<int>(entry.payload_type);
      return -1;
    }
    // Cleared as soon as NetEq has dropped the old type, so the table matches NetEq even if the
    // new registration fails.
    entry.registered = false;
  }
  // Stereo Opus has its own decoder kind in NetEq; the database row is the same for both.
  if (channels == 2 && kind == kDecoderOpus) kind = kDecoderOpus_2ch;
  const int ret = audio_decoder
                      ? neteq_->RegisterExternalDecoder(static_cast<AudioDecoder*>(audio_decoder),
                                                        kind, payload_type)
                      : neteq_->RegisterPayloadType(kind, payload_type);
  if (ret != 0) {
    entry.registered = false;
    LOG(LS_ERROR) << "\"AcmReceiver::AddCodec\" failed: acm_codec_id=" << acm_codec_id
                  << ", payload_type=" << static_cast<int>(payload_type) << ", channels=" << channels;
    return -1;
  }
  entry.registered = true;
  entry.payload_type = payload_type;
  entry.channels = channels;
  return 0;
}

// An unknown payload type counts as already removed and returns 0. The entry stays registered when
// NetEq refuses the removal.
int AcmReceiver::RemoveCodec(uint8_t payload_type) {
  int index = -1;
  {
    CriticalSectionScoped lock(crit_sect_.get());
    for (int i = 0; i < kMaxDecoders && index < 0; ++i) {
      if (decoders_[i].registered && decoders_[i].payload_type == payload_type) index = i;
    }
  }
  if (index < 0) return 0;
  if (neteq_->RemovePayloadType(payload_type) != 0) {
    LOG(LS_ERROR) << "\"AcmReceiver::RemoveCodec\" failed: payload_type="
                  << static_cast<int>(payload_type);
    return -1;
  }
  CriticalSectionScoped lock(crit_sect_.get());
  decoders_[index].registered = false;
  // Otherwise the last-codec queries and GetSilence would go on using a removed entry.
  if (last_audio_decoder_ == index) last_audio_decoder_ = -1;
  return 0;
}

// One refusal does not stop the loop: the remaining codecs are still tried, the refused entry
// stays registered and the result is -1.
int AcmReceiver::RemoveAllCodecs() {
  CriticalSectionScoped lock(crit_sect_.get());
  int ret = 0;
  for (int i = 0; i < kMaxDecoders; ++i) {
    if (!decoders_[i].registered) continue;
    if (neteq_->RemovePayloadType(decoders_[i].payload_type) != 0) {
      LOG(LS_ERROR) << "RemoveAllCodecs: Cannot remove payload "
                    << static_cast<int>(decoders_[i].payload_type);
      ret = -1;
    } else {
      decoders_[i].registered = false;
    }
  }
  last_audio_decoder_ = -1;
  return ret;
}

void AcmReceiver::FlushBuffers() { neteq_->FlushBuffers(); }

// Ends the initial delay: with av_sync_ false, GetAudio no longer produces silence and
// InsertPacket no longer reports to a delay manager.
void AcmReceiver::ResetInitialDelay() {
  {
    CriticalSectionScoped lock(crit_sect_.get());
    av_sync_ = false;
    initial_delay_manager_.reset();
    missing_packets_sync_stream_.reset();
    late_packets_sync_stream_.reset();
  }
  neteq_->SetMinimumDelay(0);
}

int AcmReceiver::SetMinimumDelay(int delay_ms) {
  if (neteq_->SetMinimumDelay(delay_ms)) return 0;
  LOG(LS_ERROR) << "\"AcmReceiver::SetExtraDelay\" failed: delay_ms=" << delay_ms;
  return -1;
}

int AcmReceiver::SetMaximumDelay(int delay_ms) {
  if (neteq_->SetMaximumDelay(delay_ms)) return 0;
  LOG(LS_ERROR) << "\"AcmReceiver::SetExtraDelay\" failed: delay_ms=" << delay_ms;
  return -1;
}

// Accepts 0 to 10000 ms, where 0 cancels the initial delay. A positive value makes GetAudio return
// silence while the delay manager is buffering.
int AcmReceiver::SetInitialDelay(int delay_ms) {
  if (delay_ms < 0 || delay_ms > 10000) return -1;
  CriticalSectionScoped lock(crit_sect_.get());
  if (delay_ms == 0) {
    av_sync_ = false;
    initial_delay_manager_.reset();
    missing_packets_sync_stream_.reset();
    late_packets_sync_stream_.reset();
    neteq_->SetMinimumDelay(0);
    return 0;
  }
  // Once the running delay manager has recorded a packet, a new delay is refused; replacing the
  // manager then would lose what it has tracked.
  if (av_sync_ && initial_delay_manager_ && initial_delay_manager_->PacketRecorded()) return -1;
  // NetEq has to accept the delay first; on refusal av_sync_ and the managers are still as before.
  if (!neteq_->SetMinimumDelay(delay_ms)) return -1;
  av_sync_ = true;
  initial_delay_manager_.reset(new InitialDelayManager(delay_ms, kLatePacketThreshold));
  missing_packets_sync_stream_.reset(new InitialDelayManager::SyncStream);
  late_packets_sync_stream_.reset(new InitialDelayManager::SyncStream);
  return 0;
}

int AcmReceiver::SetAudioRouting(int routing) { return neteq_->SetAudioRouting(routing) ? 0 : -1; }

int AcmReceiver::SetExternalJitterInfo(int value, bool flag) {
  if (neteq_->SetExternalJitterInfo(value, flag)) return 0;
  LOG(LS_WARNING) << "\"AcmReceiver::SetExternalJitterInfo\" failed: delay_ms=" << value;
  return -1;
}

int AcmReceiver::LeastRequiredDelayMs() const { return neteq_->LeastRequiredDelayMs(); }

void AcmReceiver::SetPlayoutMode(AudioPlayoutMode mode) {
  neteq_->SetPlayoutMode(static_cast<int>(mode) > 3 ? kPlayOn : ToNetEqMode(mode));
}

AudioPlayoutMode AcmReceiver::PlayoutMode() const { return FromNetEqMode(neteq_->PlayoutMode()); }

int AcmReceiver::InsertPacket(const KovraRtcRTPHeader& header, const uint8_t* payload, int length) {
  uint32_t receive_timestamp = 0;
  {
    CriticalSectionScoped lock(crit_sect_.get());
    const int index = RtpHeaderToCodecIndex(header, payload, length);
    if (index < 0) {
      LOG(LS_ERROR) << "InsertPacket: Payload-type " << static_cast<int>(header.payload_type & 0x7F)
                    << " is not registered.";
      return -1;
    }
    const int sample_rate_hz = ACMCodecDB::CodecFreq(index);
    // Counted in ticks of the packet's own codec rate; for RED that is the primary block's codec,
    // not RED itself.
    receive_timestamp = NowInTimestamp(sample_rate_hz);
    InitialDelayManager::PacketType type;
    bool new_codec = false;
    if (IsCngIndex(index)) {
      // Comfort noise following a codec with more than one channel is dropped, which is reported
      // as 0 and not as an error.
      if (last_audio_decoder_ >= 0 && decoders_[last_audio_decoder_].channels > 1) return 0;
      // Comfort noise leaves last_audio_decoder_ alone, so speech resuming in the same codec does
      // not look like a codec change.
      type = InitialDelayManager::kCngPacket;
    } else if (index == last_audio_decoder_) {
      type = InitialDelayManager::kAudioPacket;
    } else {
      // A different codec may have another sample rate, so the NACK state starts afresh at the new
      // rate before this packet is recorded.
      new_codec = true;
      if (nack_enabled_) {
        nack_->Reset();
        nack_->UpdateSampleRate(sample_rate_hz);
      }
      last_audio_decoder_ = index;
      type = InitialDelayManager::kAudioPacket;
    }
    if (nack_enabled_) nack_->UpdateLastReceivedPacket(header.sequence_number, header.timestamp);
    if (av_sync_) {
      initial_delay_manager_->UpdateLastReceivedPacket(header, receive_timestamp, type, new_codec,
                                                       sample_rate_hz,
                                                       missing_packets_sync_stream_.get());
    }
  }
  // Sync packets for the gap go in ahead of the packet that revealed it.
  if (missing_packets_sync_stream_) InsertStreamOfSyncPackets(missing_packets_sync_stream_.get());
  const int ret = neteq_->InsertPacket(header, payload, length, receive_timestamp);
  if (ret < 0) {
    LOG(LS_ERROR) << "\"AcmReceiver::InsertPacket\" failed: header->payloadType="
                  << static_cast<int>(header.payload_type) << " Failed to insert packet";
    return -1;
  }
  return ret;
}

void AcmReceiver::InsertStreamOfSyncPackets(InitialDelayManager::SyncStream* sync_stream) {
  // At most a packet buffer's worth: more could only be flushed again.
  const int n = std::min(sync_stream->num_sync_packets, max_sync_packets_);
  // Skips the oldest ones so that the newest n remain: with 50 pending and a limit of 20, the
  // sequence number moves on by 30 and both timestamps by 30 steps.
  if (sync_stream->num_sync_packets > n) {
    const uint32_t skipped = static_cast<uint32_t>(sync_stream->num_sync_packets - n);
    sync_stream->rtp_info.sequence_number =
        static_cast<uint16_t>(sync_stream->rtp_info.sequence_number + skipped);
    sync_stream->rtp_info.timestamp += skipped * sync_stream->timestamp_step;
    sync_stream->receive_timestamp += skipped * sync_stream->timestamp_step;
  }
  for (int i = 0; i < n; ++i) {
    neteq_->InsertSyncPacket(sync_stream->rtp_info, sync_stream->receive_timestamp);
    ++sync_stream->rtp_info.sequence_number;
    sync_stream->rtp_info.timestamp += sync_stream->timestamp_step;
    sync_stream->receive_timestamp += sync_stream->timestamp_step;
  }
  // Marks the stream as used up; without it the next call would insert the same count again.
  sync_stream->num_sync_packets = 0;
}

// Called with crit_sect_ held and av_sync_ set, which is what guarantees a delay manager here. A
// true result means that frame is already filled with 10 ms of zeros.
bool AcmReceiver::GetSilence(int desired_sample_rate_hz, AudioFrame* frame) {
  if (!initial_delay_manager_->buffering()) return false;
  int packets = 0, max_packets = 0;
  neteq_->PacketBufferStatistics(&packets, &max_packets);
  // Buffering ends early when the packet buffer is more than nine tenths full: with room for 50,
  // 46 packets end it.
  if (packets > max_packets * 9 / 10) {
    initial_delay_manager_->DisableBuffering();
    return false;
  }
  call_stats_.DecodedBySilenceGenerator();
  if (last_audio_decoder_ >= 0) {
    current_sample_rate_hz_ = ACMCodecDB::CodecFreq(last_audio_decoder_);
    frame->num_channels_ = decoders_[last_audio_decoder_].channels;
  } else {
    frame->num_channels_ = 1;
  }
  frame->sample_rate_hz_ = desired_sample_rate_hz > 0 ? desired_sample_rate_hz : current_sample_rate_hz_;
  frame->samples_per_channel_ = frame->sample_rate_hz_ / 100;
  frame->speech_type_ = AudioFrame::kCNG;
  frame->vad_activity_ = AudioFrame::kVadPassive;
  const size_t n = std::min(static_cast<size_t>(frame->samples_per_channel_ * frame->num_channels_),
                            static_cast<size_t>(AudioFrame::kMaxDataSizeSamples));
  std::fill(frame->data_, frame->data_ + n, 0);
  return true;
}

// A desired_freq_hz of -1 asks for the audio at the rate it already has, so no resampling is done
// then.
int AcmReceiver::GetAudio(int desired_freq_hz, AudioFrame* frame) {
  if (!frame) return -1;
  bool silence = false;
  int16_t* target = frame->data_;
  {
    CriticalSectionScoped lock(crit_sect_.get());
    if (av_sync_) {
      silence = GetSilence(desired_freq_hz, frame);
      // Late packets are counted at the audio codec's own clock, the one
      // the receive timestamps use.
      const int rate = last_audio_decoder_ >= 0 ? ACMCodecDB::CodecFreq(last_audio_decoder_)
                                                : current_sample_rate_hz_;
      initial_delay_manager_->LatePackets(NowInTimestamp(rate), late_packets_sync_stream_.get());
    }
    // A guess from the previous block's rate: if resampling looks likely, NetEq decodes into
    // audio_buffer_ so the result can be resampled straight into the frame. A wrong guess is put
    // right after decoding, by a plain copy in one case and by resampling through audio_buffer_ in
    // the other.
    if (desired_freq_hz != -1 && !silence && current_sample_rate_hz_ != desired_freq_hz) {
      target = audio_buffer_.data();
    }
  }
  if (late_packets_sync_stream_) InsertStreamOfSyncPackets(late_packets_sync_stream_.get());
  if (silence) return 0;

  int samples_per_channel = 0;
  int num_channels = 0;
  NetEqOutputType type = kOutNormal;
  if (neteq_->GetAudio(kAudioBufferSamples, target, &samples_per_channel, &num_channels, &type) != 0) {
    LOG(LS_ERROR) << "\"AcmReceiver::GetAudio\" failed" << "NetEq Failed.";
    return -1;
  }
  CriticalSectionScoped lock(crit_sect_.get());
  if (nack_enabled_) {
    int sn = 0;
    uint32_t ts = 0;
    if (neteq_->DecodedRtpInfo(&sn, &ts) == 0) nack_->UpdateLastDecodedPacket(static_cast<uint16_t>(sn), ts);
  }
  // NetEq delivers 10 ms, so 160 samples per channel mean 16000 Hz. The value is kept as the guess
  // for the next call.
  current_sample_rate_hz_ = samples_per_channel * 100;
  if (bwe_enabled_ && current_sample_rate_hz_ == 8000 && num_channels == 1) {
    // Widen narrowband speech: upsample, then add the synthetic upper band
    // (one block late) into the frame.
    bwe_.BWE_Resample8k_16k(target, samples_per_channel, bwe_buffer_);
    // The first step writes to bwe_buffer_ because the extension needs input and output apart.
    // Afterwards the audio sits in the frame wherever it was decoded, so target is moved there to
    // pick the right resampling branch below.
    bwe_.BWE_Extention8k_16k(bwe_buffer_, AcmBwe::kBlock, frame->data_);
    target = frame->data_;
    samples_per_channel = AcmBwe::kBlock;
    current_sample_rate_hz_ = 16000;
  }
  // Decided again from the real rate, after a possible change to 16000.
  const bool need_resampling = desired_freq_hz != -1 && current_sample_rate_hz_ != desired_freq_hz;
  if (target == audio_buffer_.data()) {
    if (need_resampling) {
      samples_per_channel = resampler_.Resample10Msec(audio_buffer_.data(), current_sample_rate_hz_,
                                                      desired_freq_hz, num_channels,
                                                      AudioFrame::kMaxDataSizeSamples, frame->data_);
    } else {
      std::memcpy(frame->data_, audio_buffer_.data(),
                  sizeof(int16_t) * static_cast<size_t>(samples_per_channel * num_channels));
    }
  } else if (need_resampling) {
    const int n = resampler_.Resample10Msec(frame->data_, current_sample_rate_hz_, desired_freq_hz,
                                            num_channels, static_cast<int>(kAudioBufferSamples),
                                            audio_buffer_.data());
    if (n > 0) {
      // n counts one channel, so the copy covers n * num_channels samples: 480 in stereo means
      // 960.
      std::memcpy(frame->data_, audio_buffer_.data(), sizeof(int16_t) * static_cast<size_t>(n * num_channels));
    }
    samples_per_channel = n;
  }
  if (samples_per_channel < 0) {
    LOG(LS_ERROR) << "\"AcmReceiver::GetAudio\" failed" << "Resampler Failed.";
    return -1;
  }
  frame->num_channels_ = num_channels;
  frame->samples_per_channel_ = samples_per_channel;
  frame->sample_rate_hz_ = samples_per_channel * 100;
  // Only kOutPlc keeps this value: concealed audio inherits the activity of the frame before it,
  // and each other listed type sets its own.
  frame->vad_activity_ = previous_audio_activity_;
  switch (type) {
    case kOutNormal:
      frame->speech_type_ = AudioFrame::kNormalSpeech;
      frame->vad_activity_ = AudioFrame::kVadActive;
      break;
    case kOutPlc:
      frame->speech_type_ = AudioFrame::kPLC;
      break;
    case kOutCng:
      frame->speech_type_ = AudioFrame::kCNG;
      frame->vad_activity_ = AudioFrame::kVadPassive;
      break;
    case kOutPlcToCng:
      frame->speech_type_ = AudioFrame::kPLCCNG;
      frame->vad_activity_ = AudioFrame::kVadPassive;
      break;
    case kOutVadPassive:
      frame->speech_type_ = AudioFrame::kNormalSpeech;
      frame->vad_activity_ = AudioFrame::kVadPassive;
      break;
  }
  previous_audio_activity_ = frame->vad_activity_;
  call_stats_.DecodedByNetEq(frame->speech_type_);
  uint32_t playout_timestamp = 0;
  bool have_timestamp = false;
  if (av_sync_ && initial_delay_manager_ && initial_delay_manager_->buffering()) {
    have_timestamp = initial_delay_manager_->GetPlayoutTimestamp(&playout_timestamp);
  } else {
    have_timestamp = neteq_->GetPlayoutTimestamp(&playout_timestamp);
  }
  // Steps back by one frame from the playout timestamp: 16000 with 160 samples gives 15840. The
  // unsigned subtraction wraps around zero, and 0 is stored when no timestamp is available.
  frame->timestamp_ = have_timestamp ? playout_timestamp - static_cast<uint32_t>(samples_per_channel) : 0;
  return 0;
}

// While buffering, the delay manager's timestamp is used; otherwise NetEq answers, after the lock
// is released.
bool AcmReceiver::GetPlayoutTimestamp(uint32_t* timestamp) {
  {
    CriticalSectionScoped lock(crit_sect_.get());
    if (av_sync_ && initial_delay_manager_ && initial_delay_manager_->buffering()) {
      return initial_delay_manager_->GetPlayoutTimestamp(timestamp);
    }
  }
  return neteq_->GetPlayoutTimestamp(timestamp);
}

int AcmReceiver::current_sample_rate_hz() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return current_sample_rate_hz_;
}

int AcmReceiver::last_audio_codec_id() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return last_audio_decoder_;
}

int AcmReceiver::last_audio_payload_type() const {
  CriticalSectionScoped lock(crit_sect_.get());
  // The index is -1 until a packet of a registered audio codec arrives and again after that codec
  // is removed, so it must be tested before use.
  return last_audio_decoder_ < 0 ? -1 : decoders_[last_audio_decoder_].payload_type;
}

int AcmReceiver::LastAudioCodec(CodecInst* codec) const {
  CriticalSectionScoped lock(crit_sect_.get());
  if (last_audio_decoder_ < 0 || !codec) return -1;
  // The database row supplies the defaults; the payload type and channel count are then replaced
  // with the registered ones.
  ACMCodecDB::Codec(last_audio_decoder_, codec);
  codec->pltype = decoders_[last_audio_decoder_].payload_type;
  codec->channels = decoders_[last_audio_decoder_].channels;
  return 0;
}

void AcmReceiver::NetworkStatistics(ACMNetworkStatistics* acm_stat) {
  if (!acm_stat) return;
  NetEqNetworkStatistics stats;
  neteq_->NetworkStatistics(&stats);
  acm_stat->currentBufferSize = stats.buffer_size_ms;
  acm_stat->preferredBufferSize = stats.target_buffer_size_ms;
  acm_stat->jitterPeaksFound = stats.peaks_found != 0;
  acm_stat->currentPacketLossRate = stats.loss_rate_q14;
  acm_stat->currentDiscardRate = stats.in_time_percent;
  acm_stat->currentExpandRate = stats.redundant_frames;
  acm_stat->currentPreemptiveRate = stats.lengthen_rate_q14;
  acm_stat->currentAccelerateRate = stats.shorten_rate_q14;
  acm_stat->clockDriftPPM = stats.drift_ppm;
  std::vector<int> waiting_times;
  neteq_->WaitingTimes(&waiting_times);
  if (waiting_times.empty()) {
    // -1 marks that no waiting times were collected, distinct from a real wait of 0 ms.
    acm_stat->meanWaitingTimeMs = acm_stat->medianWaitingTimeMs = -1;
    acm_stat->minWaitingTimeMs = acm_stat->maxWaitingTimeMs = -1;
    return;
  }
  // Sorting puts the extremes at the ends and the median in the middle: for 10, 20, 30 and 50 it
  // is 25, and the mean of 27.5 is cut to 27.
  std::sort(waiting_times.begin(), waiting_times.end());
  const size_t n = waiting_times.size();
  acm_stat->medianWaitingTimeMs =
      n % 2 ? waiting_times[n / 2] : (waiting_times[n / 2 - 1] + waiting_times[n / 2]) / 2;
  acm_stat->minWaitingTimeMs = waiting_times.front();
  acm_stat->maxWaitingTimeMs = waiting_times.back();
  double sum = 0;
  for (int t : waiting_times) sum += t;
  acm_stat->meanWaitingTimeMs = static_cast<int>(sum / static_cast<double>(n));
}

void AcmReceiver::GetDecodingCallStatistics(AudioDecodingCallStats* stats) const {
  CriticalSectionScoped lock(crit_sect_.get());
  if (stats) *stats = call_stats_.GetDecodingStatistics();
}

int AcmReceiver::EnableNack(size_t max_nack_list_size) {
  if (max_nack_list_size == 0 || max_nack_list_size > 500) return -1;
  CriticalSectionScoped lock(crit_sect_.get());
  // Calling again while NACK is on keeps the existing object and changes only its size limit.
  if (!nack_enabled_) {
    nack_.reset(Nack::Create(2));
    nack_enabled_ = true;
    // InsertPacket sends the rate only on a codec change, so a codec already in use has to be
    // announced here.
    if (last_audio_decoder_ >= 0) nack_->UpdateSampleRate(ACMCodecDB::CodecFreq(last_audio_decoder_));
  }
  return nack_->SetMaxNackListSize(max_nack_list_size);
}

// nack_ and nack_enabled_ change under one lock, so whenever the flag is true the object exists.
void AcmReceiver::DisableNack() {
  CriticalSectionScoped lock(crit_sect_.get());
  nack_.reset();
  nack_enabled_ = false;
}

std::vector<uint16_t> AcmReceiver::GetNackList(int round_trip_time_ms) const {
  CriticalSectionScoped lock(crit_sect_.get());
  // A negative round trip time is logged and answered with an empty list, the same answer as when
  // NACK is off.
  if (round_trip_time_ms < 0) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
               "GetNackList: round trip time cannot be negative. round_trip_time_ms=%d",
               round_trip_time_ms);
    return std::vector<uint16_t>();
  }
  if (nack_enabled_) return nack_->GetNackList(round_trip_time_ms);
  return std::vector<uint16_t>();
}

// Takes effect at the next GetAudio that decodes 8000 Hz mono; other formats pass unwidened.
void AcmReceiver::EnableBwe(bool enable) {
  CriticalSectionScoped lock(crit_sect_.get());
  bwe_enabled_ = enable;
}

// These forwarders touch no receiver state and therefore take no lock.
void AcmReceiver::EnableRecap() { neteq_->EnableRecap(); }
void AcmReceiver::DisableRecap() { neteq_->DisableRecap(); }
void AcmReceiver::StartRecap() { neteq_->StartRecap(); }
void AcmReceiver::StopRecap() { neteq_->StopRecap(); }

int AcmReceiver::PullRecapArray(uint8_t* out) {
  // The interface passes no capacity: callers provide one byte per 10 ms of
  // the configured recap duration, the most the recap's map can hold.
  return neteq_->PullRecapArray(out, out ? recap_array_bytes_ : 0);
}

void AcmReceiver::SetOriginalPackSize(int a, int b, int c) { neteq_->SetOriginalPackSize(a, b, c); }
void AcmReceiver::SetDtxMode(DtxModes mode) { neteq_->SetDtxMode(static_cast<int>(mode)); }

void AcmReceiver::GetNetEqSimpleStatus(int* packets, int* second, int* third, int* command) {
  neteq_->GetNetEqSimpleStatus(packets, second, third, command);
}

void AcmReceiver::MaxMinTSInNetEQ(uint32_t* max_ts, uint32_t* min_ts) {
  neteq_->MaxMinTSInNetEQ(max_ts, min_ts);
}

// The result is NetEq's own, passed on unchanged, here and in MaxDelayInJitter.
int AcmReceiver::MaxMinSeqNumber(uint32_t* max_seq, uint32_t* min_seq) {
  return neteq_->GetMaxMinSeqNumber(max_seq, min_seq);
}

int AcmReceiver::MaxDelayInJitter(uint32_t* max_delay) {
  return neteq_->GetMaxDelayInJitter(max_delay);
}

}  // namespace acm2
}  // namespace KovraRTC
