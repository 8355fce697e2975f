/*
 * Implements the audio coding module as two mostly separate halves. On the send side Add10MsData
 * brings each frame to the send codec's rate and channel count and hands it to the encoder;
 * Process later encodes a packet, adds silence handling, redundancy or a second stream, and passes
 * it to the transport callback. On the receive side calls go to receiver_ after a check that it
 * exists. acm_crit_sect_ guards codec and packet state and callback_crit_sect_ the callback
 * pointers; the two are taken one after the other, not nested. A send codec has to be registered
 * before audio can be added or encoded, and red_buffer_ with fragmentation_ carries redundancy
 * from one packet to the next.
 */
#include "media/audio_coding/audio_coding_module_impl.h"

#include "media/audio_coding/acm_receiver.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/audio_coding/acm2/acm_generic_codec.h"
#include "media/audio_coding/acm_receiver_interface.h"
#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// Seeds the expected timestamps until audio arrives. The first frame in PreprocessToAddData
// overwrites both of them with its own timestamp, so no gap is measured against this value.
const uint32_t kInitialTimestamp = 0xD87F3F9F;
// One size serves as the largest accepted payload, the spacing of fragments in a packet and the
// size of red_buffer_. That is what lets a whole payload be copied into red_buffer_ and later into
// a fragment slot without a further length check.
const int kMaxPayloadBytes = acm2::AudioCodingModuleImpl::kRedBufferBytes;

// The macro reads id_, so it compiles only inside member functions. The free helpers below report
// failure through their return value instead.
#define ACM_TRACE(level, ...) Trace::Add(level, kTraceAudioCoding, id_, __VA_ARGS__)

// Marks a CodecInst as empty. Payload type -1 lies outside the RTP range of 0 to 127, so it cannot
// be mistaken for a real one. Clearing the struct first and copying at most size - 1 characters
// keeps the name zero-terminated.
void NoCodec(CodecInst* c) {
  std::memset(c, 0, sizeof(*c));
  c->pltype = -1;
  std::strncpy(c->plname, "noCodecRegistered", sizeof(c->plname) - 1);
}

bool IsCodecRED(const CodecInst& c) { return strcasecmp(c.plname, "RED") == 0; }
bool IsCodecCN(const CodecInst& c) { return strcasecmp(c.plname, "CN") == 0; }
// G.722 counts its timestamps at 8000 Hz while its samples run at 16000 Hz.
bool HalvesTimestamps(const CodecInst& c) {
  return strcasecmp(c.plname, "G722") == 0 || strcasecmp(c.plname, "G722_2ch") == 0;
}

// t1 older than t2 (wrap-around).
bool TimestampLessThan(uint32_t t1, uint32_t t2) {
  // The unsigned difference makes the order survive wrap-around: t1 = 0xFFFFFF00 and t2 =
  // 0x00000100 give t2 - t1 = 0x200, so t1 is the older. Swapped, the difference is 0xFFFFFE00,
  // above the limit, and the answer is false. Equal values are not less than each other, which the
  // sort in ProcessDualStream relies on.
  return t1 != t2 && static_cast<uint32_t>(t2 - t1) < 0x7FFFFFFFu;
}

// Converts interleaved samples to out_channels (1 or 2); false when the
// block is too long for the remix buffer.
bool Remix(const int16_t* in, int in_channels, int samples, int out_channels, int16_t* out) {
  if (samples > acm2::AudioCodingModuleImpl::kMaxRemixSamples) return false;
  if (in_channels == out_channels) {
    // samples counts per channel, so the copy covers samples * in_channels values: 160 stereo
    // samples are 320 values or 640 bytes.
    std::memcpy(out, in, sizeof(int16_t) * samples * in_channels);
  } else if (out_channels == 2) {
    for (int n = 0; n < samples; n++) out[2 * n] = out[2 * n + 1] = in[n];
  } else {
    // The two int16_t values are added as int, so the sum cannot overflow before it is halved:
    // 30000 and 20000 give 50000, then 25000. This branch reads pairs and so expects stereo input.
    for (int n = 0; n < samples; n++) out[n] = static_cast<int16_t>((in[2 * n] + in[2 * n + 1]) >> 1);
  }
  return true;
}

}  // namespace

AudioCodingModule* AudioCodingModule::Create(int id) {
  return Create(id, Clock::GetRealTimeClock());
}

AudioCodingModule* AudioCodingModule::Create(int id, Clock* clock) {
  // The real receiver with the module's jitter-buffer defaults.
  Config config;
  config.id = id;
  config.clock = clock;
  NetEq::Config neteq_config;
  neteq_config.sample_rate_hz = 16000;
  neteq_config.max_packets_in_buffer = 300;
  neteq_config.max_delay_ms = 6000;
  neteq_config.background_noise_mode = 2;
  neteq_config.recap_max_packets = 250;
  neteq_config.recap_duration_s = 4;
  // The receiver travels as a raw pointer through config into the module's receiver_, which
  // deletes it. It gets the same id and clock as the module.
  config.receiver = new acm2::AcmReceiver(id, clock, neteq_config);
  return Create(config);
}

AudioCodingModule* AudioCodingModule::Create(const Config& config) {
  return new acm2::AudioCodingModuleImpl(config);
}

int AudioCodingModule::NumberOfCodecs() { return acm2::ACMCodecDB::kNumCodecs; }

int AudioCodingModule::Codec(int list_id, CodecInst* codec) {
  return acm2::ACMCodecDB::Codec(list_id, codec);
}

int AudioCodingModule::Codec(const char* payload_name, CodecInst* codec, int sampling_freq_hz,
                             int channels) {
  const int id = acm2::ACMCodecDB::CodecId(payload_name, sampling_freq_hz, channels, -1);
  if (id < 0) {
    if (codec) NoCodec(codec);
    return -1;
  }
  acm2::ACMCodecDB::Codec(id, codec);
  // The channel count asked for replaces the one in the database row, so the caller gets back a
  // CodecInst that fits its request.
  codec->channels = channels;
  return 0;
}

namespace acm2 {

// Payload types start at 255, outside the 7-bit RTP range, until the codec table supplies real
// ones. Ownership of config.receiver passes to receiver_ here. No encoder is created yet: the
// slots in codecs_ stay null until RegisterSendCodec fills them.
AudioCodingModuleImpl::AudioCodingModuleImpl(const AudioCodingModule::Config& config)
    : acm_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      id_(config.id),
      expected_codec_ts_(kInitialTimestamp),
      expected_in_ts_(kInitialTimestamp),
      cng_nb_pltype_(255),
      cng_wb_pltype_(255),
      cng_swb_pltype_(255),
      cng_fb_pltype_(255),
      ruva_bit_rate_(0),
      red_pltype_(255),
      vad_enabled_(false),
      dtx_enabled_(false),
      dtx_mode_(kDtxModeNormal),
      silence_counter_(0),
      vad_mode_(VADNormal),
      stereo_send_(false),
      current_send_codec_idx_(-1),
      send_codec_registered_(false),
      receiver_(config.receiver),
      is_first_red_(true),
      red_enabled_(false),
      red_buffer_(new uint8_t[kRedBufferBytes]),
      last_red_timestamp_(0),
      codec_fec_enabled_(false),
      previous_pltype_(255),
      receiver_initialized_(false),
      codec_timestamp_(kInitialTimestamp),
      first_10ms_data_(false),
      callback_crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      packetization_callback_(nullptr),
      vad_callback_(nullptr),
      stale_payload_counter_(0),
      audio_file_callback_(nullptr) {
  NoCodec(&send_codec_inst_);
  NoCodec(&secondary_send_codec_inst_);
  for (int i = 0; i < kMaxCodecSlots; i++) {
    codecs_[i] = nullptr;
    mirror_codec_idx_[i] = -1;
  }
  std::memset(red_buffer_, 0, kRedBufferBytes);
  ResetFragmentation(0);

  // Rows scanned from the last to the first, so the first match wins.
  for (int i = ACMCodecDB::kNumCodecs - 1; i >= 0; i--) {
    const CodecInst& row = ACMCodecDB::database_[i];
    if (IsCodecRED(row)) {
      // RED and CN rows give only default payload types. RegisterSendCodec can replace them later
      // without creating an encoder.
      red_pltype_ = static_cast<uint8_t>(row.pltype);
    } else if (IsCodecCN(row)) {
      switch (row.plfreq) {
        case 8000: cng_nb_pltype_ = static_cast<uint8_t>(row.pltype); break;
        case 16000: cng_wb_pltype_ = static_cast<uint8_t>(row.pltype); break;
        case 32000: cng_swb_pltype_ = static_cast<uint8_t>(row.pltype); break;
        case 48000: cng_fb_pltype_ = static_cast<uint8_t>(row.pltype); break;
        default: break;
      }
    }
  }

  // A constructor has no result to return, so a failure is just traced. receiver_initialized_ then
  // stays false, and RegisterReceiveCodec or SetInitialPlayoutDelay tries the setup again. Without
  // a receiver the step is skipped and the send side works on its own.
  if (receiver_ && InitializeReceiverSafe() < 0)
    ACM_TRACE(kTraceError, "Cannot initialize receiver");
  ACM_TRACE(kTraceMemory, "Created");
}

// Frees what the module owns: the encoders, the redundancy buffer, the secondary encoder and the
// receiver. The registered callback objects are not deleted; they stay with whoever registered
// them.
AudioCodingModuleImpl::~AudioCodingModuleImpl() {
  {
    CriticalSectionScoped lock(acm_crit_sect_.get());
    current_send_codec_idx_ = -1;
    // Every slot is its own mirror: each wrapper is owned by one slot.
    for (int i = 0; i < kMaxCodecSlots; i++) {
      delete codecs_[i];
      codecs_[i] = nullptr;
      mirror_codec_idx_[i] = -1;
    }
    delete[] red_buffer_;
    red_buffer_ = nullptr;
  }
  aux_rtp_header_.reset();
  secondary_encoder_.reset();
  receiver_.reset();
  ACM_TRACE(kTraceMemory, "Destroyed");
}

// Puts fragment i at i * kMaxPayloadBytes, so with 7680 bytes the offsets are 0, 7680, 15360 and
// so on. Zero lengths also drop stored redundancy, because ProcessDualStream takes a nonzero
// length in slot 2 to mean that red_buffer_ holds a waiting payload. The caller holds
// acm_crit_sect_, except in the constructor.
void AudioCodingModuleImpl::ResetFragmentation(int vector_size) {
  for (int i = 0; i < acm::RTPFragmentationHeader::kMaxFragments; i++) {
    fragmentation_.fragmentation_offset[i] = static_cast<size_t>(i) * kMaxPayloadBytes;
    fragmentation_.fragmentation_length[i] = 0;
    fragmentation_.fragmentation_time_diff[i] = 0;
    fragmentation_.fragmentation_pl_type[i] = 0;
  }
  fragmentation_.fragmentation_vector_size = static_cast<uint16_t>(vector_size);
}

int32_t AudioCodingModuleImpl::ChangeUniqueId(const int32_t id) {
  {
    CriticalSectionScoped lock(acm_crit_sect_.get());
    id_ = id;
    for (int i = 0; i < ACMCodecDB::kNumCodecs; i++)
      if (codecs_[i]) codecs_[i]->SetUniqueID(id);
  }
  // Done after the codec lock is released, since the receiver guards itself with its own lock.
  if (receiver_) receiver_->set_id(id);
  return 0;
}

// Callers hold acm_crit_sect_ and keep it while they use codecs_[current_send_codec_idx_];
// otherwise the answer could be outdated before the pointer is read. caller_name serves the trace
// only.
bool AudioCodingModuleImpl::HaveValidEncoder(const char* caller_name) const {
  if (!send_codec_registered_ || current_send_codec_idx_ < 0 ||
      current_send_codec_idx_ >= ACMCodecDB::kNumCodecs) {
    ACM_TRACE(kTraceError, "%s failed: No send codec is registered.", caller_name);
    return false;
  }
  if (codecs_[current_send_codec_idx_] == nullptr) {
    ACM_TRACE(kTraceError, "%s failed: Send codec is NULL pointer.", caller_name);
    return false;
  }
  return true;
}

// Takes ownership of codec even when it refuses: a bad index or an occupied slot deletes it and
// returns -1, so the caller must not use or delete it after a failure. It fills the slot but does
// not make the codec the current send codec.
int AudioCodingModuleImpl::SetCodecInstanceForTesting(int codec_id, ACMGenericCodec* codec) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (codec_id < 0 || codec_id >= ACMCodecDB::kNumCodecs || codecs_[codec_id] || !codec) {
    delete codec;
    return -1;
  }
  codecs_[codec_id] = codec;
  mirror_codec_idx_[codec_id] = codec_id;
  return 0;
}

int32_t AudioCodingModuleImpl::TimeUntilNextProcess() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("TimeUntilNextProcess")) return -1;
  // Samples per millisecond, 16 at 16000 Hz, so 320 samples left to encode give 20 ms. A plfreq
  // below 1000 would make this zero, and the check that follows prevents the division by it.
  const int per_ms = send_codec_inst_.plfreq / 1000;
  if (per_ms <= 0) return -1;
  return codecs_[current_send_codec_idx_]->SamplesLeftToEncode() / per_ms;
}

// Picks the path under the lock but runs it after releasing it. The secondary encoder can be
// unregistered in between, which is why ProcessDualStream checks it again.
int32_t AudioCodingModuleImpl::Process() {
  bool dual_stream;
  {
    CriticalSectionScoped lock(acm_crit_sect_.get());
    dual_stream = secondary_encoder_ != nullptr;
  }
  return dual_stream ? ProcessDualStream() : ProcessSingleStream();
}

// Encodes at most one packet. The state is worked out under acm_crit_sect_ into local variables,
// and the callbacks then run with that lock released, so a slow transport does not hold up
// Add10MsData. Returns the payload size, 0 when there is nothing to encode or send, and -1 on
// failure.
int AudioCodingModuleImpl::ProcessSingleStream() {
  // One payload plus one redundant copy.
  uint8_t stream[2 * kMaxPayloadBytes];
  int16_t length_bytes = 0;
  uint32_t rtp_timestamp = 0;
  KovraRtcACMEncodingType encoding_type = kNoEncoding;
  acm::FrameType frame_type = acm::kAudioFrameSpeech;
  uint8_t current_payload_type = 0;
  bool has_data_to_send = true;
  bool red_active = false;
  acm::RTPFragmentationHeader my_fragmentation;
  int16_t lbr_length = 0;
  {
    CriticalSectionScoped lock(acm_crit_sect_.get());
    if (!HaveValidEncoder("ProcessSingleStream")) return -1;
    ACMGenericCodec* codec = codecs_[current_send_codec_idx_];
    if (!codec->HasFrameToEncode()) return 0;
    const int16_t status = codec->Encode(stream, &length_bytes, &rtp_timestamp, &encoding_type);
    if (status < 0) {
      ACM_TRACE(kTraceError, "ProcessSingleStream(): Encoding Failed");
      length_bytes = 0;
      return -1;
    }
    // Nothing came out (the wrapper marks an empty frame that is to be
    // sent with one byte).
    if (status == 0) return 0;
    // Has to come before the redundancy code, which copies the payload into red_buffer_ and places
    // a second block exactly kMaxPayloadBytes into stream.
    if (length_bytes < 0 || length_bytes > kMaxPayloadBytes) {
      // The redundancy buffer and the packetizer hold one 7680-byte payload.
      ACM_TRACE(kTraceError, "ProcessSingleStream(): Encoding Failed, payload of %d bytes too large",
                static_cast<int>(length_bytes));
      return -1;
    }

    switch (encoding_type) {
      case kNoEncoding:
        // An empty frame has no payload type of its own and reuses that of the frame before it,
        // which previous_pltype_ remembers.
        current_payload_type = previous_pltype_;
        frame_type = acm::kFrameEmpty;
        length_bytes = 0;
        break;
      case kActiveNormalEncoded:
      case kPassiveNormalEncoded:
        current_payload_type = static_cast<uint8_t>(send_codec_inst_.pltype);
        frame_type = acm::kAudioFrameSpeech;
        break;
      case kPassiveDTXNB:
        current_payload_type = cng_nb_pltype_;
        frame_type = acm::kAudioFrameCN;
        // Comfort noise breaks the chain of redundancy. With is_first_red_ set, the next speech
        // payload is stored as a new start instead of being sent together with a block from before
        // the pause. The other comfort-noise cases do the same.
        is_first_red_ = true;
        break;
      case kPassiveDTXWB:
        current_payload_type = cng_wb_pltype_;
        frame_type = acm::kAudioFrameCN;
        is_first_red_ = true;
        break;
      case kPassiveDTXSWB:
        current_payload_type = cng_swb_pltype_;
        frame_type = acm::kAudioFrameCN;
        is_first_red_ = true;
        break;
      case kPassiveDTXFB:
        current_payload_type = cng_fb_pltype_;
        frame_type = acm::kAudioFrameCN;
        is_first_red_ = true;
        break;
      default:
        current_payload_type = 0;
        frame_type = acm::kAudioFrameSpeech;
        break;
    }
    previous_pltype_ = current_payload_type;

    // In this mode silence is signalled by empty packets: the frame type tells the transport
    // whether to send or skip them, and length_bytes becomes 0. The codec's own status is looked
    // at first, then whether the payload type is one of the comfort-noise types.
    if (dtx_enabled_ && dtx_mode_ == kDtxModeSilencePackets) {
      const int16_t status_dtx = codec->GetRUVADTXPkgStatus();
      const uint8_t silence_pltype =
          send_codec_inst_.plfreq == 16000 ? cng_wb_pltype_ : cng_swb_pltype_;
      const bool is_cn = current_payload_type == cng_nb_pltype_ ||
                         current_payload_type == cng_wb_pltype_ ||
                         current_payload_type == cng_swb_pltype_ ||
                         current_payload_type == cng_fb_pltype_;
      if (status_dtx == 1) {
        current_payload_type = silence_pltype;
        length_bytes = 0;
        // The first two silent frames of a run are marked to be sent and later ones to be skipped.
        // silence_counter_ holds the run length and goes back to 0 when a frame is not silence.
        if (silence_counter_ < 2) {
          frame_type = acm::kAudioFrameSilenceSend;
          silence_counter_++;
        } else {
          frame_type = acm::kAudioFrameSilenceSkip;
        }
      } else if (status_dtx == 2) {
        current_payload_type = silence_pltype;
        length_bytes = 0;
        frame_type = acm::kAudioFrameSilenceSend;
      } else if (is_cn) {
        length_bytes = 0;
        // n is the count before this frame. The first two frames go out, then one about every 420
        // ms. With pacsize 320 at 16000 Hz a packet lasts 20 ms and period is 420 / 20 = 21, so
        // frames n = 0, 1, 20, 41 and 62 are sent and those between are skipped.
        const int n = silence_counter_++;
        int packet_ms = send_codec_inst_.plfreq > 0
                            ? send_codec_inst_.pacsize * 1000 / send_codec_inst_.plfreq
                            : 0;
        int period = packet_ms > 0 ? 420 / packet_ms : 1;
        // A packet longer than 420 ms would give a period of 0 and a modulo by zero. With 1, each
        // frame is sent.
        if (period < 1) period = 1;
        frame_type = (n < 2 || (n + 1) % period == 0) ? acm::kAudioFrameSilenceSend
                                                       : acm::kAudioFrameSilenceSkip;
      } else {
        silence_counter_ = 0;
        if (frame_type == acm::kFrameEmpty) {
          frame_type = acm::kAudioFrameSilenceSkip;
          length_bytes = 0;
        }
      }
      // Timestamps up to one second's worth of samples, such as 16000 at 16 kHz, are marked as
      // speech whatever was decided above. For a stream whose timestamps start at zero, this keeps
      // the first second from being skipped.
      if (rtp_timestamp <= static_cast<uint32_t>(send_codec_inst_.plfreq)) {
        silence_counter_ = 0;
        frame_type = acm::kAudioFrameSpeech;
      }
    }

    // Only real codec payloads get redundancy; comfort noise and empty frames take the else
    // branch. The new payload is already at offset 0 of stream, and the previous one is added from
    // red_buffer_ as the second block.
    if (red_enabled_ &&
        (encoding_type == kActiveNormalEncoded || encoding_type == kPassiveNormalEncoded)) {
      red_active = true;
      int vector_size = 2;
      if (!is_first_red_) {
        // How far the stored payload lies behind this one, in timestamp units. Unsigned
        // subtraction stays correct over wrap-around. With 20 ms packets at 16 kHz it is 320.
        const uint32_t time_diff = rtp_timestamp - last_red_timestamp_;
        if (time_diff <= kMaxRedTimeDiff) {
          std::memcpy(stream + fragmentation_.fragmentation_offset[1], red_buffer_,
                      fragmentation_.fragmentation_length[1]);
          // Slot 0 still holds the payload type of the previous packet, which is the type of the
          // redundant block. It must be read before slot 0 is overwritten for the new payload
          // below.
          fragmentation_.fragmentation_pl_type[1] = fragmentation_.fragmentation_pl_type[0];
          fragmentation_.fragmentation_time_diff[1] = static_cast<uint16_t>(time_diff);
        } else {
          // The stale block's offset does not fit 14 bits: leave it out.
          fragmentation_.fragmentation_length[1] = 0;
          vector_size = 1;
        }
      } else {
        // The first payload of a chain has no predecessor. It is not handed to the transport now
        // but stored, and goes out as the redundant block of the next packet.
        has_data_to_send = false;
      }
      fragmentation_.fragmentation_length[0] = static_cast<size_t>(length_bytes);
      fragmentation_.fragmentation_pl_type[0] = current_payload_type;
      last_red_timestamp_ = rtp_timestamp;
      length_bytes = static_cast<int16_t>(fragmentation_.fragmentation_length[0] +
                                          fragmentation_.fragmentation_length[1]);
      int16_t red_length_bytes = 0;
      // The codec may supply a redundant version of its own for the next packet. If it has none,
      // or reports an impossible size, the payload just encoded is stored instead. This must come
      // after the old contents of red_buffer_ were copied into stream.
      if (codec->GetRedPayload(red_buffer_, &red_length_bytes) == -1 || red_length_bytes < 0 ||
          red_length_bytes > kRedBufferBytes) {
        std::memcpy(red_buffer_, stream, fragmentation_.fragmentation_length[0]);
        red_length_bytes = static_cast<int16_t>(fragmentation_.fragmentation_length[0]);
      }
      is_first_red_ = false;
      current_payload_type = red_pltype_;
      fragmentation_.fragmentation_vector_size = static_cast<uint16_t>(vector_size);
      // The copy describes the packet that is about to be sent. The two assignments after it
      // already prepare fragmentation_ for the next packet, with slot 1 holding the length of what
      // is now in red_buffer_. Copying later would send the wrong length for the second block.
      my_fragmentation = fragmentation_;
      fragmentation_.fragmentation_vector_size = 2;
      fragmentation_.fragmentation_length[1] = static_cast<size_t>(red_length_bytes);
    } else {
      lbr_length = codec->GetLbrDataLength();
    }
  }

  if (has_data_to_send) {
    // Registration takes the same lock, so a callback cannot be replaced while it is being called.
    CriticalSectionScoped lock(callback_crit_sect_.get());
    if (packetization_callback_) {
      if (red_active) {
        packetization_callback_->SendData(frame_type, current_payload_type, rtp_timestamp,
                                          stream, static_cast<uint16_t>(length_bytes),
                                          &my_fragmentation);
      } else if (lbr_length > 0 && lbr_length < length_bytes) {
        // The low-bit-rate tail goes out as a packet of its own with the same timestamp. With
        // length_bytes 100 and lbr_length 20, the first call sends bytes 0 to 79 with the top bit
        // of the payload type clear, the second bytes 80 to 99 with that bit set. A tail that is
        // not shorter than the payload is not split off.
        packetization_callback_->SendData(
            frame_type, current_payload_type & 0x7F, rtp_timestamp, stream,
            static_cast<uint16_t>(length_bytes - lbr_length), nullptr);
        packetization_callback_->SendData(
            frame_type, current_payload_type | 0x80, rtp_timestamp,
            stream + length_bytes - lbr_length, static_cast<uint16_t>(lbr_length), nullptr);
      } else {
        packetization_callback_->SendData(frame_type, current_payload_type & 0x7F,
                                          rtp_timestamp, stream,
                                          static_cast<uint16_t>(length_bytes), nullptr);
      }
    }
    // Reports the encoder's own result, not the frame type adjusted for silence. It is not called
    // for a payload that was merely stored as the start of a redundancy chain.
    if (vad_callback_) vad_callback_->InFrameType(static_cast<int16_t>(encoding_type));
  }
  return length_bytes;
}

// Builds one RED packet from up to three blocks: a new primary payload, a new secondary payload
// and a secondary payload kept from an earlier call. The newest block sets the packet timestamp
// and the others carry their distance to it. Returns 0 on success, also when nothing was sent, and
// -1 on failure.
int AudioCodingModuleImpl::ProcessDualStream() {
  uint8_t stream[acm::RTPFragmentationHeader::kMaxFragments * kMaxPayloadBytes];
  uint32_t packet_timestamp = 0;
  acm::RTPFragmentationHeader my_fragmentation;
  size_t length_bytes = 0;
  {
    CriticalSectionScoped lock(acm_crit_sect_.get());
    if (!HaveValidEncoder("ProcessDualStream") || secondary_encoder_ == nullptr) return -1;
    ACMGenericCodec* primary = codecs_[current_send_codec_idx_];
    ACMGenericCodec* secondary = secondary_encoder_.get();
    const bool primary_ready = primary->HasFrameToEncode();
    const bool secondary_ready = secondary->HasFrameToEncode();
    if (!primary_ready && !secondary_ready) return 0;

    // The length in slot 2 doubles as the flag for a secondary payload waiting in red_buffer_, and
    // last_red_timestamp_ is its timestamp.
    const bool has_previous = fragmentation_.fragmentation_length[2] > 0;
    KovraRtcACMEncodingType encoding_type;
    // The secondary is ready before the primary and nothing is stored yet, so its payload is kept
    // in red_buffer_ until a later call has something to send with it. If another secondary
    // payload is ready while one is stored, this branch is not taken and both go out, with or
    // without the primary.
    if (!has_previous && !primary_ready && secondary_ready) {
      int16_t len = 0;
      uint32_t ts = 0;
      if (secondary->Encode(red_buffer_, &len, &ts, &encoding_type) < 0 || len < 0 ||
          len > kRedBufferBytes) {
        ACM_TRACE(kTraceError, "ProcessDual(): Encoding of secondary encoder Failed");
        fragmentation_.fragmentation_length[2] = 0;
        return -1;
      }
      last_red_timestamp_ = ts;
      fragmentation_.fragmentation_length[2] = static_cast<size_t>(len);
      return 0;
    }

    // Newest first; equal timestamps keep the order primary, secondary,
    // previous secondary so that no two payloads share a fragment.
    struct Entry {
      int kind;  // 0 primary, 1 secondary, 2 previous secondary
      uint32_t timestamp;
    };
    // The secondary's timestamps on the primary's clock, which is the
    // packet's: when only one of the two halves its timestamps (G.722), the
    // two clocks drift apart by half the elapsed samples and the 14-bit
    // offsets would overflow after about two seconds of a call.
    const bool primary_halves = HalvesTimestamps(send_codec_inst_);
    const bool secondary_halves = HalvesTimestamps(secondary_send_codec_inst_);
    auto on_packet_clock = [primary_halves, secondary_halves](uint32_t secondary_ts) {
      // Example with a G.722 secondary beside a primary that does not halve: after one second the
      // secondary has advanced by 8000 and the primary by 16000. Doubling brings both to 16000, so
      // the offset between them shows real delay only.
      if (secondary_halves && !primary_halves) return secondary_ts << 1;
      if (primary_halves && !secondary_halves) return secondary_ts >> 1;
      return secondary_ts;
    };
    Entry entries[3];
    int num = 0;
    if (primary_ready) entries[num++] = {0, primary->EarliestTimestamp()};
    if (secondary_ready) entries[num++] = {1, on_packet_clock(secondary->EarliestTimestamp())};
    if (has_previous) entries[num++] = {2, on_packet_clock(last_red_timestamp_)};
    // The comparison has its arguments swapped so that the newest entry comes first. The order of
    // insertion above settles ties, because the sort is stable.
    std::stable_sort(entries, entries + num, [](const Entry& a, const Entry& b) {
      return TimestampLessThan(b.timestamp, a.timestamp);
    });
    packet_timestamp = entries[0].timestamp;

    // ResetFragmentation on the next line clears slot 2, so the length of the stored payload has
    // to be saved first; it is still needed to copy red_buffer_.
    const size_t previous_length = fragmentation_.fragmentation_length[2];
    ResetFragmentation(0);
    int count = 0;
    for (int i = 0; i < num; i++) {
      uint8_t* dst = stream + static_cast<size_t>(count) * kMaxPayloadBytes;
      // Distance to the newest block: a packet at 48000 with a block at 47040 gives 960. The first
      // entry has a distance of 0 and so is not dropped.
      const uint32_t diff_in = packet_timestamp - entries[i].timestamp;
      const bool fits = diff_in <= kMaxRedTimeDiff;
      if (entries[i].kind == 2) {
        if (!fits) continue;  // a stale block whose offset does not fit 14 bits
        std::memcpy(dst, red_buffer_, previous_length);
        fragmentation_.fragmentation_length[count] = previous_length;
        fragmentation_.fragmentation_pl_type[count] =
            static_cast<uint8_t>(secondary_send_codec_inst_.pltype);
      } else {
        ACMGenericCodec* enc = entries[i].kind == 0 ? primary : secondary;
        int16_t len = 0;
        uint32_t ts = 0;
        // Encodes straight into the fragment slot. One failure gives up the whole packet, and the
        // reset also discards the stored secondary payload.
        if (enc->Encode(dst, &len, &ts, &encoding_type) < 0 || len < 0 ||
            len > kMaxPayloadBytes) {
          ACM_TRACE(kTraceError, entries[i].kind == 0
                                     ? "ProcessDualStream(): Encoding of primary encoder Failed"
                                     : "ProcessDualStream(): Encoding of secondary encoder Failed");
          ResetFragmentation(0);
          return -1;
        }
        // The age is checked after encoding, so the encoder has still processed its audio. As
        // count is not increased, the next block overwrites this slot and the fragments stay
        // without holes.
        if (!fits) continue;
        fragmentation_.fragmentation_length[count] = static_cast<size_t>(len);
        fragmentation_.fragmentation_pl_type[count] = static_cast<uint8_t>(
            entries[i].kind == 0 ? send_codec_inst_.pltype : secondary_send_codec_inst_.pltype);
      }
      fragmentation_.fragmentation_offset[count] = static_cast<size_t>(count) * kMaxPayloadBytes;
      fragmentation_.fragmentation_time_diff[count] = static_cast<uint16_t>(diff_in);
      count++;
    }
    fragmentation_.fragmentation_vector_size = static_cast<uint16_t>(count);
    my_fragmentation = fragmentation_;
    // The sum of the block sizes, not the span they take up: blocks sit kMaxPayloadBytes apart in
    // stream, so the transport has to find them through the offsets in my_fragmentation.
    for (int i = 0; i < count; i++) length_bytes += fragmentation_.fragmentation_length[i];
  }

  {
    CriticalSectionScoped lock(callback_crit_sect_.get());
    if (packetization_callback_ &&
        packetization_callback_->SendData(acm::kAudioFrameSpeech, red_pltype_, packet_timestamp,
                                          stream, static_cast<uint16_t>(length_bytes),
                                          &my_fragmentation) < 0)
      return -1;
  }
  {
    CriticalSectionScoped lock(acm_crit_sect_.get());
    // A packet of three blocks leaves a nonzero length in slot 2. Without this reset the next call
    // would take it for a stored secondary payload.
    ResetFragmentation(0);
  }
  return 0;
}

// Ends sending without freeing the wrappers: the encoders inside them are destroyed, but the slots
// in codecs_ stay filled for a later RegisterSendCodec. The secondary encoder stays registered,
// and a payload stored for it is dropped.
int32_t AudioCodingModuleImpl::InitializeSender() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  send_codec_registered_ = false;
  current_send_codec_idx_ = -1;
  send_codec_inst_.plname[0] = '\0';
  for (int i = 0; i < ACMCodecDB::kNumCodecs; i++)
    if (codecs_[i]) codecs_[i]->DestructEncoder();
  is_first_red_ = true;
  if (red_enabled_ || secondary_encoder_) {
    std::memset(red_buffer_, 0, kRedBufferBytes);
    ResetFragmentation(red_enabled_ ? 2 : 0);
  }
  return 0;
}

int32_t AudioCodingModuleImpl::ResetEncoder() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("ResetEncoder")) return -1;
  return codecs_[current_send_codec_idx_]->ResetEncoder();
}

// Checks the settings against the codec table and returns the table index, or -1 after tracing the
// reason. mirror_id is filled by the table lookup. RED and CN pass for a primary codec, because
// RegisterSendCodec uses them to set payload types, but not for a secondary one.
int AudioCodingModuleImpl::IsValidSendCodec(const CodecInst& send_codec, bool is_primary,
                                            int* mirror_id) const {
  const char* which = is_primary ? "primary" : "secondary";
  if (send_codec.channels != 1 && send_codec.channels != 2) {
    ACM_TRACE(kTraceError,
              "Wrong number of channels (%d, only mono and stereo are supported) for %s encoder",
              send_codec.channels, which);
    return -1;
  }
  const int codec_id = ACMCodecDB::CodecNumber(send_codec, mirror_id);
  if (codec_id < 0) {
    ACM_TRACE(kTraceError, "Invalid codec setting for the send codec.");
    return -1;
  }
  if (!ACMCodecDB::ValidPayloadType(send_codec.pltype)) {
    ACM_TRACE(kTraceError, "Invalid payload-type %d for %s.", send_codec.pltype,
              send_codec.plname);
    return -1;
  }
  if (strcasecmp(send_codec.plname, "telephone-event") == 0) {
    ACM_TRACE(kTraceError, "telephone-event cannot be a send codec");
    return -1;
  }
  if (ACMCodecDB::ChannelSupport(codec_id) < send_codec.channels) {
    ACM_TRACE(kTraceError, "%d number of channels not supportedn for %s.", send_codec.channels,
              send_codec.plname);
    return -1;
  }
  if (!is_primary) {
    if (IsCodecRED(send_codec)) {
      ACM_TRACE(kTraceError, "RED cannot be secondary codec");
      return -1;
    }
    if (IsCodecCN(send_codec)) {
      ACM_TRACE(kTraceError, "DTX cannot be secondary codec");
      return -1;
    }
  }
  return codec_id;
}

// Brings the codec in line with codec_fec_enabled_. A codec without internal FEC clears the flag,
// so CodecFEC reports what is in effect and SetREDStatus is not blocked by a setting that does
// nothing. The caller holds acm_crit_sect_.
int AudioCodingModuleImpl::SetCodecFECSafe(ACMGenericCodec* codec) {
  if (codec->HasInternalFEC()) {
    if (codec->SetFEC(codec_fec_enabled_) < 0) {
      ACM_TRACE(kTraceError, "Cannot set codec FEC");
      return -1;
    }
  } else {
    codec_fec_enabled_ = false;
  }
  return 0;
}

// Covers three cases: RED or CN settings just store a payload type, a different codec gets its
// encoder set up and becomes current, and the codec already in use has its changed settings
// applied.
int32_t AudioCodingModuleImpl::RegisterSendCodec(const CodecInst& send_codec) {
  int mirror_id = -1;
  const int codec_id = IsValidSendCodec(send_codec, true, &mirror_id);
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (codec_id < 0) {
    // A rejected codec leaves a registered one in use; the index is cleared only when there is
    // none.
    if (!send_codec_registered_) current_send_codec_idx_ = -1;
    return -1;
  }

  if (IsCodecRED(send_codec)) {
    if (!ACMCodecDB::ValidPayloadType(send_codec.pltype)) {
      ACM_TRACE(kTraceError, "Invalid payload-type %d for %s.", send_codec.pltype,
                send_codec.plname);
      return -1;
    }
    // From here on this type marks redundant packets in both Process paths. The current send codec
    // is not affected.
    red_pltype_ = static_cast<uint8_t>(send_codec.pltype);
    return 0;
  }
  if (IsCodecCN(send_codec)) {
    switch (send_codec.plfreq) {
      case 8000: cng_nb_pltype_ = static_cast<uint8_t>(send_codec.pltype); break;
      case 16000: cng_wb_pltype_ = static_cast<uint8_t>(send_codec.pltype); break;
      case 32000: cng_swb_pltype_ = static_cast<uint8_t>(send_codec.pltype); break;
      case 48000: cng_fb_pltype_ = static_cast<uint8_t>(send_codec.pltype); break;
      default:
        ACM_TRACE(kTraceError, "RegisterSendCodec() failed, invalid frequency for CNG registration");
        return -1;
    }
    return 0;
  }

  // Matches the rule in SetVADSafe that stereo sending excludes VAD and DTX. Here the settings are
  // switched off with a warning, whereas SetVADSafe returns an error.
  if (send_codec.channels == 2) {
    if (vad_enabled_ || dtx_enabled_) {
      ACM_TRACE(kTraceWarning, "VAD/DTX is turned off, not supported when sending stereo.");
      vad_enabled_ = false;
      dtx_enabled_ = false;
    }
  }
  const bool new_stereo = send_codec.channels == 2;

  bool is_send_codec = false;
  if (send_codec_registered_) {
    int send_mirror = -1;
    const int send_id = ACMCodecDB::CodecNumber(send_codec_inst_, &send_mirror);
    is_send_codec = send_id == codec_id || send_mirror == mirror_id;
  }

  // Both encoders are fed the same preprocessed frame, which has the primary's rate. A secondary
  // with another rate would get audio it cannot use, so it is dropped and has to be registered
  // again.
  if (secondary_encoder_ && secondary_send_codec_inst_.plfreq != send_codec.plfreq) {
    secondary_encoder_.reset();
    NoCodec(&secondary_send_codec_inst_);
    ResetFragmentation(0);
  }

  if (!is_send_codec) {
    // Encoders are created on first use and stay in their slot, so returning to an earlier codec
    // finds its wrapper again.
    if (codecs_[codec_id] == nullptr) {
      codecs_[codec_id] = ACMCodecDB::CreateCodecInstance(send_codec);
      if (codecs_[codec_id] == nullptr) {
        ACM_TRACE(kTraceError, "ACMCodecDB::CreateCodecInstance() failed in CreateCodec()");
        ACM_TRACE(kTraceError, "Cannot Create the codec");
        return -1;
      }
      mirror_codec_idx_[codec_id] = codec_id;
    }
    ACMGenericCodec* codec = codecs_[codec_id];
    codec->SetUniqueID(id_);

    KovraRtcACMCodecParams params;
    params.codec_inst = send_codec;
    params.enable_dtx = dtx_enabled_;
    params.enable_vad = vad_enabled_;
    params.vad_mode = vad_mode_;
    // These two take their rate from SetRuvaBitRate, whatever thread set it. A stored 0 means no
    // request was made, and the codec's own choice stands.
    if (strcasecmp(send_codec.plname, "RUVA") == 0 || strcasecmp(send_codec.plname, "QERD") == 0) {
      const int32_t rate = ruva_bit_rate_.load();
      if (rate > 0) codec->SetBitRate(rate);
    }
    // The members describing the current codec are written further down, after the setup has
    // succeeded. On failure here current_send_codec_idx_ and send_codec_inst_ therefore still name
    // the previous codec.
    if (codec->InitEncoder(&params, true) < 0) {
      if (!send_codec_registered_) {
        current_send_codec_idx_ = -1;
        ACM_TRACE(kTraceError, "Cannot Initialize the encoder No Encoder is registered");
      } else {
        ACM_TRACE(kTraceError,
                  "Cannot Initialize the encoder, continue encoding with the previously "
                  "registered codec");
      }
      return -1;
    }
    // InitEncoder gets params by pointer, so the values are read back in case the codec does not
    // support what was asked for.
    dtx_enabled_ = params.enable_dtx;
    vad_enabled_ = params.enable_vad;
    vad_mode_ = params.vad_mode;
    if (send_codec_registered_) {
      // red_buffer_ may hold a payload of the codec being replaced. Starting a new chain keeps it
      // from being sent as redundancy beside a payload of the new codec.
      is_first_red_ = true;
      bool dtx = dtx_enabled_, vad = vad_enabled_;
      ACMVADMode mode = vad_mode_;
      if (codec->SetVAD(&dtx, &vad, &mode) < 0) {
        dtx = vad = false;
      }
      dtx_enabled_ = dtx;
      vad_enabled_ = vad;
      vad_mode_ = mode;
      if (SetCodecFECSafe(codec) < 0) return -1;
    }
    current_send_codec_idx_ = codec_id;
    send_codec_registered_ = true;
    stereo_send_ = new_stereo;
    send_codec_inst_ = send_codec;
    previous_pltype_ = static_cast<uint8_t>(send_codec_inst_.pltype);
    return 0;
  }

  // The same codec: apply what changed.
  ACMGenericCodec* codec = codecs_[codec_id];
  if (send_codec_inst_.pltype != send_codec.pltype &&
      !ACMCodecDB::ValidPayloadType(send_codec.pltype)) {
    ACM_TRACE(kTraceError, "Out of range payload type");
    return -1;
  }
  // A change of rate, packet size or channels needs the encoder to be initialized again, while
  // payload type and bit rate can change without that. A new rate also starts a new redundancy
  // chain, since the stored timestamp counts at the old rate.
  if (send_codec_inst_.plfreq != send_codec.plfreq ||
      send_codec_inst_.pacsize != send_codec.pacsize ||
      send_codec_inst_.channels != send_codec.channels) {
    if (send_codec_inst_.plfreq != send_codec.plfreq) is_first_red_ = true;
    KovraRtcACMCodecParams params;
    params.codec_inst = send_codec;
    params.enable_dtx = dtx_enabled_;
    params.enable_vad = vad_enabled_;
    params.vad_mode = vad_mode_;
    if (codec->InitEncoder(&params, true) < 0) {
      ACM_TRACE(kTraceError, "Could not change the codec packet-size.");
      return -1;
    }
    send_codec_inst_.plfreq = send_codec.plfreq;
    send_codec_inst_.pacsize = send_codec.pacsize;
    send_codec_inst_.channels = send_codec.channels;
    stereo_send_ = new_stereo;
  }
  send_codec_inst_.pltype = send_codec.pltype;
  // The new rate is recorded after the codec has accepted it, so a refused rate leaves the old
  // value in send_codec_inst_.
  if (send_codec.rate != send_codec_inst_.rate) {
    if (codec->SetBitRate(send_codec.rate) < 0) {
      ACM_TRACE(kTraceError, "Could not change the codec rate.");
      return -1;
    }
    send_codec_inst_.rate = send_codec.rate;
  }
  if (SetCodecFECSafe(codec) < 0) return -1;
  previous_pltype_ = static_cast<uint8_t>(send_codec_inst_.pltype);
  return 0;
}

int AudioCodingModuleImpl::RegisterSecondarySendCodec(const CodecInst& send_codec) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!send_codec_registered_) return -1;
  if (send_codec.plfreq != send_codec_inst_.plfreq) return -1;
  int mirror_id = -1;
  if (IsValidSendCodec(send_codec, false, &mirror_id) < 0) return -1;
  // The new encoder stays in a local pointer until it is initialized. A failure on the way
  // destroys it and leaves an existing secondary encoder in place.
  std::unique_ptr<ACMGenericCodec> encoder(ACMCodecDB::CreateCodecInstance(send_codec));
  if (!encoder) return -1;
  encoder->SetUniqueID(id_);
  KovraRtcACMCodecParams params;
  params.codec_inst = send_codec;
  params.enable_dtx = false;
  params.enable_vad = false;
  params.vad_mode = VADNormal;
  if (encoder->InitEncoder(&params, true) < 0) return -1;
  secondary_encoder_ = std::move(encoder);
  secondary_send_codec_inst_ = send_codec;
  SetVADSafe(false, false, VADNormal);
  // From now on red_buffer_ and slot 2 belong to the dual-stream path. Clearing them keeps a
  // leftover single-stream payload from being sent as an earlier secondary one.
  std::memset(red_buffer_, 0, kRedBufferBytes);
  ResetFragmentation(0);
  return 0;
}

void AudioCodingModuleImpl::UnregisterSecondarySendCodec() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!secondary_encoder_) return;
  secondary_encoder_.reset();
  NoCodec(&secondary_send_codec_inst_);
  ResetFragmentation(0);
}

int32_t AudioCodingModuleImpl::SendCodec(CodecInst* current_codec) const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!send_codec_registered_ || current_send_codec_idx_ < 0 ||
      codecs_[current_send_codec_idx_] == nullptr)
    return -1;
  KovraRtcACMCodecParams params;
  if (codecs_[current_send_codec_idx_]->EncoderParams(&params) < 0) return -1;
  *current_codec = params.codec_inst;
  // The codec reports the settings it is running with, which may differ from those registered. The
  // payload type is the exception: it can change without the encoder being initialized again, so
  // the module's own value is used.
  current_codec->pltype = send_codec_inst_.pltype;
  return 0;
}

int AudioCodingModuleImpl::SecondarySendCodec(CodecInst* secondary_codec) const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!secondary_encoder_) return -1;
  *secondary_codec = secondary_send_codec_inst_;
  return 0;
}

int32_t AudioCodingModuleImpl::SendFrequency() const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!send_codec_registered_) return -1;
  return send_codec_inst_.plfreq;
}

int32_t AudioCodingModuleImpl::SendBitrate() const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!send_codec_registered_ || current_send_codec_idx_ < 0 ||
      codecs_[current_send_codec_idx_] == nullptr)
    return -1;
  KovraRtcACMCodecParams params;
  if (codecs_[current_send_codec_idx_]->EncoderParams(&params) < 0) return -1;
  return params.codec_inst.rate;
}

int32_t AudioCodingModuleImpl::SetReceivedEstimatedBandwidth(const int32_t bw) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("SetReceivedEstimatedBandwidth")) return -1;
  return codecs_[current_send_codec_idx_]->SetEstimatedBandwidth(bw);
}

int32_t AudioCodingModuleImpl::RegisterTransportCallback(AudioPacketizationCallback* transport) {
  CriticalSectionScoped lock(callback_crit_sect_.get());
  packetization_callback_ = transport;
  return 0;
}

int32_t AudioCodingModuleImpl::Add10MsData(const AudioFrame& audio_frame) {
  if (audio_frame.samples_per_channel_ <= 0) {
    ACM_TRACE(kTraceError, "Cannot Add 10 ms audio, payload length is negative or zero");
    return -1;
  }
  if (audio_frame.sample_rate_hz_ > 48000) {
    ACM_TRACE(kTraceError, "Cannot Add 10 ms audio, input frequency not valid");
    return -1;
  }
  // Ties the length to the rate: 16000 Hz needs 160 samples per channel, and 320 would be refused.
  // PreprocessToAddData depends on this when it advances its clocks by one frame.
  if (audio_frame.samples_per_channel_ != audio_frame.sample_rate_hz_ / 100) {
    ACM_TRACE(kTraceError, "Cannot Add 10 ms audio, input frequency and length doesn't match");
    return -1;
  }
  if (audio_frame.num_channels_ != 1 && audio_frame.num_channels_ != 2) {
    ACM_TRACE(kTraceError, "Cannot Add 10 ms audio, invalid number of channels.");
    return -1;
  }

  // What the file callback receives, copied so it can be called with the
  // codec lock released.
  int16_t encoder_input[2 * kMaxRemixSamples];
  uint32_t encoder_input_ts = 0;
  uint32_t encoder_input_bytes = 0;
  {
    CriticalSectionScoped lock(acm_crit_sect_.get());
    if (!HaveValidEncoder("Add10MsData")) return -1;
    const AudioFrame* ptr_frame = nullptr;
    if (PreprocessToAddData(audio_frame, &ptr_frame) < 0) return -1;

    const int samples = ptr_frame->samples_per_channel_;
    const int send_channels = send_codec_inst_.channels;
    // The frame may still be stereo with a mono send codec, when a stereo secondary codec stopped
    // PreprocessToAddData from mixing it down. Remix gives each encoder the channel count it was
    // registered with.
    if (!Remix(ptr_frame->data_, ptr_frame->num_channels_, samples, send_channels, encoder_input))
      return -1;
    if (codecs_[current_send_codec_idx_]->Add10MsData(
            ptr_frame->timestamp_, encoder_input, static_cast<uint16_t>(samples),
            static_cast<uint8_t>(send_channels)) < 0)
      return -1;
    encoder_input_ts = ptr_frame->timestamp_;
    // Size in bytes: samples per channel times channels times 2 for 16-bit samples. A mono frame
    // of 160 samples gives 320.
    encoder_input_bytes = static_cast<uint32_t>(samples * send_channels * 2);

    if (secondary_encoder_) {
      const int secondary_channels = secondary_send_codec_inst_.channels;
      int16_t secondary_input[2 * kMaxRemixSamples];
      // Starts again from the preprocessed frame and not from encoder_input, which may already be
      // mixed down to mono.
      if (!Remix(ptr_frame->data_, ptr_frame->num_channels_, samples, secondary_channels,
                 secondary_input))
        return -1;
      if (secondary_encoder_->Add10MsData(ptr_frame->timestamp_, secondary_input,
                                          static_cast<uint16_t>(samples),
                                          static_cast<uint8_t>(secondary_channels)) < 0)
        return -1;
    }
  }

  // Reached after both encoders took the frame, with the codec lock released. The callback reads
  // the local copy because preprocess_frame_ may be overwritten by then.
  CriticalSectionScoped lock(callback_crit_sect_.get());
  if (audio_file_callback_)
    audio_file_callback_->OnEncoderInput(encoder_input_ts, 0, encoder_input, encoder_input_bytes);
  return 0;
}

// Points ptr_out at audio in the send codec's rate, either the caller's own frame when nothing has
// to change or preprocess_frame_. That frame is a shared member, so the result may be used only
// while acm_crit_sect_ is held. Two clocks are kept, one counting input samples and one counting
// codec samples.
int AudioCodingModuleImpl::PreprocessToAddData(const AudioFrame& in_frame,
                                               const AudioFrame** ptr_out) {
  const bool secondary_mono =
      !secondary_encoder_ || secondary_send_codec_inst_.channels == 1;
  // Mixing down here is allowed only if no encoder needs the second channel. With a stereo
  // secondary the frame stays stereo and Add10MsData mixes it for the primary.
  const bool down_mix =
      in_frame.num_channels_ == 2 && send_codec_inst_.channels == 1 && secondary_mono;
  const bool resample = in_frame.sample_rate_hz_ != send_codec_inst_.plfreq;

  if (!first_10ms_data_) {
    expected_in_ts_ = in_frame.timestamp_;
    expected_codec_ts_ = in_frame.timestamp_;
    first_10ms_data_ = true;
  } else if (in_frame.timestamp_ != expected_in_ts_) {
    // The gap scaled to the codec rate in 64-bit integers: a ratio rounded
    // to an integer first would move a 16 kHz codec by 0 for a 48 kHz gap.
    const int64_t gap = static_cast<int32_t>(in_frame.timestamp_ - expected_in_ts_);
    const int64_t scaled =
        in_frame.sample_rate_hz_ > 0 ? gap * send_codec_inst_.plfreq / in_frame.sample_rate_hz_ : 0;
    expected_codec_ts_ += static_cast<uint32_t>(scaled);
    expected_in_ts_ = in_frame.timestamp_;
  }

  if (!down_mix && !resample) {
    expected_in_ts_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
    expected_codec_ts_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
    *ptr_out = &in_frame;
    return 0;
  }

  *ptr_out = &preprocess_frame_;
  preprocess_frame_.num_channels_ = in_frame.num_channels_;
  int16_t audio[kMaxRemixSamples];
  const int16_t* src = in_frame.data_;
  if (down_mix) {
    if (in_frame.samples_per_channel_ > kMaxRemixSamples) return -1;
    // The resampler writes into preprocess_frame_.data_, so a frame that is also resampled is
    // mixed into the local buffer first. Without resampling the mix goes straight to its final
    // place.
    int16_t* dst = resample ? audio : preprocess_frame_.data_;
    for (int n = 0; n < in_frame.samples_per_channel_; n++)
      dst[n] = static_cast<int16_t>((in_frame.data_[2 * n] + in_frame.data_[2 * n + 1]) >> 1);
    preprocess_frame_.num_channels_ = 1;
    src = audio;
  }
  // Stamped before the clock is advanced: expected_codec_ts_ is the timestamp of the first sample
  // in this frame.
  preprocess_frame_.timestamp_ = expected_codec_ts_;
  preprocess_frame_.samples_per_channel_ = in_frame.samples_per_channel_;
  preprocess_frame_.sample_rate_hz_ = in_frame.sample_rate_hz_;
  if (resample) {
    const int samples = resampler_.Resample10Msec(
        src, in_frame.sample_rate_hz_, send_codec_inst_.plfreq, preprocess_frame_.num_channels_,
        AudioFrame::kMaxDataSizeSamples, preprocess_frame_.data_);
    if (samples < 0) {
      ACM_TRACE(kTraceError, "Cannot add 10 ms audio, resampling failed");
      return -1;
    }
    preprocess_frame_.samples_per_channel_ = samples;
    preprocess_frame_.sample_rate_hz_ = send_codec_inst_.plfreq;
  }
  // Each clock moves by its own count: a 48000 Hz frame for a 16000 Hz codec adds 160 here and 480
  // to the input clock. If the input continues without a gap, the next frame matches
  // expected_in_ts_ and needs no correction.
  expected_codec_ts_ += static_cast<uint32_t>(preprocess_frame_.samples_per_channel_);
  expected_in_ts_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
  return 0;
}

int32_t AudioCodingModuleImpl::SetREDStatus(bool enable_red) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (enable_red && codec_fec_enabled_) {
    ACM_TRACE(kTraceWarning, "Codec internal FEC and RED cannot be co-enabled.");
    return -1;
  }
  if (red_enabled_ != enable_red) {
    std::memset(red_buffer_, 0, kRedBufferBytes);
    ResetFragmentation(2);
    red_enabled_ = enable_red;
  }
  // Set even when the status does not change, so a repeated call also starts a new redundancy
  // chain.
  is_first_red_ = true;
  return 0;
}

// The quiet counterpart of HaveValidEncoder, for settings that may be made before a codec exists.
// Null means none is current. The caller holds acm_crit_sect_ as long as it uses the pointer.
ACMGenericCodec* AudioCodingModuleImpl::CurrentSendCodec() const {
  if (!send_codec_registered_ || current_send_codec_idx_ < 0 ||
      current_send_codec_idx_ >= ACMCodecDB::kNumCodecs)
    return nullptr;
  return codecs_[current_send_codec_idx_];
}

bool AudioCodingModuleImpl::REDStatus() const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  return red_enabled_;
}

int AudioCodingModuleImpl::SetCodecFEC(bool enable_codec_fec) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (enable_codec_fec && red_enabled_) {
    ACM_TRACE(kTraceWarning, "Codec internal FEC and RED cannot be co-enabled.");
    return -1;
  }
  ACMGenericCodec* codec = CurrentSendCodec();
  // Without a send codec the wish is merely stored, and SetCodecFECSafe applies it during a later
  // registration. With one, the flag changes after the codec has agreed.
  if (codec != nullptr && codec->SetFEC(enable_codec_fec) < 0) {
    ACM_TRACE(kTraceError, "Set codec internal FEC failed.");
    return -1;
  }
  codec_fec_enabled_ = enable_codec_fec;
  return 0;
}

bool AudioCodingModuleImpl::CodecFEC() const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  return codec_fec_enabled_;
}

int AudioCodingModuleImpl::SetPacketLossRate(int loss_rate) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  ACMGenericCodec* codec = CurrentSendCodec();
  if (codec != nullptr && codec->SetPacketLossRate(loss_rate) < 0) {
    ACM_TRACE(kTraceError, "Set packet loss rate failed.");
    return -1;
  }
  return 0;
}

int32_t AudioCodingModuleImpl::SetVAD(bool enable_dtx, bool enable_vad, ACMVADMode mode) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  return SetVADSafe(enable_dtx, enable_vad, mode);
}

// The caller holds acm_crit_sect_. An invalid mode changes nothing, while a refusal because of
// stereo or dual streaming also switches both features off. Switching them off passes those two
// checks, which is what RegisterSecondarySendCodec uses.
int32_t AudioCodingModuleImpl::SetVADSafe(bool enable_dtx, bool enable_vad, ACMVADMode mode) {
  if (mode < VADNormal || mode > VADVeryAggr) {
    ACM_TRACE(kTraceError, "Invalid VAD Mode %d, no change is made to VAD/DTX status",
              static_cast<int>(mode));
    return -1;
  }
  if ((enable_dtx || enable_vad) && stereo_send_) {
    ACM_TRACE(kTraceError, "VAD/DTX not supported for stereo sending");
    dtx_enabled_ = vad_enabled_ = false;
    vad_mode_ = mode;
    return -1;
  }
  if ((enable_dtx || enable_vad) && secondary_encoder_) {
    ACM_TRACE(kTraceError, "VAD/DTX not supported when dual-streaming is enabled.");
    dtx_enabled_ = vad_enabled_ = false;
    vad_mode_ = mode;
    return -1;
  }
  dtx_enabled_ = enable_dtx;
  vad_enabled_ = enable_vad;
  vad_mode_ = mode;
  if (ACMGenericCodec* codec = CurrentSendCodec()) {
    // The codec gets pointers to the members and can write back what it really enabled, so VAD
    // reports the actual state and not the request.
    if (codec->SetVAD(&dtx_enabled_, &vad_enabled_, &vad_mode_) < 0) {
      ACM_TRACE(kTraceError, "SetVAD failed");
      dtx_enabled_ = vad_enabled_ = false;
      return -1;
    }
  }
  return 0;
}

int32_t AudioCodingModuleImpl::VAD(bool* dtx_enabled, bool* vad_enabled, ACMVADMode* mode) const {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  *dtx_enabled = dtx_enabled_;
  *vad_enabled = vad_enabled_;
  *mode = vad_mode_;
  return 0;
}

int32_t AudioCodingModuleImpl::ReplaceInternalDTXWithKovraRtc(bool use_kovra_dtx) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("ReplaceInternalDTXWithKovraRtc")) {
    ACM_TRACE(kTraceError, "Cannot replace codec internal DTX when no send codec is registered.");
    return -1;
  }
  const int32_t res = codecs_[current_send_codec_idx_]->ReplaceInternalDTX(use_kovra_dtx);
  // A result of 1 tells that the codec turned VAD on along with the replacement, and the module's
  // flag has to follow. The caller sees plain success.
  if (res == 1) {
    vad_enabled_ = true;
    return 0;
  }
  if (res < 0) {
    ACM_TRACE(kTraceError, "Failed to set ReplaceInternalDTXWithKovraRtc(%d)",
              use_kovra_dtx ? 1 : 0);
    return res;
  }
  return 0;
}

int32_t AudioCodingModuleImpl::IsInternalDTXReplacedWithKovraRtc(bool* uses_kovra_dtx) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!HaveValidEncoder("IsInternalDTXReplacedWithKovraRtc")) return -1;
  if (codecs_[current_send_codec_idx_]->IsInternalDTXReplaced(uses_kovra_dtx) < 0) return -1;
  return 0;
}

int32_t AudioCodingModuleImpl::RegisterVADCallback(ACMVADCallback* vad_callback) {
  ACM_TRACE(kTraceDebug, "RegisterVADCallback()");
  CriticalSectionScoped lock(callback_crit_sect_.get());
  vad_callback_ = vad_callback;
  return 0;
}

int32_t AudioCodingModuleImpl::RegisterAudioFileCallback(ACMAudioFileCallback* callback) {
  // Read on the capture and playout threads: guarded like the others.
  CriticalSectionScoped lock(callback_crit_sect_.get());
  audio_file_callback_ = callback;
  return 0;
}

int AudioCodingModuleImpl::SetRuvaBitRate(int bit_rate_bps) {
  if (bit_rate_bps != 0 && (bit_rate_bps < 8000 || bit_rate_bps > 40000)) return -1;
  // Stored without acm_crit_sect_, as ruva_bit_rate_ is read and written through load and store. A
  // running encoder does not change its rate.
  ruva_bit_rate_.store(bit_rate_bps);
  return 0;
}

void AudioCodingModuleImpl::ClearCodecInternalBuffer() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (!send_codec_registered_ || current_send_codec_idx_ < 0 ||
      current_send_codec_idx_ >= ACMCodecDB::kNumCodecs || !codecs_[current_send_codec_idx_])
    return;
  codecs_[current_send_codec_idx_]->ClearCodecInternalBuffer();
}

// Stands for a whole function body: it takes the lock, checks for a valid encoder and returns the
// codec's result. The lock is held until the codec call is done, so the encoder cannot be replaced
// meanwhile.
#define ACM_SEND_CODEC_FORWARD(name, call)               \
  CriticalSectionScoped lock(acm_crit_sect_.get());      \
  if (!HaveValidEncoder(name)) return -1;                \
  return codecs_[current_send_codec_idx_]->call;

int AudioCodingModuleImpl::SetISACMaxRate(int max_bit_per_sec) {
  ACM_SEND_CODEC_FORWARD("SetISACMaxRate", SetISACMaxRate(static_cast<uint32_t>(max_bit_per_sec)))
}

int AudioCodingModuleImpl::SetISACMaxPayloadSize(int max_size_bytes) {
  ACM_SEND_CODEC_FORWARD("SetISACMaxPayloadSize",
                         SetISACMaxPayloadSize(static_cast<uint16_t>(max_size_bytes)))
}

int AudioCodingModuleImpl::ConfigISACBandwidthEstimator(int frame_size_ms, int rate_bit_per_sec,
                                                        bool enforce_frame_size) {
  ACM_SEND_CODEC_FORWARD("ConfigISACBandwidthEstimator",
                         ConfigISACBandwidthEstimator(static_cast<uint8_t>(frame_size_ms),
                                                      static_cast<uint16_t>(rate_bit_per_sec),
                                                      enforce_frame_size))
}

int AudioCodingModuleImpl::SetOpusMaxBandwidth(int bandwidth_hz) {
  ACM_SEND_CODEC_FORWARD("SetOpusMaxBandwidth", SetOpusMaxBandwidth(bandwidth_hz))
}

#undef ACM_SEND_CODEC_FORWARD

// ---- Receive side -------------------------------------------------------

bool AudioCodingModuleImpl::ReceiverMissing(const char* caller_name) const {
  // A true result means the caller has to give up. Callers with a status return -1; those without
  // one do nothing, so their output arguments keep their old contents.
  if (receiver_) return false;
  ACM_TRACE(kTraceError, "%s failed: no jitter-buffer receiver.", caller_name);
  return true;
}

// The caller holds acm_crit_sect_, except for the constructor, where no other thread has the
// object yet. Calling it again removes the registered codecs, sets the delays back to 0 and
// flushes waiting packets, so receive codecs have to be registered again.
int AudioCodingModuleImpl::InitializeReceiverSafe() {
  if (ReceiverMissing("InitializeReceiver")) return -1;
  if (receiver_initialized_ && receiver_->RemoveAllCodecs() < 0) return -1;
  receiver_->set_id(id_);
  receiver_->ResetInitialDelay();
  receiver_->SetMinimumDelay(0);
  receiver_->SetMaximumDelay(0);
  receiver_->FlushBuffers();
  for (int i = 0; i < ACMCodecDB::kNumCodecs; i++) {
    const CodecInst& row = ACMCodecDB::database_[i];
    if (IsCodecRED(row) || IsCodecCN(row)) {
      // RED and comfort noise are registered up front as mono. The null decoder makes the receiver
      // create the one it needs. Speech codecs are left to RegisterReceiveCodec.
      if (receiver_->AddCodec(i, static_cast<uint8_t>(row.pltype), 1, nullptr) < 0) {
        ACM_TRACE(kTraceError, "Cannot register master codec.");
        return -1;
      }
    }
  }
  receiver_initialized_ = true;
  return 0;
}

int32_t AudioCodingModuleImpl::InitializeReceiver() {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  return InitializeReceiverSafe();
}

int32_t AudioCodingModuleImpl::ResetDecoder() { return 0; }

int32_t AudioCodingModuleImpl::ReceiveFrequency() const {
  if (ReceiverMissing("ReceiveFrequency")) return -1;
  const int codec_id = receiver_->last_audio_codec_id();
  // Before any audio codec has been received there is no table row to ask, so the receiver's
  // current output rate stands in.
  return codec_id < 0 ? receiver_->current_sample_rate_hz() : ACMCodecDB::CodecFreq(codec_id);
}

int32_t AudioCodingModuleImpl::PlayoutFrequency() const {
  if (ReceiverMissing("PlayoutFrequency")) return -1;
  return receiver_->current_sample_rate_hz();
}

int32_t AudioCodingModuleImpl::RegisterReceiveCodec(const CodecInst& receive_codec) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (receive_codec.channels > 2) {
    ACM_TRACE(kTraceError, "Unsupported number of channels, %d.", receive_codec.channels);
    return -1;
  }
  // Also covers a module without a receiver: its receiver_initialized_ stays false, so this setup
  // fails and the function returns before receiver_ is used.
  if (!receiver_initialized_ && InitializeReceiverSafe() < 0) {
    ACM_TRACE(kTraceError, "Cannot initialize receiver, failed registering codec.");
    return -1;
  }
  int mirror_id = -1;
  const int codec_id = ACMCodecDB::ReceiverCodecNumber(receive_codec, &mirror_id);
  if (codec_id < 0 || codec_id >= ACMCodecDB::kNumCodecs) {
    ACM_TRACE(kTraceError, "Wrong codec params to be registered as receive codec");
    return -1;
  }
  if (!ACMCodecDB::ValidPayloadType(receive_codec.pltype)) {
    ACM_TRACE(kTraceError, "Invalid payload-type %d for %s.", receive_codec.pltype,
              receive_codec.plname);
    return -1;
  }
  return receiver_->AddCodec(codec_id, static_cast<uint8_t>(receive_codec.pltype),
                             receive_codec.channels, nullptr);
}

int AudioCodingModuleImpl::UnregisterReceiveCodec(uint8_t payload_type) {
  if (ReceiverMissing("UnregisterReceiveCodec")) return -1;
  return receiver_->RemoveCodec(payload_type);
}

int32_t AudioCodingModuleImpl::ReceiveCodec(CodecInst* current_codec) const {
  if (ReceiverMissing("ReceiveCodec")) return -1;
  return receiver_->LastAudioCodec(current_codec);
}

int32_t AudioCodingModuleImpl::IncomingPacket(const uint8_t* incoming_payload,
                                              int32_t payload_length,
                                              const KovraRtcRTPHeader& rtp_info) {
  if (payload_length < 0) {
    ACM_TRACE(kTraceError, "IncomingPacket() Error, payload-length cannot be negative");
    return -1;
  }
  if (ReceiverMissing("IncomingPacket")) return -1;
  // Remembered so that a change of codec caused by this packet can be noticed after it is
  // inserted.
  const int last_audio_pltype = receiver_->last_audio_payload_type();
  const int result = receiver_->InsertPacket(rtp_info, incoming_payload, payload_length);
  if (result < 0) return -1;
  if (receiver_->last_audio_payload_type() != last_audio_pltype) {
    const int codec_id = receiver_->last_audio_codec_id();
    // Taken after the packet is in the receiver, so inserting does not wait for an encode in
    // progress. The index is checked because last_audio_codec_id gives -1 for none, and a slot
    // without a wrapper has nothing to update.
    CriticalSectionScoped lock(acm_crit_sect_.get());
    if (codec_id >= 0 && codec_id < ACMCodecDB::kNumCodecs && codecs_[codec_id])
      codecs_[codec_id]->UpdateDecoderSampFreq(static_cast<int16_t>(codec_id));
  }
  return result;
}

int32_t AudioCodingModuleImpl::IncomingPayload(const uint8_t* incoming_payload,
                                               int32_t payload_length, uint8_t payload_type,
                                               uint32_t timestamp, uint16_t sequence_number) {
  if (payload_length < 0) {
    ACM_TRACE(kTraceError, "IncomingPacket() Error, payload-length cannot be negative");
    return -1;
  }
  if (ReceiverMissing("IncomingPayload")) return -1;
  // The header is built on first use and kept. Payload type, timestamp and sequence number are
  // replaced on each call, so the initial sequence number is not seen by the receiver.
  if (!aux_rtp_header_) {
    aux_rtp_header_.reset(new KovraRtcRTPHeader());
    aux_rtp_header_->marker_bit = false;
    aux_rtp_header_->ssrc = 0;
    aux_rtp_header_->sequence_number = 0x1234;
    aux_rtp_header_->channels = 1;
  }
  aux_rtp_header_->payload_type = payload_type;
  aux_rtp_header_->timestamp = timestamp;
  aux_rtp_header_->sequence_number = sequence_number;

  const uint32_t f = static_cast<uint32_t>(PlayoutFrequency());
  uint32_t p = 0;
  if (PlayoutTimestamp(&p) == 0) {
    const uint32_t t = timestamp;
    const bool behind = static_cast<uint32_t>(t - p) >= 0x7FFFFFFFu;
    const uint32_t lag = p - t;
    // Judges whether a payload is far behind playout. At f = 16000 with p = 200000 and t = 30000,
    // the lag of 170000 exceeds ten seconds (160000), so it is stale. With p = 70000 and t =
    // 10000, the lag of 60000 exceeds two seconds and t lies in its first second, as after a
    // restart of the sender's timestamps. The condition p > 4 * f exempts the first four seconds.
    const bool stale = p > 4 * f && behind && (lag > 10 * f || (lag > 2 * f && t < f));
    if (!stale) {
      stale_payload_counter_ = 0;
    } else if (stale_payload_counter_++ >= 10) {
      receiver_->FlushBuffers();
      ACM_TRACE(kTraceInfo,
                "IncomingPayload: %d stale payloads in a row (timestamp %u, playout %u), "
                "jitter buffer flushed",
                stale_payload_counter_, t, p);
    }
  }
  return IncomingPacket(incoming_payload, payload_length, *aux_rtp_header_);
}

int AudioCodingModuleImpl::SetMinimumPlayoutDelay(int time_ms) {
  // Checked before the receiver is looked at, so an out-of-range delay is traced as such even in a
  // module without a receiver.
  if (time_ms < 0 || time_ms > 10000) {
    ACM_TRACE(kTraceError, "SetMinimumPlayoutDelay: delay %d ms outside 0..10000", time_ms);
    return -1;
  }
  if (ReceiverMissing("SetMinimumPlayoutDelay")) return -1;
  return receiver_->SetMinimumDelay(time_ms);
}

int AudioCodingModuleImpl::SetMaximumPlayoutDelay(int time_ms) {
  if (time_ms < 0 || time_ms > 10000) {
    ACM_TRACE(kTraceError, "SetMaximumPlayoutDelay: delay %d ms outside 0..10000", time_ms);
    return -1;
  }
  if (ReceiverMissing("SetMaximumPlayoutDelay")) return -1;
  return receiver_->SetMaximumDelay(time_ms);
}

int AudioCodingModuleImpl::SetAudioRouting(int routing) {
  if (routing < 0 || routing > 4) {
    ACM_TRACE(kTraceError, "Audio routing value invalid.");
    return -1;
  }
  if (ReceiverMissing("SetAudioRouting")) return -1;
  return receiver_->SetAudioRouting(routing);
}

int AudioCodingModuleImpl::SetExternalJitterInfo(int value, bool flag) {
  if (value < 0) return -1;
  if (ReceiverMissing("SetExternalJitterInfo")) return -1;
  return receiver_->SetExternalJitterInfo(value, flag);
}

int AudioCodingModuleImpl::LeastRequiredDelayMs() const {
  if (ReceiverMissing("LeastRequiredDelayMs")) return -1;
  return receiver_->LeastRequiredDelayMs();
}

int32_t AudioCodingModuleImpl::PlayoutTimestamp(uint32_t* timestamp) {
  if (ReceiverMissing("PlayoutTimestamp")) return -1;
  return receiver_->GetPlayoutTimestamp(timestamp) ? 0 : -1;
}

int32_t AudioCodingModuleImpl::DecoderEstimatedBandwidth() const {
  if (ReceiverMissing("DecoderEstimatedBandwidth")) return -1;
  // The receiver names the codec and the matching wrapper in codecs_ holds the estimate. The
  // result is -1 if no audio codec was received yet or its slot has no wrapper.
  const int codec_id = receiver_->last_audio_codec_id();
  if (codec_id < 0 || codec_id >= ACMCodecDB::kNumCodecs) return -1;
  CriticalSectionScoped lock(acm_crit_sect_.get());
  if (codecs_[codec_id] == nullptr) return -1;
  return codecs_[codec_id]->GetEstimatedBandwidth();
}

int32_t AudioCodingModuleImpl::SetPlayoutMode(AudioPlayoutMode mode) {
  if (ReceiverMissing("SetPlayoutMode")) return -1;
  receiver_->SetPlayoutMode(mode);
  return 0;
}

AudioPlayoutMode AudioCodingModuleImpl::PlayoutMode() const {
  // The return type has no error value, so voice is the answer when there is no receiver.
  if (ReceiverMissing("PlayoutMode")) return voice;
  return receiver_->PlayoutMode();
}

int32_t AudioCodingModuleImpl::PlayoutData10Ms(int32_t desired_freq_hz, AudioFrame* audio_frame) {
  if (ReceiverMissing("PlayoutData10Ms")) return -1;
  if (receiver_->GetAudio(desired_freq_hz, audio_frame) != 0) {
    ACM_TRACE(kTraceError, "PlayoutData failed, RecOut Failed");
    return -1;
  }
  // A one-time request through the shared audio profile. The block just fetched is still played,
  // the audio waiting behind it is dropped, and the setting is put back to false so the next call
  // does not flush again.
  if (kovra::profile::GetAudioEngineBooleanValue("muteSpeakerphone", false)) {
    receiver_->FlushBuffers();
    kovra::profile::MergeProfile("{\"audioEngine\":{\"muteSpeakerphone\": false}}");
    ACM_TRACE(kTraceInfo, "flush neteq buffer due to MuteAllRemoteAudioStreams");
  }
  // The receiver filled the frame, and the module puts its own id on it before the file callback
  // and the caller get it.
  audio_frame->id_ = id_;
  CriticalSectionScoped lock(callback_crit_sect_.get());
  if (audio_file_callback_)
    audio_file_callback_->OnDecodedAudio(
        audio_frame->timestamp_, 0, audio_frame->data_,
        static_cast<uint32_t>(audio_frame->SampleCount() * 2));
  return 0;
}

int32_t AudioCodingModuleImpl::NetworkStatistics(ACMNetworkStatistics* statistics) {
  if (ReceiverMissing("NetworkStatistics")) return -1;
  receiver_->NetworkStatistics(statistics);
  return 0;
}

int AudioCodingModuleImpl::SetInitialPlayoutDelay(int delay_ms) {
  CriticalSectionScoped lock(acm_crit_sect_.get());
  // The initial delay may be set before any receive codec is registered, so the receiver is set up
  // here if that has not succeeded yet. As in RegisterReceiveCodec, this also catches a null
  // receiver.
  if (!receiver_initialized_ && InitializeReceiverSafe() < 0) return -1;
  return receiver_->SetInitialDelay(delay_ms);
}

int AudioCodingModuleImpl::EnableNack(size_t max_nack_list_size) {
  if (ReceiverMissing("EnableNack")) return -1;
  return receiver_->EnableNack(max_nack_list_size);
}

void AudioCodingModuleImpl::DisableNack() {
  if (!ReceiverMissing("DisableNack")) receiver_->DisableNack();
}

std::vector<uint16_t> AudioCodingModuleImpl::GetNackList(int round_trip_time_ms) const {
  // An empty list is also what a caller would see with nothing to resend; the trace is what tells
  // the two apart.
  if (ReceiverMissing("GetNackList")) return {};
  return receiver_->GetNackList(round_trip_time_ms);
}

void AudioCodingModuleImpl::GetDecodingCallStatistics(AudioDecodingCallStats* stats) const {
  if (!ReceiverMissing("GetDecodingCallStatistics")) receiver_->GetDecodingCallStatistics(stats);
}

void AudioCodingModuleImpl::StartRecapPlaying() {
  if (!ReceiverMissing("StartRecapPlaying")) receiver_->StartRecap();
}

void AudioCodingModuleImpl::StopRecapPlaying() {
  if (!ReceiverMissing("StopRecapPlaying")) receiver_->StopRecap();
}

void AudioCodingModuleImpl::SetBweEnable(bool enable) {
  if (!ReceiverMissing("SetBweEnable")) receiver_->EnableBwe(enable);
}

int AudioCodingModuleImpl::PullRecapArray(uint8_t* out) {
  if (ReceiverMissing("PullRecapArray")) return -1;
  return receiver_->PullRecapArray(out);
}

void AudioCodingModuleImpl::SetRecapFunctionEnable(bool enable) {
  if (ReceiverMissing("SetRecapFunctionEnable")) return;
  if (enable)
    receiver_->EnableRecap();
  else
    receiver_->DisableRecap();
}

void AudioCodingModuleImpl::SetOriginalPackSize(int a, int b, int c) {
  if (!ReceiverMissing("SetOriginalPackSize")) receiver_->SetOriginalPackSize(a, b, c);
}

void AudioCodingModuleImpl::SetDtxMode(DtxModes mode) {
  {
    // Stored for the silence schedule in ProcessSingleStream, also when there is no receiver. The
    // lock ends before the receiver is called.
    CriticalSectionScoped lock(acm_crit_sect_.get());
    dtx_mode_ = mode;
  }
  if (!ReceiverMissing("SetDtxMode")) receiver_->SetDtxMode(mode);
}

int32_t AudioCodingModuleImpl::PacketInJitter(uint32_t* packets) {
  if (ReceiverMissing("PacketInJitter")) return -1;
  int a = 0, b = 0, c = 0, d = 0;
  // The receiver reports four values at once. This method uses the first, the number of packets,
  // and SupperJitterBufferCMD uses the fourth.
  receiver_->GetNetEqSimpleStatus(&a, &b, &c, &d);
  *packets = static_cast<uint32_t>(a);
  return 0;
}

int32_t AudioCodingModuleImpl::SupperJitterBufferCMD(uint16_t* command) {
  if (ReceiverMissing("SupperJitterBufferCMD")) return -1;
  int a = 0, b = 0, c = 0, d = 0;
  // Of the four values the command is the last, and its low 16 bits are returned: 3 stays 3, while
  // -1 would come out as 65535.
  receiver_->GetNetEqSimpleStatus(&a, &b, &c, &d);
  *command = static_cast<uint16_t>(d & 0xFFFF);
  return 0;
}

int32_t AudioCodingModuleImpl::LostTimestamp(uint32_t* timestamp) {
  // Gives the same value and the same result code as PlayoutTimestamp; no separate timestamp is
  // kept for losses.
  return PlayoutTimestamp(timestamp);
}

int32_t AudioCodingModuleImpl::MaxMinTSInJitter(uint32_t* max_ts, uint32_t* min_ts) {
  if (ReceiverMissing("MaxMinTSInJitter")) return -1;
  receiver_->MaxMinTSInNetEQ(max_ts, min_ts);
  return 0;
}

int32_t AudioCodingModuleImpl::MaxMinSeqNumber(uint32_t* max_seq, uint32_t* min_seq) {
  if (ReceiverMissing("MaxMinSeqNumber")) return -1;
  // Unlike MaxMinTSInJitter, which reports success whenever a receiver exists, this passes the
  // receiver's own result code on, as does MaxDelayInJitter.
  return receiver_->MaxMinSeqNumber(max_seq, min_seq);
}

int32_t AudioCodingModuleImpl::MaxDelayInJitter(uint32_t* max_delay) {
  if (ReceiverMissing("MaxDelayInJitter")) return -1;
  return receiver_->MaxDelayInJitter(max_delay);
}

}  // namespace acm2
}  // namespace KovraRTC
