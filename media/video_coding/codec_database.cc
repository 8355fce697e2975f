/*
 * Keeps the settings of one send codec and of the registered receive codecs, and builds, replaces
 * and frees the encoder and decoder that go with them. SetSendCodec fills in defaults, compares
 * the result with the stored settings and either keeps the running encoder or builds a new one.
 * Receive registration fills two maps keyed by payload type, and GetDecoder later builds the
 * decoder from them, so registration has to come first. An external instance registered for the
 * payload type wins over the process-wide factories.
 */
#include "media/video_coding/codec_database.h"

#include <atomic>
#include <cstring>

#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/generic_encoder.h"
#include "media/video_coding/receiver/generic_decoder.h"
#include "media/video_coding/video_coding_globals.h"

namespace KovraRTC {

// The last row is an end marker: NumberOfSizes and CodecSize stop at the 11 real rows before it.
// The last column is width times height, so 176 x 144 gives 25344.
const VCMVideoSize video_sizes_[12] = {
    {22, "QCIF", 176, 144, 25344},       {31, "HCIF", 264, 216, 57024},
    {39, "QVGA", 320, 240, 76800},       {48, "CIF", 352, 288, 101376},
    {55, "TVR", 512, 320, 163840},       {61, "HVGA", 480, 360, 172800},
    {70, "NHD", 640, 360, 230400},       {77, "VGA", 640, 480, 307200},
    {82, "QFULLHD", 960, 540, 518400},   {90, "WHD", 1280, 720, 921600},
    {97, "FULLHD,", 1920, 1080, 2073600}, {-1, "Null", -1, -1, -1}};

namespace {
// Shared by all registries in the process and not covered by any one registry's lock, hence
// atomic.
std::atomic<VCMEncoderFactory> g_encoder_factory{nullptr};
std::atomic<VCMDecoderFactory> g_decoder_factory{nullptr};
}

void SetVideoEncoderFactory(VCMEncoderFactory factory) { g_encoder_factory = factory; }
void SetVideoDecoderFactory(VCMDecoderFactory factory) { g_decoder_factory = factory; }

// The check and the store are one atomic step: when two threads install a factory into an empty
// slot at once, one gets true and the other false, and the winner's factory stays.
bool SetVideoEncoderFactoryIfAbsent(VCMEncoderFactory factory) {
  VCMEncoderFactory none = nullptr;
  return g_encoder_factory.compare_exchange_strong(none, factory);
}

bool SetVideoDecoderFactoryIfAbsent(VCMDecoderFactory factory) {
  VCMDecoderFactory none = nullptr;
  return g_decoder_factory.compare_exchange_strong(none, factory);
}

VCMCodecDataBase::VCMCodecDataBase(int id) : id_(id) {
  // The records have no initialisers of their own. A zero payload type marks "no codec", which the
  // payload type comparisons below rely on.
  std::memset(&send_codec_, 0, sizeof(send_codec_));
  std::memset(&receive_codec_, 0, sizeof(receive_codec_));
}

VCMCodecDataBase::~VCMCodecDataBase() {
  // The members' own destructors would not be enough: the encoder needs its Release call before
  // deletion, and ptr_decoder_ is a raw pointer.
  ResetSender();
  ResetReceiver();
}

bool VCMCodecDataBase::Codec(int list_id, VideoCodec* settings) {
  if (!settings || list_id < 0 || list_id > 1) return false;
  // Clearing first gives zero to the fields not set below and keeps payloadName terminated, since
  // strncpy copies at most kPayloadNameSize - 1 characters.
  std::memset(settings, 0, sizeof(*settings));
  if (list_id == 0) {
    std::strncpy(settings->payloadName, "VP8", kPayloadNameSize - 1);
    settings->codecType = kVideoCodecVP8;
    settings->payloadType = 100;
    settings->qpMax = 63;
    VideoCodecVP8& vp8 = settings->codecSpecific.VP8;
    vp8.resilience = kResilientStream;
    vp8.numberOfTemporalLayers = 1;
    vp8.denoising = true;
    vp8.errorConcealment = false;
    vp8.automaticResize = false;
    vp8.frameDropping = false;
    vp8.keyFrameInterval = 10;
    vp8.complexity = kComplexityNormal;
  } else {
    std::strncpy(settings->payloadName, "H264", kPayloadNameSize - 1);
    settings->codecType = kVideoCodecH264;
    settings->payloadType = 107;
    settings->qpMax = 37;
    VideoCodecH264& h264 = settings->codecSpecific.H264;
    h264.profile = kProfileBase;
    h264.frameDropping = true;
    h264.keyFrameInterval = kovra::profile::GetAudioEngineIntValue("h264KeyFrameInterval", 12);
  }
  settings->width = 640;
  settings->height = 360;
  settings->startBitrate = 200;
  // Zero leaves the ceiling to SetSendCodec, which picks it by picture size: 640 x 360 is 230400
  // pixels, so it becomes 540.
  settings->maxBitrate = 0;
  settings->minBitrate = 30;
  settings->maxFramerate = 15;
  settings->numberOfSimulcastStreams = 0;
  settings->hardwareAccelerated = false;
  return true;
}

// Searches the built-in list. With null settings the result is false even when the type is in the
// list.
bool VCMCodecDataBase::Codec(VideoCodecType codec_type, VideoCodec* settings) {
  for (int i = 0; i < NumberOfCodecs(); ++i) {
    VideoCodec candidate;
    if (Codec(i, &candidate) && candidate.codecType == codec_type) {
      if (settings) *settings = candidate;
      return settings != nullptr;
    }
  }
  return false;
}

bool VCMCodecDataBase::CodecSize(int row, int* width, int* height) {
  if (row < 0 || row > 10 || !width || !height) return false;
  *width = video_sizes_[row].width;
  *height = video_sizes_[row].height;
  return true;
}

void VCMCodecDataBase::DeleteEncoder() {
  if (!ptr_encoder_) return;
  // The wrapper's Release has to run while the wrapper still exists; reset() then deletes it.
  ptr_encoder_->Release();
  ptr_encoder_.reset();
}

// Drops the encoder and the key frame switch, but keeps send_codec_ and a registered external
// encoder, so a later SetSendCodec can build from them.
void VCMCodecDataBase::ResetSender() {
  DeleteEncoder();
  periodic_key_frames_ = false;
}

bool VCMCodecDataBase::UseHardwareH264Encode() {
  // g_tv_fec rules out hardware whatever the profile says; without a profile entry the answer is
  // also no.
  if (!kovra::profile::GetAudioEngineBooleanValue("h264HardwareEncoding", false) || g_tv_fec.load())
    return false;
  Trace::Add(kTraceInfo, kTraceVideoCoding, -1, "H264 Hardware Encode");
  return true;
}

bool VCMCodecDataBase::UseHardwareH264Decode() {
  if (!kovra::profile::GetAudioEngineBooleanValue("h264HardwareDecoding", false) || g_tv_fec.load())
    return false;
  Trace::Add(kTraceInfo, kTraceVideoCoding, -1, "H264 Hardware Decode");
  return true;
}

bool VCMCodecDataBase::SetSendCodec(const VideoCodec* send_codec, int number_of_cores, int max_payload_size,
                                    VCMEncodedFrameCallback* encoded_frame_callback) {
  if (!send_codec || number_of_cores < 1 || number_of_cores > 32 || send_codec->payloadType == 0 ||
      send_codec->startBitrate > 1000000 || send_codec->codecType == kVideoCodecUnknown)
    return false;
  // The flag starts true, is raised by RegisterExternalEncoder and is cleared only at the end of a
  // successful build, so a failed attempt leaves it standing.
  bool reset_required = pending_encoder_reset_;
  if (number_of_cores_ != number_of_cores) {
    number_of_cores_ = number_of_cores;
    reset_required = true;
  }
  // The default is applied before the comparison, so passing 0 twice compares 1440 with 1440 and
  // forces no rebuild.
  if (max_payload_size <= 0) max_payload_size = 1440;
  if (max_payload_size_ != max_payload_size) {
    max_payload_size_ = max_payload_size;
    reset_required = true;
  }

  // Defaults go into a copy; the caller's record is not changed.
  VideoCodec new_send_codec = *send_codec;
  if (new_send_codec.maxBitrate == 0) {
    const uint32_t pixels = static_cast<uint32_t>(new_send_codec.width) * new_send_codec.height;
    // Both limits are picture sizes: 320 x 240 is exactly 76800 and already gets 540, 640 x 480 is
    // 307200 and still gets 540, and 960 x 540 gets 900.
    if (pixels < 76800)
      new_send_codec.maxBitrate = 360;
    else if (pixels <= 307200)
      new_send_codec.maxBitrate = 540;
    else
      new_send_codec.maxBitrate = 900;
  }
  // Has to follow the choice of the maximum: against a maximum still at 0, any start rate would be
  // cut to 0. A start of 800 with a maximum of 540 becomes 540.
  if (new_send_codec.startBitrate > new_send_codec.maxBitrate)
    new_send_codec.startBitrate = new_send_codec.maxBitrate;
  if (new_send_codec.codecType == kVideoCodecH264 && UseHardwareH264Encode())
    new_send_codec.hardwareAccelerated = true;
  new_send_codec.codecFlag2 = false;

  // The comparison needs the previous settings, so it comes before send_codec_ is overwritten. It
  // also needs the filled-in copy: a raw maxBitrate of 0 would differ from the stored 540 on every
  // call.
  if (!reset_required) reset_required = RequiresEncoderReset(new_send_codec);
  // Stored before the build because CreateEncoder reads hardwareAccelerated from send_codec_ and
  // InitEncode is given its address.
  send_codec_ = new_send_codec;

  // Same settings: the running encoder is kept and only the callback is attached again.
  // ptr_encoder_ is set here, since RequiresEncoderReset answers true without an encoder.
  if (!reset_required) {
    encoded_frame_callback->SetPayloadType(send_codec_.payloadType);
    return ptr_encoder_->RegisterEncodeCallback(encoded_frame_callback) >= 0;
  }

  // The old encoder is released before the new one is made, so an external encoder that is used
  // again sees its Release before the next InitEncode.
  DeleteEncoder();
  // The external encoder serves one payload type; any other goes to the factory.
  if (external_encoder_ && send_codec_.payloadType == external_payload_type_) {
    ptr_encoder_.reset(new VCMGenericEncoder(external_encoder_, internal_source_, false));
    current_enc_is_external_ = true;
  } else {
    ptr_encoder_.reset(CreateEncoder(send_codec_.codecType));
    current_enc_is_external_ = false;
    if (!ptr_encoder_) {
      Trace::Add(kTraceError, kTraceVideoCoding, id_ << 16, "Failed to create encoder: %s.",
                 send_codec_.payloadName);
      // No encoder is left after a failure here or below, which makes the next SetSendCodec build
      // again even with equal settings.
      return false;
    }
  }
  // Counted before initialisation, so builds that fail in InitEncode or in callback registration
  // count too.
  ++encoder_builds_;
  encoded_frame_callback->SetPayloadType(send_codec_.payloadType);
  if (ptr_encoder_->InitEncode(&send_codec_, number_of_cores_, static_cast<uint32_t>(max_payload_size_)) < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_ << 16, "Failed to initialize encoder: %s.",
               send_codec_.payloadName);
    DeleteEncoder();
    return false;
  }
  if (ptr_encoder_->RegisterEncodeCallback(encoded_frame_callback) < 0) {
    DeleteEncoder();
    return false;
  }
  // A new encoder knows nothing of an earlier SetPeriodicKeyFrames call, so the remembered switch
  // is passed on.
  ptr_encoder_->SetPeriodicKeyFrames(periodic_key_frames_);
  pending_encoder_reset_ = false;
  return true;
}

bool VCMCodecDataBase::SendCodec(VideoCodec* current_send_codec) const {
  // The encoder pointer decides, not the record: send_codec_ is filled even when the build then
  // fails.
  if (!ptr_encoder_ || !current_send_codec) return false;
  *current_send_codec = send_codec_;
  return true;
}

VideoCodecType VCMCodecDataBase::SendCodec() const {
  return ptr_encoder_ ? send_codec_.codecType : kVideoCodecUnknown;
}

void VCMCodecDataBase::RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type,
                                               bool internal_source) {
  external_encoder_ = external_encoder;
  external_payload_type_ = payload_type;
  internal_source_ = internal_source;
  // Nothing is built here. The next SetSendCodec rebuilds even with unchanged settings, and so
  // picks up the new external encoder.
  pending_encoder_reset_ = true;
}

bool VCMCodecDataBase::DeregisterExternalEncoder(uint8_t payload_type, bool* was_send_codec) {
  *was_send_codec = false;
  if (!external_encoder_ || external_payload_type_ != payload_type) return false;
  if (send_codec_.payloadType == payload_type) {
    // The wrapper calls Release on the external encoder, so it goes first, while that encoder is
    // still registered.
    DeleteEncoder();
    std::memset(&send_codec_, 0, sizeof(send_codec_));
    current_enc_is_external_ = false;
    *was_send_codec = true;
  }
  external_payload_type_ = 0;
  external_encoder_ = nullptr;
  internal_source_ = false;
  return true;
}

bool VCMCodecDataBase::SetPeriodicKeyFrames(bool enable) {
  // Remembered even without an encoder; SetSendCodec applies it to the next one built.
  periodic_key_frames_ = enable;
  if (ptr_encoder_) return ptr_encoder_->SetPeriodicKeyFrames(enable) == 0;
  return true;
}

namespace {
// The type of a selects which member of codecSpecific is read in both records, so the caller must
// have checked that the types match. Types without a branch here count as equal.
bool SpecificsDiffer(const VideoCodec& a, const VideoCodec& b) {
  if (a.codecType == kVideoCodecVP8) {
    const VideoCodecVP8& x = a.codecSpecific.VP8;
    const VideoCodecVP8& y = b.codecSpecific.VP8;
    return x.pictureLossIndication != y.pictureLossIndication || x.feedbackMode != y.feedbackMode ||
           x.complexity != y.complexity || x.resilience != y.resilience ||
           x.numberOfTemporalLayers != y.numberOfTemporalLayers || x.denoising != y.denoising ||
           x.errorConcealment != y.errorConcealment || x.automaticResize != y.automaticResize ||
           x.frameDropping != y.frameDropping || x.keyFrameInterval != y.keyFrameInterval;
  }
  if (a.codecType == kVideoCodecH264) {
    const VideoCodecH264& x = a.codecSpecific.H264;
    const VideoCodecH264& y = b.codecSpecific.H264;
    return x.profile != y.profile || x.frameDropping != y.frameDropping ||
           x.keyFrameInterval != y.keyFrameInterval || x.spsData != y.spsData || x.spsLength != y.spsLength ||
           x.ppsData != y.ppsData || x.ppsLength != y.ppsLength;
  }
  return false;
}

bool SimulcastDiffers(const SimulcastStream& x, const SimulcastStream& y) {
  return x.width != y.width || x.height != y.height || x.numberOfTemporalLayers != y.numberOfTemporalLayers ||
         x.maxBitrate != y.maxBitrate || x.targetBitrate != y.targetBitrate || x.minBitrate != y.minBitrate ||
         x.qpMax != y.qpMax;
}
}  // namespace

// Fields are compared one by one: the records carry padding whose bytes are
// not part of the settings.
bool VCMCodecDataBase::RequiresEncoderReset(const VideoCodec& c) {
  // This is also what makes SetSendCodec recover after a failed build or after ResetSender.
  if (!ptr_encoder_) return true;
  const VideoCodec& s = send_codec_;
  // The type comes first because SpecificsDiffer depends on it, and the stream count because the
  // loop below uses it for both records. A changed bitrate or frame rate alone is enough for a
  // rebuild.
  if (c.codecType != s.codecType || std::strncmp(c.payloadName, s.payloadName, kPayloadNameSize) != 0 ||
      c.payloadType != s.payloadType || c.width != s.width || c.height != s.height ||
      c.startBitrate != s.startBitrate || c.maxBitrate != s.maxBitrate || c.minBitrate != s.minBitrate ||
      c.maxFramerate != s.maxFramerate || c.qpMax != s.qpMax ||
      c.numberOfSimulcastStreams != s.numberOfSimulcastStreams || c.codecMode != s.codecMode ||
      c.extraOptions != s.extraOptions)
    return true;
  if (c.codecType == kVideoCodecUnknown) return true;
  if (SpecificsDiffer(c, s)) return true;
  // The second bound keeps the index inside the array when the count is larger than
  // kMaxSimulcastStreams.
  for (int i = 0; i < c.numberOfSimulcastStreams && i < kMaxSimulcastStreams; ++i)
    if (SimulcastDiffers(c.simulcastStreams[i], s.simulcastStreams[i])) return true;
  return false;
}

VCMGenericEncoder* VCMCodecDataBase::CreateEncoder(VideoCodecType type) const {
  if (type != kVideoCodecVP8 && type != kVideoCodecH264) return nullptr;
  // Loaded once into a local, so the pointer tested is the pointer called even if another thread
  // swaps the factory in between.
  VCMEncoderFactory factory = g_encoder_factory.load();
  if (!factory) return nullptr;
  // The hardware request is made for H.264 alone and comes from send_codec_, which SetSendCodec
  // has already updated.
  VideoEncoder* encoder = factory(type, type == kVideoCodecH264 && send_codec_.hardwareAccelerated);
  if (!encoder) return nullptr;
  return new VCMGenericEncoder(encoder, false, true);
}

bool VCMCodecDataBase::RegisterReceiveCodec(const VideoCodec* receive_codec, int number_of_cores,
                                            bool require_key_frame) {
  if (!receive_codec || number_of_cores < 0) return false;
  Trace::Add(kTraceInfo, kTraceVideoCoding, id_ << 16,
             "Codec: %s, Payload type %d, Height %d, Width %d, Bitrate %d,Framerate %d.",
             receive_codec->payloadName, receive_codec->payloadType, receive_codec->height,
             receive_codec->width, receive_codec->startBitrate, receive_codec->maxFramerate);
  // Registering again replaces the old entry. This runs before the type check, so a record of
  // unknown type removes the existing registration and then returns false.
  DeregisterReceiveCodec(receive_codec->payloadType);
  if (receive_codec->codecType == kVideoCodecUnknown) return false;
  std::unique_ptr<VCMDecoderMapItem> item(new VCMDecoderMapItem{*receive_codec, number_of_cores, require_key_frame});
  dec_map_[receive_codec->payloadType] = std::move(item);
  return true;
}

bool VCMCodecDataBase::DeregisterReceiveCodec(uint8_t payload_type) {
  auto it = dec_map_.find(payload_type);
  if (it == dec_map_.end()) return false;
  dec_map_.erase(it);
  // The decoder object is not released here. With receive_codec_ cleared, the next GetDecoder for
  // a nonzero payload type no longer matches and replaces it.
  if (receive_codec_.payloadType == payload_type) {
    std::memset(&receive_codec_, 0, sizeof(receive_codec_));
    current_dec_is_external_ = false;
  }
  return true;
}

void VCMCodecDataBase::RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type,
                                               bool internal_render_timing) {
  // If an external decoder was already registered for this payload type, this also removes the
  // receive codec registered with it, which must then be registered again before GetDecoder can
  // build.
  DeregisterExternalDecoder(payload_type);
  dec_external_map_[payload_type].reset(
      new VCMExtDecoderMapItem{payload_type, external_decoder, internal_render_timing});
}

bool VCMCodecDataBase::DeregisterExternalDecoder(uint8_t payload_type) {
  auto it = dec_external_map_.find(payload_type);
  if (it == dec_external_map_.end()) return false;
  // The decoder in use for this payload type is released while its external instance is still
  // registered.
  if (receive_codec_.payloadType == payload_type) {
    ReleaseDecoder(ptr_decoder_);
    ptr_decoder_ = nullptr;
    std::memset(&receive_codec_, 0, sizeof(receive_codec_));
    current_dec_is_external_ = false;
  }
  // This changes dec_map_ and not dec_external_map_, so the iterator is still valid for the erase
  // below.
  DeregisterReceiveCodec(payload_type);
  dec_external_map_.erase(it);
  return true;
}

bool VCMCodecDataBase::ReceiveCodec(VideoCodec* current_receive_codec) const {
  if (ptr_decoder_ == nullptr || current_receive_codec == nullptr) return false;
  *current_receive_codec = receive_codec_;
  return true;
}

VideoCodecType VCMCodecDataBase::ReceiveCodec() const {
  return ptr_decoder_ != nullptr ? receive_codec_.codecType : kVideoCodecUnknown;
}

VCMGenericDecoder* VCMCodecDataBase::GetDecoder(uint8_t payload_type,
                                                VCMDecodedFrameCallback* decoded_frame_callback) {
  // Payload type 0 asks for the current decoder, which may be null.
  if (payload_type == 0 || payload_type == receive_codec_.payloadType) return ptr_decoder_;
  if (ptr_decoder_ != nullptr) {
    ReleaseDecoder(ptr_decoder_);
    ptr_decoder_ = nullptr;
    std::memset(&receive_codec_, 0, sizeof(receive_codec_));
  }
  // receive_codec_ is written only on success, so after a failed build it does not hold the
  // refused payload type and the next call tries again.
  ptr_decoder_ = CreateAndInitDecoder(payload_type, &receive_codec_, &current_dec_is_external_);
  if (ptr_decoder_ == nullptr) return nullptr;
  // The callback object must not be null once a decoder has been built. The user hears of the new
  // codec before the decoder can deliver frames through this callback.
  VCMReceiveCallback* callback = decoded_frame_callback->UserReceiveCallback();
  if (callback != nullptr) callback->IncomingCodecChanged(receive_codec_);
  if (ptr_decoder_->RegisterDecodeCompleteCallback(decoded_frame_callback) < 0) {
    ReleaseDecoder(ptr_decoder_);
    ptr_decoder_ = nullptr;
    std::memset(&receive_codec_, 0, sizeof(receive_codec_));
    return nullptr;
  }
  return ptr_decoder_;
}

// The result is not kept here: it belongs to the caller, who frees it with ReleaseDecoder. No
// decode callback is attached to it.
VCMGenericDecoder* VCMCodecDataBase::CreateDecoderCopy() const {
  if (ptr_decoder_ == nullptr) return nullptr;
  VideoDecoder* decoder_copy = ptr_decoder_->decoder()->Copy();
  if (decoder_copy == nullptr) return nullptr;
  // A copy is a new decoder made for us, also of an external one: owned, so
  // that releasing it deletes it.
  return new VCMGenericDecoder(*decoder_copy, id_, false);
}

void VCMCodecDataBase::CopyDecoder(const VCMGenericDecoder& decoder) {
  // Copied before the current decoder is released, so a failed copy changes nothing, and the
  // argument may be the current decoder itself.
  VideoDecoder* decoder_copy = const_cast<VCMGenericDecoder&>(decoder).decoder()->Copy();
  if (decoder_copy == nullptr) return;
  // Read before the release deletes the wrapper that holds it; the new decoder gets the same
  // callback.
  VCMDecodedFrameCallback* cb = ptr_decoder_ != nullptr ? ptr_decoder_->callback() : nullptr;
  ReleaseDecoder(ptr_decoder_);
  ptr_decoder_ = new VCMGenericDecoder(*decoder_copy, id_, false);
  if (cb != nullptr && ptr_decoder_->RegisterDecodeCompleteCallback(cb) < 0) {
    ReleaseDecoder(ptr_decoder_);
    ptr_decoder_ = nullptr;
  }
}

bool VCMCodecDataBase::SupportsRenderScheduling() const {
  // For built-in decoders the answer is yes; an external one answers with the flag given at
  // registration.
  if (!current_dec_is_external_) return true;
  auto it = dec_external_map_.find(receive_codec_.payloadType);
  return it != dec_external_map_.end() && it->second->internal_render_timing;
}

void VCMCodecDataBase::ReleaseDecoder(VCMGenericDecoder* decoder) const {
  if (decoder == nullptr) return;
  decoder->Release();
  // An external instance stays with whoever registered it; a built-in or copied one is deleted
  // here. The wrapper goes last because it is what leads to the instance. Callers clear their own
  // pointer afterwards.
  if (!decoder->External()) delete decoder->decoder();
  delete decoder;
}

VCMGenericDecoder* VCMCodecDataBase::CreateAndInitDecoder(uint8_t payload_type, VideoCodec* new_codec,
                                                          bool* external) const {
  auto item = dec_map_.find(payload_type);
  // A receive codec must be registered even for an external decoder, since InitDecode takes its
  // settings and core count from this entry.
  if (item == dec_map_.end()) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_ << 16, "Unknown payload type: %u", payload_type);
    return nullptr;
  }
  VCMGenericDecoder* ptr_decoder = nullptr;
  auto external_item = dec_external_map_.find(payload_type);
  if (external_item != dec_external_map_.end()) {
    ptr_decoder = new VCMGenericDecoder(*external_item->second->external_decoder_instance, id_, true);
    *external = true;
  } else {
    *external = false;
    const VideoCodecType type = item->second->settings.codecType;
    // One load, as in CreateEncoder. Without a factory, or for types other than VP8 and H.264, the
    // decoder stays null and the failure is reported below.
    VCMDecoderFactory factory = g_decoder_factory;
    VideoDecoder* decoder = nullptr;
    if (factory != nullptr && (type == kVideoCodecVP8 || type == kVideoCodecH264))
      decoder = factory(type, type == kVideoCodecH264 && UseHardwareH264Decode());
    if (decoder != nullptr) ptr_decoder = new VCMGenericDecoder(*decoder, id_, false);
  }
  if (ptr_decoder == nullptr) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_ << 16, "CreateDecoder %p failed for payload type: %u",
               static_cast<void*>(ptr_decoder), payload_type);
    return nullptr;
  }
  if (ptr_decoder->InitDecode(&item->second->settings, item->second->number_of_cores) < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, id_ << 16, "InitDecode %p failed for payload type: %u settings %p cores %d",
               static_cast<void*>(ptr_decoder), payload_type, static_cast<const void*>(&item->second->settings),
               item->second->number_of_cores);
    // Frees a factory-made decoder with its wrapper, but for an external one only the wrapper.
    ReleaseDecoder(ptr_decoder);
    return nullptr;
  }
  *new_codec = item->second->settings;
  // Set on the caller's copy; the registered settings in dec_map_ stay as they were given.
  if (new_codec->codecType == kVideoCodecH264 && UseHardwareH264Decode() && !*external)
    new_codec->hardwareAccelerated = true;
  return ptr_decoder;
}

void VCMCodecDataBase::ResetReceiver() {
  // May run again on an empty registry, as it does when the destructor follows an explicit reset:
  // ReleaseDecoder accepts null.
  ReleaseDecoder(ptr_decoder_);
  ptr_decoder_ = nullptr;
  std::memset(&receive_codec_, 0, sizeof(receive_codec_));
  dec_map_.clear();
  // Erases the registrations; the external decoders are held as raw pointers and are not deleted
  // with them.
  dec_external_map_.clear();
  current_dec_is_external_ = false;
}

}  // namespace KovraRTC
