// The send half of the video engine: the per-frame path from the capturer
// through pre-processing and the encoder, the per-packet path from the
// packer to the listener, and the sender's codec, size, frame-rate and
// bitrate control.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <queue>

#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_engine/send/external_video_source.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_engine/video_engine_internal.h"
#include "media/video_engine/send/vie_capturer.h"
#include "media/video_engine/send/vie_codec_rules.h"
#include "media/video_engine/send/vie_input_manager.h"
#include "media/video_engine/send/vie_packer.h"
#include "media/video_engine/receive/vie_unpacker.h"
#include "media/video_processing/i420_video_frame.h"
#include "media/video_processing/video_processing_module.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"

namespace kovra {
namespace media {

namespace {
using KovraRTC::Trace;

bool ProfileBool(const char* key, bool def) {
  return profile::GetAudioEngineBooleanValue(key, def);
}

// Cast to RTPExtensionType in both the register and the deregister call, so the two name the same
// extension. The default 4 of the cvoID setting is a separate number, the id given to that
// extension.
constexpr int kRotationExtension = 4;
}  // namespace

void VideoEngine::SetSendCvo(int rotation) {
  if (rtpRtcp_) rtpRtcp_->SetCVO(rotation);
}

// ---- per packet ----

int VideoEngine::SendVideoPacket(const void* data, int length, int frameType,
                                 uint32_t frameNumber, int packetCount, int packetIndex,
                                 int stream) {
  // The rest of the settings are kept current where they change.
  sender_->SetListener(Listener());
  // Copied on every call and ahead of the length check, so even a rejected packet leaves the
  // sender with the current listener and enabled flag.
  sender_->settings().sendingEnabled.store(sendEnabled_);
  // The sender takes a 16-bit length. Unchecked, 65536 would narrow to 0 and -1 to 65535, and the
  // packet would go out with a wrong size.
  if (length < 0 || length > 0xFFFF) return -1;
  return sender_->SendVideoPacket(static_cast<const uint8_t*>(data),
                                  static_cast<uint16_t>(length), frameType, frameNumber,
                                  packetCount, packetIndex, stream, SourceRotation());
}

// With no listener the packet is dropped and 0 returned, whatever the arguments; bad data or a
// length that does not fit 16 bits gives -1 only once a listener is there.
int VideoEngine::SendVideoRTCPPacket(uint32_t uid, const void* data, int length) {
  IVideoListener* listener = Listener();
  if (listener == nullptr) return 0;
  if (data == nullptr || length < 0 || length > 0xFFFF) return -1;
  return listener->sendVideoRtcpPacket(uid, data, static_cast<uint16_t>(length), false);
}

// Encoded frames come in here from the coding module, which gets this engine as its transport
// callback in SwitchPacketMode, and go on to the packer.
int32_t VideoEngine::SendData(KovraRTC::FrameType frameType, uint8_t payloadType,
                              uint32_t timestamp, int64_t captureTimeMs, const uint8_t* payload,
                              uint32_t size, const KovraRTC::RTPFragmentationHeader& fragmentation,
                              const KovraRTC::RTPVideoHeader* videoHeader, uint32_t frameNumber,
                              int stream) {
  // The back channel hears of a frame before the packer gets it, and for stream 0 alone; the other
  // stream's frames are not reported. In private packet mode this step is skipped.
  if (!KovraRTC::g_tv_fec && KovraRTC::gApplicationMode == 1 && stream == 0)
    KovraRTC::BcManager::Instance()->UpdateInfoAfterEncodeAFrame(frameNumber, 0, 0, frameType);
  return packer_->SendData(frameType, payloadType, timestamp, captureTimeMs, payload, size,
                           fragmentation, videoHeader, frameNumber, stream);
}

// The cast changes only the pointer's type, so a buffer address that the listener stores through
// it lands directly in the caller's variable. Without a listener the result is -1 and both outputs
// stay untouched.
int32_t VideoEngine::onEncodeVideoSEI(uint8_t** data, int* length) {
  IVideoListener* listener = Listener();
  if (listener == nullptr) return -1;
  return listener->onEncodeVideoSEI(reinterpret_cast<char**>(data), length);
}

// SwitchPacketMode registers this engine for the coding module's statistics, so the method has to
// exist; the values are dropped and 0 returned.
int32_t VideoEngine::SendStatistics(uint32_t, uint32_t, double*) { return 0; }

int VideoEngine::RegisterBcManager2Encoder(uint32_t uid, KovraRTC::BcManager* manager) {
  return codingModule_ != nullptr ? codingModule_->RegisterEncoderBcManager(uid, manager) : -1;
}

int VideoEngine::OnReceivePayload(const uint8_t* data, uint32_t length,
                                  const KovraRTC::KovraRtcVideoRTPHeader* header) {
  if (codingModule_ == nullptr || header == nullptr) return -1;
  return codingModule_->IncomingPacket(data, length, *header, 0);
}

// ---- key frames ----

int VideoEngine::RequestEncodeKeyFrame() {
  Log(KovraRTC::kTraceInfo, "%s", __FUNCTION__);
  return codingModule_ != nullptr ? codingModule_->IntraFrameRequest(0) : -1;
}

// Picks the route by packet mode: through the unpacker when g_tv_fec is set, as a back-channel
// message otherwise. The unpacker must exist in both cases, although the second route does not use
// it.
int VideoEngine::RequestSendKeyFrame(unsigned int uid) {
  if (!unpacker_) return -1;
  if (!KovraRTC::g_tv_fec) return SendStandardRtpIntraRequest(uid);
  return unpacker_->RequestRemoteKeyFrame(uid);
}

namespace {
// The engine whose users' decoders ask for key frames (one per process, as
// the coding module's request hook is).
std::atomic<VideoEngine*> g_intra_request_engine{nullptr};
}  // namespace

// Holds a plain pointer without ownership, so the engine must outlive its registration. Passing
// nullptr makes SendDecoderIntraRequest return -1 while g_tv_fec is set.
void VideoEngine::SetIntraRequestEngine(VideoEngine* engine) { g_intra_request_engine = engine; }

int VideoEngine::SendDecoderIntraRequest(uint32_t uid) {
  if (!KovraRTC::g_tv_fec) return SendStandardRtpIntraRequest(uid);
  // Loaded once, so the null test and the call below work on the same pointer even if another
  // thread replaces the engine in between.
  VideoEngine* engine = g_intra_request_engine.load();
  return engine != nullptr ? engine->RequestSendKeyFrame(uid) : -1;
}

// Standard RTP users have no FEC decoder to ask through: the request goes
// to the sender as a back-channel message on the video RTCP path. The low
// stream never asks (its frames follow the high stream's).
int VideoEngine::SendStandardRtpIntraRequest(uint32_t uid) {
  if (KovraRTC::g_tv_fec) return -1;
  // Stream type 1 is the low stream. Returning 0 rather than -1 tells the caller that nothing went
  // wrong, although no message was sent.
  if (gParticipantsManager().GetCurrentStreamType(uid) == 1) return 0;
  Log(KovraRTC::kTraceInfo, "%s: intra request to uid %u", __FUNCTION__, uid);
  return KovraRTC::BcManager::Instance()->SendBcIntraMessage(uid);
}

int32_t VideoEngine::RequestKeyFrame(uint32_t uid) { return RequestSendKeyFrame(uid); }

// ---- per frame ----

int VideoEngine::SourceRotation() {
  // An outside source's pictures carry their own rotation; textures none.
  PipelineManager& pipeline = PipelineManager::Instance();
  // The result is in quarter turns, 0 to 3. The mask folds full circles: 270 degrees gives 3,
  // while 360 gives 4 and so 0.
  if (pipeline.source() != nullptr) return (pipeline.lastRotation() / 90) & 3;
  if (textureInput_) return 0;
  std::lock_guard<std::mutex> lock(rotationLock_);
  // Device 0 counts the capture rotation the other way round. With a capture rotation of 90 and a
  // camera orientation of 270, device 0 gives 360 - 90 + 270 = 540, or 6 quarter turns, masked to
  // 2; another device gives 90 + 270 = 360, masked to 0.
  if (customRotation_) {
    const int degrees = (captureDevice_ == 0 ? 360 - captureRotation_ : captureRotation_) +
                        cameraOrientation_;
    return (degrees / 90) & 3;
  }
  // Read once into a local, so that the value compared, the value used for the calculation and the
  // value remembered are the same even if the global changes meanwhile.
  const int bar = gBarOrientation;
  if (bar != lastBarOrientation_) {
    sourceRotationCache_ = RotationFromBarOrientation(bar, cameraOrientation_, captureDevice_) * 90;
    lastBarOrientation_ = bar;
  }
  // The cache holds degrees, that is, quarter turns times 90. A result of 3 is stored as 270 and
  // read back as 3; a negative result stays negative and is reported as no rotation.
  return sourceRotationCache_ < 0 ? 0 : (sourceRotationCache_ / 90) & 3;
}

// Takes one captured frame through pre-processing to the encoder. Nothing is returned to the
// capturer: a frame that is dropped or fails is simply left behind, with a log line for failures.
void VideoEngine::DeliverFrame(int id, KovraRTC::I420VideoFrame* frame, int numCsrcs,
                               const uint32_t* csrcs) {
  if (!capturing_ || frame == nullptr) return;
  // A texture has no planes to pre-process.
  if (frame->native_handle() != nullptr) {
    DeliverTexture(id, frame, numCsrcs, csrcs);
    return;
  }
  packer_->SetCSRCs(numCsrcs, csrcs);
  // Turns milliseconds into the 90 kHz clock that RTP uses for video: 1000 ms becomes 90000. The
  // cast keeps the low 32 bits, so the timestamp wraps after about 13 hours.
  frame->set_timestamp(static_cast<uint32_t>(frame->render_time_ms() * 90));
  // SourceRotation counts quarter turns while the pre-processor is handed degrees, so 3 becomes
  // 270. Without prerotation the pixels stay as captured; the packet path passes the rotation to
  // the sender in either case.
  const int rotation = prerotation_ ? 90 * SourceRotation() : 0;
  KovraRTC::I420VideoFrame* processed = nullptr;
  const int pre = processingModule_->PreprocessFrame(*frame, &processed, rotation, codecWidth_,
                                                     codecHeight_);
  // 1 means the frame was dropped on purpose to hold the frame rate, so it ends here without an
  // error line. Other non-zero results are failures.
  if (pre == 1) return;
  if (pre != 0) {
    Log(KovraRTC::kTraceError, "%s: Error preprocessing frame %u", __FUNCTION__,
        frame->timestamp());
    return;
  }
  // The pointer stays null when pre-processing produced no new picture; the captured frame is then
  // encoded as it is.
  KovraRTC::I420VideoFrame* toEncode = processed != nullptr ? processed : frame;
  // Sizes come from the picture that is really encoded, after scaling or rotation, and are
  // published before encoding, so they are updated even if the encoder then fails.
  encodeWidth_ = toEncode->width();
  encodeHeight_ = toEncode->height();
  stats_->SetEncodeSize(encodeWidth_, encodeHeight_);
  ReportVideoSize(0, encodeWidth_, encodeHeight_, 0);
  const int result = codingModule_->AddVideoFrame(*toEncode, processingModule_->ContentMetrics());
  if (result != 0)
    Log(KovraRTC::kTraceError, "%s: Error encoding frame %u", __FUNCTION__, toEncode->timestamp());
}

// The texture path: no pixel work, just timestamp, frame dropping and encoding. It repeats the
// capturing check and also demands an initialised engine, since it can be entered with its own
// arguments.
void VideoEngine::DeliverTexture(int /*id*/, KovraRTC::I420VideoFrame* frame, int numCsrcs,
                                 const uint32_t* csrcs) {
  if (!capturing_ || frame == nullptr || !initialised_) return;
  packer_->SetCSRCs(numCsrcs, csrcs);
  frame->set_timestamp(static_cast<uint32_t>(frame->render_time_ms() * 90));
  // Frame-rate dropping only: the encoder scales the texture itself.
  if (processingModule_->PerformFrameControl(*frame) == 1) return;
  // The encoder scales the texture to the codec size, so that size is reported here, not the size
  // of the frame itself.
  encodeWidth_ = codecWidth_;
  encodeHeight_ = codecHeight_;
  stats_->SetEncodeSize(encodeWidth_, encodeHeight_);
  ReportVideoSize(0, encodeWidth_, encodeHeight_, 0);
  KovraRTC::VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  // Textures are passed on only to an H.264 encoder. The struct was zeroed first, so the log
  // prints a defined type even when no send codec could be read.
  if (codingModule_->SendCodec(&codec) != 0 || codec.codecType != KovraRTC::kVideoCodecH264) {
    Log(KovraRTC::kTraceError, "%s: Error Config for encoder, usedCodec type = %d!!", __FUNCTION__,
        static_cast<int>(codec.codecType));
    return;
  }
  if (codingModule_->AddVideoFrame(*frame, nullptr) != 0)
    Log(KovraRTC::kTraceError, "%s: Error encoding frame %u", __FUNCTION__, frame->timestamp());
}

// Reports what the registered send codec wants, with the size adjusted for cropping. When no codec
// can be read it returns -1 and leaves all three outputs untouched.
int VideoEngine::GetPreferedFrameSettings(int* width, int* height, int* frameRate) {
  KovraRTC::VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  if (codingModule_ == nullptr || codingModule_->SendCodec(&codec) != 0) {
    Log(KovraRTC::kTraceError, "%s: Could not get VCM send codec", __FUNCTION__);
    return -1;
  }
  PreferredFrameSize(cropping_, codec.width, codec.height, width, height);
  *frameRate = codec.maxFramerate;
  return 0;
}

// ---- codec and rates ----

int VideoEngine::setCodec(VideoCodecType type) {
  Log(KovraRTC::kTraceInfo, "%s: switch codec to index %d", __FUNCTION__, static_cast<int>(type));
  const int index = CodecIndexForType(type);
  if (index < 0) {
    Log(KovraRTC::kTraceError, "%s: switch codec to invalid index %d", __FUNCTION__,
        static_cast<int>(type));
    return -1;
  }
  // The codec type decides the packet mode. If the mode stays the same, registering the codec at
  // the current size is enough; if it changes, the sender and the users' pipelines have to be set
  // up again.
  const bool privateMode = PrivatePacketModeForType(type);
  if (privateMode == KovraRTC::g_tv_fec.load())
    return setCodec(index, static_cast<unsigned short>(codecWidth_.load()),
                    static_cast<unsigned short>(codecHeight_.load()));
  return SwitchPacketMode(privateMode, index);
}

int VideoEngine::SwitchPacketMode(bool privateMode, int index) {
  // Every remote user's pipeline belongs to the old mode: all go.
  std::queue<unsigned> uids;
  // The uids are taken into a local queue first, so ending a pipeline cannot disturb the walk over
  // the participants.
  gParticipantsManager().GetRemoteParticipantList(uids);
  for (; !uids.empty(); uids.pop()) {
    EndUserPipeline(uids.front());
  }
  if (privateMode && rtpRtcp_)
    rtpRtcp_->DeregisterSendRtpHeaderExtension(
        static_cast<KovraRTC::RTPExtensionType>(kRotationExtension));
  // Must be flipped before setCodec runs below, because setCodec reads it to decide on width
  // lowering and the start bitrate.
  KovraRTC::g_tv_fec = privateMode;
  if (syncModule_) syncModule_->SetStandardRtp(!privateMode);
  // Initialising the sender starts it afresh, so the codec, both callbacks and the listener are
  // set again after it. A callback registered earlier could not be relied on.
  codingModule_->InitializeSender();
  setCodec(index, static_cast<unsigned short>(codecWidth_.load()),
           static_cast<unsigned short>(codecHeight_.load()));
  if (codingModule_->RegisterTransportCallback(this) != 0) {
    Log(KovraRTC::kTraceError, "%s: VCM::RegisterTransportCallback failure", "init");
    return -1;
  }
  if (codingModule_->RegisterSendStatisticsCallback(this) != 0) {
    Log(KovraRTC::kTraceError, "%s: VCM::RegisterSendStatisticsCallback failure", "init");
    return -1;
  }
  codingModule_->SetListener(this);
  // A new stream begins in the new mode, and a decoder can start only at a key frame.
  codingModule_->IntraFrameRequest(0);
  unpacker_->RegisterAllBackChannelManager();
  if (rtpRtcp_) {
    // The rotation extension belongs to standard RTP: it is registered on entering that mode and
    // was removed above for private mode, which instead starts its timestamps at 0.
    if (privateMode) {
      rtpRtcp_->SetStartTimestamp(0);
    } else {
      rtpRtcp_->RegisterSendRtpHeaderExtension(
          static_cast<KovraRTC::RTPExtensionType>(kRotationExtension),
          static_cast<uint8_t>(profile::GetAudioEngineIntValue("cvoID", 4)));
    }
  }
  return 0;
}

// Builds a codec from the library's entry for the index, then applies it to the pre-processor, the
// coding module, the capturer and the packer in that order. A failing step returns -1 at once and
// does not undo the earlier ones; the new size is stored only at the end.
int VideoEngine::setCodec(int index, unsigned short width, unsigned short height) {
  int w = width;
  int h = height;
  if (SwapToLandscape(w, h, keepPrerotation_, capturing_, captureDevice_)) std::swap(w, h);
  Log(KovraRTC::kTraceInfo, "%s: index=%d width=%d height=%d framerate=%d", __FUNCTION__, index,
      w, h, codecFrameRate_.load());
  if (!initialised_) return -1;
  // With this setting on, the local and remote network types decide the frame rate, and the size
  // asked for is passed through TovuCodecSize, which may replace it.
  if (ProfileBool("tovu_app", false)) {
    const int local = KovraRTC::gLocalNetworkType;
    const int remote = KovraRTC::gRemoteNetworkType;
    const int rate = TovuFrameRate(local, remote);
    maxCaptureFrameRate_ = rate;
    codecFrameRate_ = rate;
    TovuCodecSize(local, remote, &w, &h);
  }
  KovraRTC::VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  // The range test comes before the cast to 8 bits; otherwise index 256 would turn into 0 and
  // quietly select another codec.
  if (index < 0 || index > 255 ||
      KovraRTC::VideoCodingModule::Codec(static_cast<uint8_t>(index), &codec) != 0) {
    Log(KovraRTC::kTraceError, "%s: Could not get codec for index: %u", __FUNCTION__,
        static_cast<unsigned>(index));
    return -1;
  }
  // Applies to standard RTP in application mode 1. A width of 640 is 40 times 16 and passes; 360
  // is not a multiple of 16 and goes to LiveWidth.
  if (!KovraRTC::g_tv_fec && KovraRTC::gApplicationMode == 1 && w % 16 != 0) {
    const int lowered = LiveWidth(w);
    Log(KovraRTC::kTraceWarning,
        "Warning: requested video size is %d x %d. The width may not be supported by some "
        "hardware encoder. Change it to %d x %d",
        w, h, lowered, h);
    w = lowered;
  }
  codecIndex_ = index;
  sender_->settings().codecIndex.store(index == 1 ? 1 : 0);
  KovraRTC::VideoCodec current;
  memset(&current, 0, sizeof(current));
  const bool haveCurrent = codingModule_->SendCodec(&current) == 0;
  if (haveCurrent) codecModeByte_ = static_cast<uint8_t>(current.codecMode);
  // Nothing needs registering when type, size and frame rate already match. The low-stream values
  // are not compared with the current ones, so any non-zero one forces a full registration.
  if (haveCurrent && current.codecType == codec.codecType && current.width == w &&
      current.height == h && current.maxFramerate == codecFrameRate_ && lowWidth_ == 0 &&
      lowHeight_ == 0 && lowFrameRate_ == 0 && lowBitrate_ == 0)
    return 0;
  if (w < h)
    Log(KovraRTC::kTraceInfo, "%s: codec resolution width (%u) < height (&u)", __FUNCTION__,
        static_cast<unsigned>(w));
  codec.width = static_cast<uint16_t>(w);
  codec.height = static_cast<uint16_t>(h);
  if (codecFrameRate_ > 0) codec.maxFramerate = static_cast<uint8_t>(codecFrameRate_.load());
  // bitrate_ is in bits per second and the codec field in kilobits: 1500000 becomes 1500. Values
  // up to 999 would divide to 0, so the codec's own default is kept for them.
  if (bitrate_ > 999) codec.maxBitrate = static_cast<uint32_t>(bitrate_ / 1000);
  if (!KovraRTC::g_tv_fec && KovraRTC::gApplicationMode == 1) {
    // The encoder starts at the rate the back channel currently aims for, or at 200 while there is
    // no positive target.
    const int target = KovraRTC::BcManager::Instance()->GetTargetSendRate();
    codec.startBitrate = static_cast<uint32_t>(target < 1 ? 200 : target);
  }
  codec.lowStreamWidth = lowWidth_;
  codec.lowStreamHeight = lowHeight_;
  codec.lowStreamFramerate = lowFrameRate_;
  codec.lowStreamMaxBitrate = lowBitrate_;
  if (processingModule_->SetTargetResolution(static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                             static_cast<uint32_t>(codecFrameRate_.load())) != 0) {
    Log(KovraRTC::kTraceError, "%s : Could not set VPM target dimensions", __FUNCTION__);
    return -1;
  }
  if (codingModule_->RegisterSendCodec(&codec, static_cast<uint32_t>(cores_),
                                       static_cast<uint32_t>(packer_->MaxDataPayloadLength())) !=
      0) {
    Log(KovraRTC::kTraceError, "%s: VCM Could not register send codec %d, %s", __FUNCTION__, index,
        codec.payloadName);
    return -1;
  }
  KovraRTC::VideoCodec now;
  memset(&now, 0, sizeof(now));
  // Read back after registration, so that the sender gets the mode the coding module now reports,
  // not the one read before the change.
  if (codingModule_->SendCodec(&now) == 0) codecModeByte_ = static_cast<uint8_t>(now.codecMode);
  sender_->settings().codecModeByte.store(codecModeByte_);
  codingModule_->SetListener(this);
  if (captureId_ > 0 && cropping_) {
    // The scoped object holds the input manager while the capturer pointer is in use, so the
    // pointer must not be kept beyond this block. The capturer may already be gone, hence the null
    // test.
    KovraRTC::ViEInputManagerScoped scoped(*inputManager_);
    KovraRTC::ViECapturer* capturer = scoped.Capture(captureId_);
    if (capturer != nullptr) capturer->SetTargetWidthHeight(w, h);
  }
  // current was read before the registration and still describes the old codec. With no old codec
  // the type counts as changed, which also leads to the key frame request below.
  const bool typeChanged = !haveCurrent || current.codecType != codec.codecType;
  if (packer_->RegisterSendPayload(codec, typeChanged) != 0) {
    Log(KovraRTC::kTraceError, "%s: VideoPacker could not register send codec %d, %s",
        __FUNCTION__, index, codec.payloadName);
    return -1;
  }
  if (typeChanged) codingModule_->IntraFrameRequest(0);
  unpacker_->RegisterAllBackChannelManager();
  // Stored last, after every step that can fail. Texture frames and the rate setters use this
  // size.
  codecWidth_ = w;
  codecHeight_ = h;
  Log(KovraRTC::kTraceInfo, "%s : %d :%s", __FUNCTION__, index, codec.payloadName);
  return 0;
}

// Changes the size the cheap way where possible, by scaling in the pre-processor and leaving the
// encoder registered as it is; otherwise it goes through setCodec.
int VideoEngine::setCodecResolution(uint16_t width, uint16_t height) {
  int w = width;
  int h = height;
  if (SwapToLandscape(w, h, keepPrerotation_, capturing_, captureDevice_)) std::swap(w, h);
  if (!initialised_) {
    Log(KovraRTC::kTraceError, "%s: VideoEngine haven't init", __FUNCTION__);
    return -1;
  }
  if (!KovraRTC::g_tv_fec && KovraRTC::gApplicationMode == 1) w = LiveWidth(w);
  Log(KovraRTC::kTraceInfo, "%s: set to %d x %d", __FUNCTION__, w, h);
  if (w == codecWidth_ && h == codecHeight_) return 0;
  KovraRTC::VideoCodec current;
  memset(&current, 0, sizeof(current));
  codingModule_->SendCodec(&current);
  // Areas are compared in 64 bits, as two 16-bit sides can overflow an int. With an encoder
  // registered at 640x480 (307200), 320x240 (76800) can just be scaled down, while 1280x720
  // (921600) needs setCodec. If no codec could be read the area is 0, so any real size takes the
  // full path.
  if (static_cast<int64_t>(w) * h > static_cast<int64_t>(current.width) * current.height ||
      !capturing_ || codecIndex_ == 1)
    return setCodec(codecIndex_, static_cast<unsigned short>(w), static_cast<unsigned short>(h));
  if (processingModule_->SetTargetResolution(static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                             static_cast<uint32_t>(codecFrameRate_.load())) != 0) {
    Log(KovraRTC::kTraceError, "%s : Could not set resolution to %d x %d", __FUNCTION__, w, h);
    return -1;
  }
  codecWidth_ = w;
  codecHeight_ = h;
  if (cropping_ && captureId_ > 0) {
    KovraRTC::ViEInputManagerScoped scoped(*inputManager_);
    KovraRTC::ViECapturer* capturer = scoped.Capture(captureId_);
    if (capturer != nullptr) capturer->SetTargetWidthHeight(w, h);
  }
  return 0;
}

// The bitrate argument is ignored; setMaxVideoBitrate sets the bitrate.
int VideoEngine::setCodecRates(unsigned int /*bitrate*/, unsigned int frameRate) {
  if (!initialised_) {
    Log(KovraRTC::kTraceError, "%s: VideoEngine haven't init", __FUNCTION__);
    return -1;
  }
  int rate = static_cast<int>(frameRate);
  Log(KovraRTC::kTraceInfo, "%s: set frame rate to %d", __FUNCTION__, rate);
  if (ProfileBool("tovu_app", false)) {
    rate = TovuFrameRate(KovraRTC::gLocalNetworkType, KovraRTC::gRemoteNetworkType);
    maxCaptureFrameRate_ = rate;
    codecFrameRate_ = rate;
    return setCodec(codecIndex_, static_cast<unsigned short>(codecWidth_.load()),
                    static_cast<unsigned short>(codecHeight_.load()));
  }
  // While capture is stopped the requested rate also becomes the new ceiling, and the codec is
  // registered again with it.
  if (!capturing_) {
    maxCaptureFrameRate_ = rate;
    codecFrameRate_ = rate;
    return setCodec(codecIndex_, static_cast<unsigned short>(codecWidth_.load()),
                    static_cast<unsigned short>(codecHeight_.load()));
  }
  // For this device the ceiling follows the request. For others the request is cut to the ceiling:
  // asking for 30 with a ceiling of 15 gives 15 and a warning.
  if (captureDevice_ == 1025) {
    maxCaptureFrameRate_ = rate;
  } else if (rate > maxCaptureFrameRate_) {
    Log(KovraRTC::kTraceWarning,
        "%s: set frame rate to %d might not work because it higher than the capture frameRate "
        "is roughly %d",
        __FUNCTION__, rate, maxCaptureFrameRate_);
    rate = maxCaptureFrameRate_;
  }
  if (processingModule_->SetTargetResolution(static_cast<uint32_t>(codecWidth_.load()),
                                             static_cast<uint32_t>(codecHeight_.load()),
                                             static_cast<uint32_t>(rate)) != 0) {
    Log(KovraRTC::kTraceError, "%s : Could not set max frame rate to %d", __FUNCTION__, rate);
    return -1;
  }
  codingModule_->SetFrameRateToEncoder(static_cast<uint32_t>(rate));
  codecFrameRate_ = rate;
  return 0;
}

// A temporary change: codecFrameRate_ is left alone. With a configured rate of 15 adjusted to 10,
// a later setCodecResolution puts 15 back into the pre-processor. Rates above the ceiling are
// refused here, not cut as in setCodecRates.
int VideoEngine::adjustCodecFrameRates(int frameRate) {
  if (!initialised_) {
    Log(KovraRTC::kTraceError, "%s: VideoEngine haven't init", __FUNCTION__);
    return -1;
  }
  if (frameRate > maxCaptureFrameRate_) {
    Log(KovraRTC::kTraceError, "%s: can not adjust frame rate greater than codec max framerate",
        __FUNCTION__);
    return -1;
  }
  Log(KovraRTC::kTraceInfo, "%s: adjust frame rate to %d", __FUNCTION__, frameRate);
  if (processingModule_->SetTargetResolution(static_cast<uint32_t>(codecWidth_.load()),
                                             static_cast<uint32_t>(codecHeight_.load()),
                                             static_cast<uint32_t>(frameRate)) != 0) {
    Log(KovraRTC::kTraceError, "%s : Could not adjust frame rate to %d", __FUNCTION__, frameRate);
    return -1;
  }
  codingModule_->SetFrameRateToEncoder(static_cast<uint32_t>(frameRate));
  return 0;
}

int VideoEngine::setMaxVideoBitrate(unsigned int bps) {
  int value = static_cast<int>(bps);
  Log(KovraRTC::kTraceInfo, "%s: max bitrate=%d", __FUNCTION__, value);
  if (!initialised_) {
    Log(KovraRTC::kTraceError, "%s: VideoEngine haven't init", __FUNCTION__);
    return -1;
  }
  if (ProfileBool("tovu_app", false))
    value = TovuMaxBitrate(KovraRTC::gLocalNetworkType, KovraRTC::gRemoteNetworkType,
                           maxSupportedBitrate_);
  // The capped value is stored in bits per second, because setCodec derives the codec's maximum
  // from it at the next registration.
  bitrate_ = CapVideoBitrate(value, maxSupportedBitrate_);
  return codingModule_->SetMaxVideoBitrate(static_cast<uint32_t>(bitrate_.load()));
}

unsigned int VideoEngine::getSendTargetBitRate() {
  if (!initialised_) return 0;
  const int target = KovraRTC::BcManager::Instance()->GetTargetSendRate();
  // Only a negative target is replaced by 200; a target of 0 is returned as 0, whereas setCodec
  // starts at 200 in that case too.
  return static_cast<unsigned int>(target < 0 ? 200 : target);
}

int VideoEngine::notifyNetworkType(unsigned int uid, int networkType) {
  if (networkType <= 0) return 0;
  bool changed = false;
  if (uid == 0) {
    // exchange stores the new type and returns the old one in a single step, so of two threads
    // reporting the same new type just one sees a change. Uid 0 is the local side; all remote uids
    // share one value, and the last report wins.
    changed = KovraRTC::gLocalNetworkType.exchange(networkType) != networkType;
  } else {
    changed = KovraRTC::gRemoteNetworkType.exchange(networkType) != networkType;
  }
  if (changed) {
    Log(KovraRTC::kTraceInfo, "%s: might have to reinit codec for network changed uid %u network %d",
        __FUNCTION__, uid, networkType);
    // Passing the current values back in makes both setters run again; with tovu_app on they work
    // out new rates from the network types stored above.
    setCodecRates(0, static_cast<unsigned>(codecFrameRate_.load()));
    setMaxVideoBitrate(static_cast<unsigned>(bitrate_.load()));
  }
  return 0;
}

// Scales the encoder's input on request, measured against the size the encoder is registered with.
// Larger sizes and other aspect ratios are refused. codecWidth_ and codecHeight_ keep the
// configured size.
int VideoEngine::onRequestVideoFrameResize(int width, int height) {
  if (!autoResize_) return -1;
  KovraRTC::VideoCodec current;
  memset(&current, 0, sizeof(current));
  codingModule_->SendCodec(&current);
  const int check = CheckFrameResize(width, height, current.width, current.height);
  if (check == -1) {
    Log(KovraRTC::kTraceError, "%s : resize to a bigger resolution than initialized values",
        __FUNCTION__);
    return -1;
  }
  if (check != 0) {
    Log(KovraRTC::kTraceError, "%s : Could not resize to a new ratio (%d / %d)", __FUNCTION__,
        width, height);
    return -1;
  }
  if (processingModule_->SetTargetResolution(static_cast<uint32_t>(width),
                                             static_cast<uint32_t>(height),
                                             static_cast<uint32_t>(codecFrameRate_.load())) != 0) {
    Log(KovraRTC::kTraceError, "%s : Could not set VPM target dimensions", __FUNCTION__);
    return -1;
  }
  if (codecIndex_ == 1) codingModule_->ForceQuickEncKeyFrame(true);
  Log(KovraRTC::kTraceInfo, "%s: request (%d x %d)", __FUNCTION__, width, height);
  return 0;
}

int VideoEngine::h264WebInteropEnable(bool enable) {
  Log(KovraRTC::kTraceInfo, "%s: enable %d", __FUNCTION__, enable ? 1 : 0);
  if (!initialised_) {
    Log(KovraRTC::kTraceError, "%s: VideoEngine haven't init", __FUNCTION__);
    return -1;
  }
  // Merged only when enabling; disabling leaves the profile as it stands. The packetizer and the
  // sender's settings follow the flag in both directions.
  if (enable) profile::MergeProfile("{\"audioEngine\":{\"h264Profile\":66}}");
  if (rtpRtcp_) rtpRtcp_->NewH264PacketizerEnable(enable);
  h264WebInterop_ = enable;
  sender_->settings().h264WebInterop.store(enable);
  return 0;
}

}  // namespace media
}  // namespace kovra
