// The video engine object: construction and destruction, init and
// terminate, the profile settings, roles, the simple switches and the
// user-parameter report.
#include "media/video_engine/video_engine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <queue>
#include <thread>

#include "media/base/system/clock.h"
#include "media/base/data/config.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/process_thread.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/codecs/factory/video_codec_factory.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_engine/send/external_video_source.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_engine/video_engine_internal.h"
#include "media/video_engine/send/vie_input_manager.h"
#include "media/video_engine/vie_jtag.h"
#include "media/video_engine/send/vie_packer.h"
#include "media/video_engine/receive/vie_remb.h"
#include "media/video_engine/receive/vie_render_manager.h"
#include "media/video_engine/receive/vie_sync_module.h"
#include "media/video_engine/receive/vie_unpacker.h"
#include "media/video_engine/receive/wrapping_bitrate_estimator.h"
#include "media/video_processing/video_processing_module.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/congestion/bitrate_controller.h"
#include "media/video_transport/remote_bitrate_estimator/remote_bitrate_estimator.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"

namespace kovra {
namespace media {

using KovraRTC::Trace;

std::atomic<bool> gSoloMode{false};
std::atomic<bool> gAudienceMode{false};
std::atomic<int> gVideoBandwidthEst{-1};
std::atomic<int> gBarOrientation{-1};
std::atomic<ICodingModuleFileObserver*> codingModuleFileObserver{nullptr};
std::atomic<IVideoFrameObserver*> ExternalVideoFrameObserver{nullptr};

namespace {

// The default packet mode's payload type of the rotation header extension.
constexpr int kRotationExtensionType = 4;
constexpr int kApplicationModeLive = 1;

const KovraRTC::RemoteBitrateEstimatorFactory kSingleStreamFactory;
const KovraRTC::AbsoluteSendTimeRemoteBitrateEstimatorFactory kAbsSendTimeFactory;

// The engine object's own lines, under engine 0's trace id.
void EngineLog(KovraRTC::TraceLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void EngineLog(KovraRTC::TraceLevel level, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  Trace::Add(level, KovraRTC::kTraceVideo, kEngineTraceId, "%s", line);
}

void Assertion(const char* text, int line) {
  EngineLog(KovraRTC::kTraceError, "ASSERTION FAILED! %s (%s:%d)", text, __FILE__, line);
}

bool Profile(const char* key, bool def) { return profile::GetAudioEngineBooleanValue(key, def); }
int ProfileInt(const char* key, int def) { return profile::GetAudioEngineIntValue(key, def); }

}  // namespace

DummyVideoListener* DummyVideoListener::Instance() {
  static DummyVideoListener instance;
  return &instance;
}

int32_t QMVideoSettingsCallback::SetVideoQMSettings(uint32_t frameRate, uint32_t width,
                                                    uint32_t height) {
  return processing_->SetTargetResolution(width, height, frameRate);
}

VideoEngine* createVideoEngine(IChatEngineObserver* observer, KovraRTC::VoEVideoSync* sync) {
  // Without codec factories init cannot build its encoder; the program's
  // own go in unless someone already chose others.
  KovraRTC::InstallVideoCodecFactoriesIfAbsent();
  return new VideoEngine(observer, sync);
}

VideoEngine::VideoEngine(IChatEngineObserver* observer, KovraRTC::VoEVideoSync* sync,
                         KovraRTC::Clock* clock)
    : KovraRTC::ViEFrameProviderBase(0, 0),
      observer_(observer),
      syncInterface_(sync),
      listener_(DummyVideoListener::Instance()),
      clock_(clock != nullptr ? clock : KovraRTC::Clock::GetRealTimeClock()) {
  const unsigned hw = std::thread::hardware_concurrency();
  cores_ = hw > 0 ? static_cast<int>(hw) : 1;

  config_.reset(new KovraRTC::Config());
  if (clock != nullptr) {
    eventFactory_.reset(new KovraRTC::EventFactoryImpl());
    codingModule_ = KovraRTC::VideoCodingModule::Create(0, clock_, eventFactory_.get());
  } else {
    codingModule_ = KovraRTC::VideoCodingModule::Create(0);
  }
  processingModule_ = KovraRTC::VideoProcessingModule::Create(0);
  processThread_ = KovraRTC::ProcessThread::CreateProcessThread("VideoProcessThread");

  keepPrerotation_ = Profile("keep_prerotation", true);

  packer_.reset(new KovraRTC::ViEPacker(0, 0, *config_, *processThread_, *codingModule_, clock_));
  unpacker_.reset(new KovraRTC::ViEUnpacker(0, clock_));
  inputManager_.reset(new KovraRTC::ViEInputManager(0, *config_));
  inputManager_->SetModuleProcessThread(processThread_);
  renderManager_.reset(new KovraRTC::ViERenderManager(0));

  syncModule_.reset(new KovraRTC::ViESyncModule(this, syncInterface_, !KovraRTC::g_tv_fec, clock_));
  syncModule_->EnableAvSync(true);

  {
    std::lock_guard<std::mutex> lock(statsLock);
    remoteStats.clear();
    statsList.clear();
    localStat = IVideoListener::LocalVideoStat();
  }
  gParticipantsManager().SetEngine(true);
  localRenderEnabled_ = true;
  localCaptureEnabled_ = true;
  PipelineManager::Instance().SetDestination(this);
}

VideoEngine::~VideoEngine() {
  // Let go without terminate: the coding module's counts go back to its
  // own store.
  if (initialised_) KovraRTC::SetDiagnosticCounter(nullptr);
  PipelineManager::Instance().ClearDestination(this);
  // Each remote user's decoding module (and its standard-RTP unpacker and
  // thread) is this engine's: the participant records that point at them
  // are dropped when the engine goes, so their modules end here first.
  std::queue<unsigned> users;
  gParticipantsManager().GetRemoteParticipantList(users);
  for (; !users.empty(); users.pop()) {
    if (unpacker_) unpacker_->StopDecodeThread(users.front());
    ReleaseUserPipeline(users.front());
  }
  if (processThread_ != nullptr) processThread_->Stop();
  inputManager_.reset();
  renderManager_.reset();
  // The coding module may still point at the engine's quality callback.
  if (codingModule_ != nullptr) codingModule_->RegisterVideoQMCallback(nullptr);
  KovraRTC::VideoCodingModule::Destroy(codingModule_);
  codingModule_ = nullptr;
  delete processingModule_;
  processingModule_ = nullptr;
  packer_.reset();
  unpacker_.reset();
  config_.reset();
  KovraRTC::ProcessThread::DestroyProcessThread(processThread_);
  processThread_ = nullptr;
  gParticipantsManager().SetEngine(false);
  {
    std::lock_guard<std::mutex> lock(statsLock);
    remoteStats.clear();
    statsList.clear();
  }
  remb_.reset();
  rtpRtcp_.reset();
  bitrateEstimator_.reset();
  bandwidthObserver_.reset();
  bitrateController_.reset();
  syncModule_.reset();
  qmCallback_.reset();
  eventFactory_.reset();
}

void VideoEngine::ReportStatus(int status) {
  if (observer_ != nullptr) observer_->OnChatEngineStatus(status);
}

void VideoEngine::ReadRoles() {
  gSoloMode = Profile("soloMode", false);
  gAudienceMode = Profile("audienceMode", false);
  KovraRTC::gApplicationMode = ProfileInt("applicationMode", 0);
  if (KovraRTC::gApplicationMode == kApplicationModeLive) {
    role_ = gAudienceMode ? IChatEngine::MEDIA_ENGINE_ROLE_AUDIENCE
                          : (gSoloMode ? IChatEngine::MEDIA_ENGINE_ROLE_SOLO_BROADCASTER
                                       : IChatEngine::MEDIA_ENGINE_ROLE_BROADCASTER);
    prerotation_ = keepPrerotation_;
  } else {
    role_ = IChatEngine::MEDIA_ENGINE_ROLE_COMMUNICATION;
    prerotation_ = false;
  }
  EngineLog(KovraRTC::kTraceInfo, "%s: feature prerotation %s", "init", prerotation_ ? "enabled" : "disabled");
  if (Profile("customRotation", false))
    EngineLog(KovraRTC::kTraceInfo, "%s: custom rotation", "init");
  else
    EngineLog(KovraRTC::kTraceInfo, "%s: no custom rotation", "init");
}

int VideoEngine::InitModules() {
  // Built once: a later init (after terminate) reuses them.
  if (rtpRtcp_ != nullptr) {
    if (savedBcSender_ != nullptr && KovraRTC::BcManager::GetSender() == nullptr)
      KovraRTC::BcManager::SetSender(savedBcSender_);
    savedBcSender_ = nullptr;
    return 0;
  }
  bitrateController_.reset(KovraRTC::BitrateController::CreateBitrateController(clock_, true));
  remb_.reset(new KovraRTC::VieRemb());
  bitrateEstimator_.reset(new WrappingBitrateEstimator(0, remb_.get(), clock_, &kSingleStreamFactory,
                                                       &kAbsSendTimeFactory));
  bandwidthObserver_.reset(bitrateController_->CreateRtcpBandwidthObserver());
  KovraRTC::RtpRtcp::Configuration configuration;
  configuration.id = 0;
  configuration.audio = false;
  configuration.clock = clock_;
  configuration.outgoing_transport = packer_.get();
  configuration.remote_bitrate_estimator = bitrateEstimator_.get();
  configuration.bandwidth_callback = bandwidthObserver_.get();
  configuration.receive_statistics = unpacker_->GetReceiveStatistics();
  configuration.paced_sender = packer_->pacedSender();
  rtpRtcp_.reset(KovraRTC::RtpRtcp::CreateRtpRtcp(configuration));
  if (rtpRtcp_ == nullptr) return -1;
  rtpRtcp_->SetREMBStatus(false);
  if (KovraRTC::g_tv_fec) {
    rtpRtcp_->SetStartTimestamp(0);
  } else {
    rtpRtcp_->RegisterSendRtpHeaderExtension(
        static_cast<KovraRTC::RTPExtensionType>(kRotationExtensionType),
        static_cast<uint8_t>(ProfileInt("cvoID", 4)));
  }
  packer_->SetBitrateController(bitrateController_.get());
  packer_->SetRtpRtcpModule(rtpRtcp_.get());
  if (!packer_->Init()) return -1;
  ++modulesBuilt_;
  return 0;
}

int VideoEngine::init() {
  if (initialised_) {
    EngineLog(KovraRTC::kTraceWarning, "VideoEngine::Init() VideoEngine have already init");
    return 0;
  }
  ReadRoles();
  // The users' decoders ask for key frames through this.
  SetIntraRequestEngine(this);
  KovraRTC::SetIntraRequestSender(&VideoEngine::SendDecoderIntraRequest);

  const bool standard = Profile("standardVP8", false);
  KovraRTC::g_tv_fec = !standard;
  if (syncModule_) syncModule_->SetStandardRtp(standard);
  const int role = role_;
  if (role != 0) {
    if (!standard) Assertion("should set standardVP8() for live mode!", __LINE__);
  } else {
    if (gSoloMode) Assertion("should not set solo mode: it is for live", __LINE__);
    if (gAudienceMode) Assertion("should not set audience mode: it is for live", __LINE__);
  }
  if (role < 0 || role > 3) Assertion("Not supported mode!", __LINE__);
  EngineLog(KovraRTC::kTraceApiCall, "Kovra Engine video codec set to %s mode role mode %d",
      KovraRTC::g_tv_fec ? "custom" : "standard", role);

  codecIndex_ = ProfileInt("videoCodecIndex", 1);
  EngineLog(KovraRTC::kTraceInfo, "Kovra Engine video codec index %d", codecIndex_.load());
  KovraRTC::gVideoStreamType = ProfileInt("videoStreamType", 0);
  EngineLog(KovraRTC::kTraceInfo, "Kovra Engine video stream type = %d", KovraRTC::gVideoStreamType.load());
  EngineLog(KovraRTC::kTraceInfo, "%s: network types local %d remote %d", "init", KovraRTC::gLocalNetworkType.load(),
      KovraRTC::gRemoteNetworkType.load());

  if (codingModule_->InitializeSender() != 0) {
    EngineLog(KovraRTC::kTraceError, "%s VCM::InitializeSender failure", "init");
    return -1;
  }
  processingModule_->EnableTemporalDecimation(true);
  processingModule_->EnableContentAnalysis(false);
  if (codingModule_->SetVideoProtection(KovraRTC::kProtectionKeyOnLoss, true) != 0) {
    EngineLog(KovraRTC::kTraceError, "%s: VCM::SetVideoProtection failure", "init");
    return -1;
  }
  if (InitModules() != 0) {
    EngineLog(KovraRTC::kTraceError, "%s: could not build the RTP/RTCP module and the packer", "init");
    return -1;
  }
  unpacker_->SetRtpRtcpModule(rtpRtcp_.get());

  ICodingModuleFileObserver* fileObserver = codingModuleFileObserver;
  if (fileObserver != nullptr) fileCallback_ = fileObserver->GetVideoFileCallback(0);
  codingModule_->RegisterVideoFileCallback(fileCallback_);

  const int index = codecIndex_;
  if (index == 0 || index == 1) {
    KovraRTC::VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    if (KovraRTC::VideoCodingModule::Codec(static_cast<uint8_t>(index), &codec) != 0) {
      EngineLog(KovraRTC::kTraceError, "%s: could not get the built-in codec %d", "init", index);
      return -1;
    }
    if (codingModule_->RegisterSendCodec(&codec, static_cast<uint32_t>(cores_),
                                         static_cast<uint32_t>(packer_->MaxDataPayloadLength())) != 0) {
      EngineLog(KovraRTC::kTraceError, "%s: VCM::RegisterSendCodec failure", "init");
      return -1;
    }
    if (packer_->RegisterSendPayload(codec, true) != 0) {
      EngineLog(KovraRTC::kTraceError, "%s: ViEPacker::RegisterSendPayload failure", "init");
      return -1;
    }
    if (!unpacker_->SetReceiveCodec(codec)) {
      EngineLog(KovraRTC::kTraceError, "%s: ViEUnpacker::SetReceiveCodec failure", "init");
      return -1;
    }
  }

  packer_->RegisterReceiver(this);
  unpacker_->RegisterReceiver(this);
  unpacker_->RegisterEncoderMsg(this);
  unpacker_->SetRtpRtcpModule(rtpRtcp_.get());

  const int frameRate = ProfileInt("maxVideoFrameRate", 15);
  maxCaptureFrameRate_ = frameRate;
  codecFrameRate_ = frameRate;
  if (processingModule_->SetTargetResolution(640, 360, static_cast<uint32_t>(frameRate)) != 0) {
    EngineLog(KovraRTC::kTraceError, "%s :Could not set VPM target dimensions", "init");
    return -1;
  }
  codecWidth_ = 640;
  codecHeight_ = 360;

  if (qmCallback_ != nullptr) codingModule_->RegisterVideoQMCallback(nullptr);
  qmCallback_.reset(new QMVideoSettingsCallback(processingModule_));
  if (codingModule_->RegisterTransportCallback(this) != 0) {
    EngineLog(KovraRTC::kTraceError, "%s: VCM::RegisterTransportCallback failure", "init");
    return -1;
  }
  if (codingModule_->RegisterSendStatisticsCallback(this) != 0) {
    EngineLog(KovraRTC::kTraceError, "%s: VCM::RegisterSendStatisticsCallback failure", "init");
    return -1;
  }
  if (codingModule_->RegisterVideoQMCallback(qmCallback_.get()) != 0) {
    EngineLog(KovraRTC::kTraceError, "%s: VCM::RegisterQMCallback failure", "init");
    return -1;
  }
  if (processThread_->RegisterModule(syncModule_.get()) != 0) {
    EngineLog(KovraRTC::kTraceError, "%s: VSM::RegisterModule(vsm) failure", "init");
    return -1;
  }
  if (processThread_->Start() != 0)
    EngineLog(KovraRTC::kTraceWarning, "%s: ModuleProcessThread::Start failure", "init");
  bitrateInControl_ = true;
  initialised_ = true;
  // From here on terminate runs: the coding module's send-side counts go
  // into the diagnostic table until then.
  KovraRTC::SetDiagnosticCounter(&KovraRTC::jtagLockedIncreaseCounter);

  maxSupportedBitrate_ = ProfileInt("maxBitRateSupported", -1);
  if (maxSupportedBitrate_ > 0) setMaxVideoBitrate(static_cast<unsigned>(maxSupportedBitrate_));

  KovraRTC::gVideoRecording = Profile("videoRecording", false);
  unpacker_->FecDecoderBufferingEnable(KovraRTC::gVideoRecording);
  KovraRTC::BcManager::Instance()->Reset();
  KovraRTC::BcManager::Instance()->SetTargetSendRate(0);

  // Its failure (a codec index without a built-in record) leaves the engine
  // running with what it has.
  setCodec(codecIndex_, static_cast<unsigned short>(codecWidth_.load()),
           static_cast<unsigned short>(codecHeight_.load()));

  localMirror_ = Profile("localVideoMirroring", true);
  remoteMirror_ = Profile("remoteVideoMirroring", false);
  dualStream_ = Profile("enableDualStream", false);
  gVideoBandwidthEst = -1;
  EngineLog(KovraRTC::kTraceApiCall, "%s: VideoEngine init success", "init");
  return 0;
}

int VideoEngine::terminate() {
  if (!initialised_) {
    EngineLog(KovraRTC::kTraceWarning, "%s: VideoEngine haven't init", "terminate");
    return 0;
  }
  const bool sendEnabled = sendEnabled_;
  sendEnabled_ = false;
  stopLocalRender();
  stopRemoteRender();
  stopCapture();
  savedBcSender_ = KovraRTC::BcManager::GetSender();
  KovraRTC::BcManager::SetSender(nullptr);
  KovraRTC::SetIntraRequestSender(nullptr);
  KovraRTC::SetDiagnosticCounter(nullptr);
  SetIntraRequestEngine(nullptr);
  processThread_->DeRegisterModule(syncModule_.get());
  if (processThread_->Stop() != 0)
    EngineLog(KovraRTC::kTraceError, "%s: failed to stop module process thread", "terminate");
  // The coding module must not keep a pointer to the callback it loses.
  codingModule_->RegisterVideoQMCallback(nullptr);
  qmCallback_.reset();
  initialised_ = false;
  sendEnabled_ = sendEnabled;
  EngineLog(KovraRTC::kTraceApiCall, "%s: VideoEngine terminated", "terminate");
  return 0;
}

int VideoEngine::setListener(IVideoListener* listener) {
  listener_ = listener != nullptr ? listener : DummyVideoListener::Instance();
  return 0;
}

int VideoEngine::deregisterTransport() {
  listener_ = nullptr;
  return 0;
}

// ---- roles ----

void VideoEngine::SwitchToAudience() {
  EngineLog(KovraRTC::kTraceInfo, "Call %s", "SwitchToAudience");
  if (KovraRTC::gApplicationMode != kApplicationModeLive) {
    EngineLog(KovraRTC::kTraceError, "Cannot switch: only under LIVE mode");
    return;
  }
  stopLocalRender();
  stopCapture();
  if (!Profile("audienceMode", false)) Assertion("Failed to set profile of receive mode", __LINE__);
}

void VideoEngine::SwitchToBroadcaster() {
  EngineLog(KovraRTC::kTraceInfo, "Call %s", "SwitchToBroadcaster");
  if (KovraRTC::gApplicationMode != kApplicationModeLive) {
    EngineLog(KovraRTC::kTraceError, "Cannot switch: only under LIVE mode");
    return;
  }
  if (Profile("audienceMode", false)) Assertion("Failed to set profile of receive mode", __LINE__);
  startCapture(nullptr);
  startLocalRender();
}

int VideoEngine::setClientRole(int role, bool apply) {
  const int current = role_;
  EngineLog(KovraRTC::kTraceApiCall, "VideoEngine: setClientRole from %d to %d ...", current, role);
  if (apply) {
    if (role == current) return 0;
    if (role != 0 && current != 0) {
      if (KovraRTC::gApplicationMode != kApplicationModeLive)
        Assertion("Bad application mode: should be APPLICATION_MODE_LIVE!", __LINE__);
      switch (role) {
        case IChatEngine::MEDIA_ENGINE_ROLE_BROADCASTER:
          if (current != IChatEngine::MEDIA_ENGINE_ROLE_SOLO_BROADCASTER) SwitchToBroadcaster();
          break;
        case IChatEngine::MEDIA_ENGINE_ROLE_SOLO_BROADCASTER:
          if (current != IChatEngine::MEDIA_ENGINE_ROLE_BROADCASTER) SwitchToBroadcaster();
          break;
        case IChatEngine::MEDIA_ENGINE_ROLE_AUDIENCE:
          SwitchToAudience();
          break;
        default:
          Assertion("Bad role mode!", __LINE__);
          SwitchToBroadcaster();
          break;
      }
    } else {
      // Between no role and a live role the whole engine restarts.
      terminate();
      init();
    }
  }
  role_ = role;
  return 0;
}

int VideoEngine::SwitchServerMode(bool mosaic) {
  EngineLog(KovraRTC::kTraceApiCall, "%s : mosaic=%d", "SwitchServerMode", mosaic ? 1 : 0);
  prerotation_ = false;
  if (mosaic) {
    profile::MergeProfile("{\"audioEngine\":{\"audienceMode\":false}}");
    profile::MergeProfile("{\"audioEngine\":{\"videoRecording\":false}}");
    startCapture(nullptr);
  } else {
    stopCapture();
    profile::MergeProfile("{\"audioEngine\":{\"audienceMode\":true}}");
    profile::MergeProfile("{\"audioEngine\":{\"videoRecording\":true}}");
  }
  return 0;
}

// ---- switches of the parameter handlers ----

int VideoEngine::EnableLocalVideoCapture(bool enable) {
  localCaptureEnabled_ = enable;
  if (enable) {
    ReportStatus(0x2000001);
    startCapture(nullptr);
  } else {
    ReportStatus(0x2000002);
    stopLocalRender();
    stopCapture();
  }
  return 0;
}

int VideoEngine::enableLocalVideoRender(bool enable) {
  localRenderEnabled_ = enable;
  if (enable) return startLocalRender();
  return stopLocalRender();
}

int VideoEngine::enableLocalVideoSend(bool enable) {
  sendEnabled_ = enable;
  ReportStatus(enable ? 0x100000b : 0x100000c);
  return 0;
}

int VideoEngine::EnableLocalViewMirror(bool enable) {
  if (!initialised_) {
    EngineLog(KovraRTC::kTraceError, "VideoEngine::EnableLocalViewMirror() VideoEngine not init");
    return -1;
  }
  localMirror_ = enable;
  return 0;
}

int VideoEngine::EnableCropping(bool enable) {
  cropping_ = enable;
  return 0;
}

int VideoEngine::EnableAutoVideoResize(bool enable) {
  autoResize_ = enable;
  return 0;
}

int VideoEngine::EnableManyParties(bool enable) {
  EngineLog(KovraRTC::kTraceInfo, "Large group video call mode: %d", enable ? 1 : 0);
  largeGroup_ = enable;
  layoutStreamChoice_ = !enable;
  return 0;
}

const char* VideoEngine::getCaptureDeviceId() {
  if (inputManager_ != nullptr && captureDevice_ >= 0 && captureDevice_ < 1024) {
    char name[1024] = {};
    if (inputManager_->GetDeviceName(static_cast<uint32_t>(captureDevice_), name, sizeof(name),
                                     deviceUniqueId_, sizeof(deviceUniqueId_) - 1) != 0)
      deviceUniqueId_[0] = '\0';
  }
  deviceUniqueId_[sizeof(deviceUniqueId_) - 1] = '\0';
  return deviceUniqueId_;
}

int VideoEngine::setFecMode(int mode, int level) {
  if (!initialised_) {
    EngineLog(KovraRTC::kTraceError, "VideoEngine::setFecMode() VideoEngine not init");
    return -1;
  }
  fecMode_ = mode;
  codingModule_->SetFecMode(mode, level);
  return 0;
}

int VideoEngine::setSendFecLevel(unsigned int level) {
  return codingModule_->SetSendFecLevel(level);
}

int VideoEngine::enableAvSync(bool enable) {
  EngineLog(KovraRTC::kTraceInfo, "%s %d", "enableAvSync", enable ? 1 : 0);
  avSync_ = enable;
  return syncModule_->EnableAvSync(enable);
}

int VideoEngine::setDefaultLiveVideoDelay(int delayMs) {
  if (delayMs < 200 || delayMs > 10000) {
    EngineLog(KovraRTC::kTraceError, "%s: invalid default live video delay: %d", "setDefaultLiveVideoDelay",
        delayMs);
    return -1;
  }
  liveVideoDelay_ = delayMs;
  return 0;
}

int VideoEngine::setCameraParameter(const char* /*key*/, const char* /*value*/) {
  EngineLog(KovraRTC::kTraceError, "enter %s", "setCameraParameter");
  EngineLog(KovraRTC::kTraceError, "should not go to there");
  return 0;
}

int VideoEngine::getCameraParameter(const char* /*key*/, const char* /*value*/) {
  EngineLog(KovraRTC::kTraceError, "enter %s", "getCameraParameter");
  EngineLog(KovraRTC::kTraceError, "should not go to there");
  return 0;
}

int VideoEngine::setCodecSEI(const void* data, unsigned int length) {
  // The block is text; it is logged only up to its length.
  const char* text = static_cast<const char*>(data);
  EngineLog(KovraRTC::kTraceInfo, "%s: %.*s", "setCodecSEI", text != nullptr ? static_cast<int>(length) : 0,
      text != nullptr ? text : "");
  codingModule_->SetCodecSEIInformation(static_cast<const uint8_t*>(data), length);
  return 0;
}

int VideoEngine::StartVideoFile(const char* path) {
  codingModule_->StartVideoFile(path);
  return 0;
}

int VideoEngine::StopVideoFile() {
  codingModule_->StopVideoFile();
  return 0;
}

int VideoEngine::setActualSendBitrate(int bitrate, int rexferBitrate) {
  if (!initialised_) {
    EngineLog(KovraRTC::kTraceError, "VideoEngine::setActualSendBitrate() VideoEngine not init");
    return -1;
  }
  KovraRTC::BcManager::Instance()->ActualSendBitrate(bitrate, rexferBitrate);
  return 0;
}

int VideoEngine::numOfCodecs() {
  if (!initialised_) {
    EngineLog(KovraRTC::kTraceError, "%s: VideoEngine haven't init", "numOfCodecs");
    return -1;
  }
  return KovraRTC::VideoCodingModule::NumberOfCodecs();
}

int VideoEngine::numOfCodecSizes() {
  if (!initialised_) {
    EngineLog(KovraRTC::kTraceError, "%s: VideoEngine haven't init", "numOfCodecSizes");
    return -1;
  }
  return KovraRTC::VideoCodingModule::NumberOfSizes();
}

int VideoEngine::getCodecInfo(int index, char* buffer, int size) {
  KovraRTC::VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  if (index < 0 || index > 255 ||
      KovraRTC::VideoCodingModule::Codec(static_cast<uint8_t>(index), &codec) != 0) {
    EngineLog(KovraRTC::kTraceError, "%s: Could not get codec for index: %u", "getCodecInfo",
        static_cast<unsigned>(index));
    return -1;
  }
  if (buffer != nullptr && size > 0) snprintf(buffer, static_cast<size_t>(size), "%s", codec.payloadName);
  return 0;
}

int VideoEngine::getCodecSizeInfo(int index, char* buffer, int size) {
  int width = 0;
  int height = 0;
  if (KovraRTC::VideoCodingModule::CodecSize(index, &width, &height) != 0) {
    EngineLog(KovraRTC::kTraceError, "%s: Could not get codec size for index: %u", "getCodecSizeInfo",
        static_cast<unsigned>(index));
    return -1;
  }
  if (buffer != nullptr && size > 0) snprintf(buffer, static_cast<size_t>(size), "%d*%d", width, height);
  return 0;
}

bool VideoEngine::SendCodecSize(int* width, int* height) {
  if (codingModule_ == nullptr) return false;
  KovraRTC::VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  if (codingModule_->SendCodec(&codec) != 0) return false;
  *width = codec.width;
  *height = codec.height;
  return true;
}

// ---- user-parameter report ----

std::string VideoEngine::getUserParams(unsigned int uid) {
  int viewWidth = 0, viewHeight = 0, rendered = 0, high = 0, width = 0, height = 0, connected = 0;
  {
    auto record = gParticipantsManager().LockParameters(uid);
    if (record) {
      viewWidth = record->viewWidth;
      viewHeight = record->viewHeight;
      rendered = record->renderedFrames;
      record->renderedFrames = 0;
      high = record->currentStreamType != 1 ? 1 : 0;
      width = record->renderedWidth;
      height = record->renderedHeight;
      connected = record->connected ? 1 : 0;
    }
  }
  char line[256];
  snprintf(line, sizeof(line), " size %d x %d rendered %d high %d vedio %d x %d uid %u connected %d ",
           viewWidth, viewHeight, rendered, high, width, height, uid, connected);
  return line;
}

std::string VideoEngine::getUserParams() {
  std::queue<unsigned> remotes;
  gParticipantsManager().GetRemoteParticipantList(remotes);
  std::vector<unsigned> uids;
  while (!remotes.empty()) {
    uids.push_back(remotes.front());
    remotes.pop();
  }
  // The local user comes last and is the first to be left out.
  uids.push_back(0);
  const size_t n = std::min<size_t>(uids.size(), kMaxReportedUsers);
  std::string report;
  char line[256];
  snprintf(line, sizeof(line), " users: %d\n", static_cast<int>(n));
  report += line;
  for (size_t i = 0; i < n; ++i) {
    report += getUserParams(uids[i]);
    report += "\n";
  }
  snprintf(line, sizeof(line), " bpscfg %d fpscfg %d sizecfg %d x %d \n", bitrate_.load(),
           codecFrameRate_.load(), codecWidth_.load(), codecHeight_.load());
  report += line;
  return report;
}

}  // namespace media
}  // namespace kovra
