// The receive and render half of the video engine: each remote user's
// packets are checked, counted and handed to the shared unpacker with the
// user's own coding module; decoded frames go to the user's renderer. Also
// the renderers of remote users and of the local preview, and the delay
// callbacks of audio/video synchronisation.
//
// The participant table's lock is never held while a renderer starts or
// stops, a decoder is reset, a coding module decodes, or the listener is
// called.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <queue>

#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_engine/receive/external_render_factory.h"
#include "media/video_engine/send/external_video_source.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_engine/video_engine_internal.h"
#include "media/video_engine/send/vie_capturer.h"
#include "media/video_engine/receive/vie_decoding_thread.h"
#include "media/video_engine/send/vie_input_manager.h"
#include "media/video_engine/vie_jtag.h"
#include "media/video_engine/receive/vie_render_manager.h"
#include "media/video_engine/vie_status_codes.h"
#include "media/video_engine/receive/vie_sync_module.h"
#include "media/video_engine/receive/vie_unpacker.h"
#include "media/video_processing/i420_video_frame.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/back_channel/message_dispatcher.h"

namespace kovra {
namespace media {

namespace {
using KovraRTC::RenderStreamKey;
using KovraRTC::Trace;

// When the shared unpacker returns this value, receiveNetPacket resets the user's decoder.
constexpr int kResultDecoderRestart = -4;

// The renderer under that key, looked up under the manager's shared lock.
// Only the engine adds and removes its streams, from its own operations.
KovraRTC::ViERenderer* FindRenderer(KovraRTC::ViERenderManager& manager,
                                    const RenderStreamKey& key) {
  KovraRTC::ViERenderManagerScoped scoped(manager);
  return scoped.Renderer(key);
}
constexpr int kVideoRenderDelayMs = 10;
}  // namespace

// Exists for a remote user only while g_tv_fec is off, in which case the user does not share the
// engine's unpacker for media. It is held by shared_ptr, so a packet being handled keeps it alive
// even if the user is removed from the map meanwhile.
struct VideoEngine::StandardRtpUser {
  std::unique_ptr<KovraRTC::ViEUnpacker> unpacker;
  std::unique_ptr<VideoDecodingThread> thread;
  ~StandardRtpUser() {
    // The thread decodes on the user's module: it ends before the module.
    if (thread && !thread->Stop())
      Log(KovraRTC::kTraceError, "%s: could not stop video decode thread", "StopRemoteVideo");
    if (unpacker) unpacker->StopReceive();
  }
};

// The listener can be replaced at any time. Callers load it once into a local and test that copy,
// so the null check and the call see the same pointer.
IVideoListener* VideoEngine::Listener() const { return listener_.load(); }

void VideoEngine::ForceQuickKeyFrame() {
  if (codingModule_ != nullptr) codingModule_->ForceQuickEncKeyFrame(true);
}

// ---- receiving ----

int VideoEngine::receiveNetPacket(unsigned int uid, const IVideoListener::PacketInfo& packet) {
  if (packet.buffer != nullptr)
    KovraRTC::jtagRecvVideoPacket(uid, static_cast<const uint8_t*>(packet.buffer), packet.length,
                                  0, 0);
  if (!unpacker_) return -1;

  // Held until the method returns. It serialises packets, guards the shared scratch buffer that is
  // passed to the classifier, and keeps EndUserPipeline from taking a user apart while a packet is
  // on its way through.
  std::lock_guard<std::mutex> receiving(receiveLock_);
  ReceivedPacketView view;
  // A packet that fails the checks is dropped here, before it is counted or can create a
  // participant.
  if (ClassifyReceivedVideoPacket(__FUNCTION__, uid, packet, KovraRTC::g_tv_fec, &receiveScratch_,
                                  &view, &receiveModeWarnings_) != 0)
    return -1;
  const int64_t now = clock_->TimeInMilliseconds();
  stats_->OnPacketReceived(uid, packet.length, packet.streamType, packet.frameNumber,
                           unpacker_->GetLossRateAfterFec(uid));

  // Any non-zero stream type is folded to 1, so the comparison with currentStreamType knows two
  // values only.
  const int streamType = packet.streamType != 0 ? 1 : 0;
  KovraRTC::VideoCodingModule* vcm = nullptr;
  int requested = 0;
  bool hasView = false;
  {
    // The usual packet: the user's pipeline stands and nothing changes, so
    // one hold of the record does.
    auto record = gParticipantsManager().LockParameters(uid);
    if (record && record->codingModule != nullptr && !record->pipelineReset &&
        record->currentStreamType == streamType) {
      vcm = record->codingModule;
      record->lastDecodeRequestMs = now;
      record->lastPacketMs = now;
      requested = record->requestedEncodeStream;
      hasView = static_cast<bool>(record->view);
    }
  }
  // The slow path covers a new user, a user without a module, a requested pipeline reset and a
  // changed stream type. GetUserCodingModule sorts these out and stamps lastDecodeRequestMs
  // itself, which is why only lastPacketMs is set below.
  if (vcm == nullptr) {
    vcm = GetUserCodingModule(uid, true, streamType, view.codec);
    if (vcm == nullptr) {
      Log(KovraRTC::kTraceError, "%s: failed to get video conding module uid %u type %d",
          __FUNCTION__, uid, streamType);
      return -1;
    }
    // The record is locked anew because GetUserCodingModule has released it, and it may be gone by
    // now. The packet then carries on with requested at 0 and no view.
    auto record = gParticipantsManager().LockParameters(uid);
    if (record) {
      record->lastPacketMs = now;
      requested = record->requestedEncodeStream;
      hasView = static_cast<bool>(record->view);
    }
  }
  // Started after the participant lock is let go: starting a renderer waits
  // on render threads that take that lock.
  if (hasView && FindRenderer(*renderManager_, RenderStreamKey::Remote(uid)) == nullptr) {
    Log(KovraRTC::kTraceInfo, "Auto start remote renderer\n");
    startRemoteRender(uid);
  }

  unpacker_->HandleStreamTypeChange(uid, streamType != 0 ? 1 : 0);
  // The caller's packet is const, so a copy carries the payload pointer that the classifier
  // picked.
  IVideoListener::PacketInfo passed = packet;
  passed.buffer = view.data;
  if (!KovraRTC::g_tv_fec) {
    // The local shared_ptr holds the user's unpacker for the length of the call, even if
    // ReleaseStandardRtpUser drops it from the map.
    std::shared_ptr<StandardRtpUser> own = FindStandardRtpUser(uid);
    if (!own) return -1;
    return own->unpacker->ReceivedRTPPacket(uid, view.data, static_cast<int>(view.length), now,
                                            vcm, codecIndex_ == 1 ? requested : 0, &passed);
  }
  const int result =
      unpacker_->ReceivedRTPPacket(uid, view.data, static_cast<int>(view.length), now, vcm,
                                   codecIndex_ == 1 ? requested : 0, &passed);
  // The reset returns -1 in any case, so the packet that triggered it is reported as not handled.
  if (result == kResultDecoderRestart) return ResetUserDecoder(uid);
  return result;
}

int VideoEngine::receiveRtcpPacket(unsigned int uid, const void* data, unsigned int length,
                                   bool /*flag*/) {
  // Control packets take one of three ways: with FEC they go to the shared unpacker with the
  // requested stream, in live mode to the shared unpacker with 0, and otherwise to the user's own
  // unpacker unless they are a key-frame request.
  if (!unpacker_) return -1;
  // The upper bound keeps the length within 16 bits, so the casts to int below cannot change it.
  if (data == nullptr || length == 0 || length > 0xFFFF) return -1;
  // With create false this adds neither a user nor a module, and -1 leaves stream type and codec
  // alone. It is called for its side effects: a pending pipeline reset is consumed, with a key
  // frame forced, and the last request time is refreshed.
  GetUserCodingModule(uid, false, -1, -1);
  int requested = 0;
  {
    auto record = gParticipantsManager().LockParameters(uid);
    if (record) requested = record->requestedEncodeStream;
  }
  if (KovraRTC::g_tv_fec)
    return unpacker_->ReceivedRTCPPacket(uid, data, static_cast<int>(length),
                                         codecIndex_ == 1 ? requested : 0);
  if (KovraRTC::gApplicationMode == 1)
    return unpacker_->ReceivedRTCPPacket(uid, data, static_cast<int>(length), 0);
  // A receiver's key-frame request (the only back-channel message standard
  // RTP acts on outside live mode): the encoder reads it before its next
  // frame.
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The mask drops the top bit of the third byte, so the message type matches whether that bit is
  // set or not.
  if (KovraRTC::UdpMessaging::GetReceiverType(bytes, static_cast<int>(length)) ==
          KovraRTC::kUdpReceiverBackChannel &&
      (bytes[2] & 0x7F) == KovraRTC::kIntraRequest) {
    Log(KovraRTC::kTraceInfo, "%s: intra request from uid %u", __FUNCTION__, uid);
    return KovraRTC::BcManager::Instance()->OnIncomingMessage(bytes, static_cast<int>(length)) ? 1 : 0;
  }
  std::shared_ptr<StandardRtpUser> own = FindStandardRtpUser(uid);
  // A control packet for a user without an unpacker of its own is ignored and not treated as an
  // error.
  if (!own) return 0;
  return own->unpacker->ReceivedRTCPPacket(uid, data, static_cast<int>(length), 0);
}

// ---- standard RTP: a user's own unpacker and decoding thread ----


int VideoEngine::BuildStandardRtpUser(unsigned int uid, int codecType,
                                      KovraRTC::VideoCodingModule* module) {
  // Sets the receiver delay by mode: 200 outside live mode, 400 for a live participant who also
  // sends, and the configured liveVideoDelay_ for a live audience member.
  const bool live = KovraRTC::gApplicationMode == 1;
  module->SetReceiverRobustnessMode(0, 0);
  module->SetMinReceiverDelay(live ? (gAudienceMode ? liveVideoDelay_ : 400) : 200);
  std::shared_ptr<StandardRtpUser> user(new StandardRtpUser());
  user->thread.reset(new VideoDecodingThread(module, live));
  if (!user->thread->Start()) {
    // The thread object is dropped at once, so that the destructor of StandardRtpUser does not try
    // to stop a thread that never started.
    user->thread.reset();
    Log(KovraRTC::kTraceError, "%s: could not start video decode thread", __FUNCTION__);
    return -1;
  }
  user->unpacker.reset(new KovraRTC::ViEUnpacker(0, clock_));
  user->unpacker->RegisterReceiver(this);
  user->unpacker->RegisterRtpHeaderExtension(
      static_cast<KovraRTC::RTPExtensionType>(4),
      static_cast<uint8_t>(profile::GetAudioEngineIntValue("cvoID", 4)));
  KovraRTC::VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  // Codec type 1 selects codec entry 1 and any other type entry 0. If the lookup fails, the
  // unpacker starts without a receive codec having been set.
  if (KovraRTC::VideoCodingModule::Codec(static_cast<uint8_t>(codecType == 1 ? 1 : 0), &codec) == 0)
    user->unpacker->SetReceiveCodec(codec);
  user->unpacker->StartReceive();
  // Declared outside the locked block on purpose. A replaced user is destroyed when the method
  // returns, after standardUsersLock_ is free, because its destructor waits for a decoding thread.
  std::shared_ptr<StandardRtpUser> old;
  {
    std::lock_guard<std::mutex> lock(standardUsersLock_);
    old = standardUsers_[uid];
    standardUsers_[uid] = user;
  }
  return 0;
}

std::shared_ptr<VideoEngine::StandardRtpUser> VideoEngine::FindStandardRtpUser(unsigned int uid) {
  std::lock_guard<std::mutex> lock(standardUsersLock_);
  auto it = standardUsers_.find(uid);
  return it == standardUsers_.end() ? nullptr : it->second;
}

// The entry is taken out of the map under the lock and shut down after it, so other users' packets
// are not held up while the thread ends. A user without an entry is simply skipped.
void VideoEngine::ReleaseStandardRtpUser(unsigned int uid) {
  std::shared_ptr<StandardRtpUser> user;
  {
    std::lock_guard<std::mutex> lock(standardUsersLock_);
    auto it = standardUsers_.find(uid);
    if (it == standardUsers_.end()) return;
    user = std::move(it->second);
    standardUsers_.erase(it);
  }
  // The thread decodes on the module the caller destroys next: it ends now.
  if (user->thread) {
    // The thread is detached from the module first and then stopped. The destructor later calls
    // Stop and StopReceive again, so both have to tolerate a second call.
    user->thread->SetModule(nullptr);
    if (!user->thread->Stop())
      Log(KovraRTC::kTraceError, "%s: could not stop video decode thread", __FUNCTION__);
  }
  if (user->unpacker) user->unpacker->StopReceive();
}

KovraRTC::VideoCodingModule* VideoEngine::GetUserCodingModule(unsigned int uid, bool create,
                                                               int streamType, int codec) {
  // Finds or builds the user's module in separate short holds of the record. Creating users,
  // building modules and resetting decoders must happen unlocked, so each step locks again and
  // checks whether the record still exists. For an unknown user with create set, one call adds the
  // record, asks for a key frame, builds the module, stores the stream type and returns the
  // module. Null means there is no user, no module, or the build failed.
  ParticipantManager& table = gParticipantsManager();
  bool fresh = false;
  bool reset = false;
  {
    auto record = table.LockParameters(uid);
    if (!record) {
      if (!create) return nullptr;
      fresh = true;
    } else if (record->pipelineReset) {
      // The flag is read and cleared in the same hold, so one reset request leads to one forced
      // key frame even with several callers.
      record->pipelineReset = false;
      reset = true;
    }
  }
  if (fresh) {
    table.CreateUser(uid);
    unpacker_->StartReceive();
    // The newcomer needs a key frame to start from.
    ForceQuickKeyFrame();
    if (syncModule_) syncModule_->ConfigureSync(uid, syncInterface_);
  } else if (reset) {
    ForceQuickKeyFrame();
  }

  bool needModule = false;
  int codecType = 0;
  {
    auto record = table.LockParameters(uid);
    if (!record) return nullptr;
    needModule = record->codingModule == nullptr && create;
    // The codec is taken over only when a module is about to be built. A later packet naming
    // another codec does not alter the type of a standing module, and -1 keeps what the record
    // has.
    if (needModule && codec >= 0) record->codecType = codec;
    codecType = record->codecType;
  }
  if (needModule) {
    KovraRTC::VideoCodingModule* built = nullptr;
    if (BuildDecodingModule(uid, codecType, &built) != 0) {
      Log(KovraRTC::kTraceError, "%s: failed to video decode module uid %u", __FUNCTION__, uid);
      return nullptr;
    }
    {
      auto record = table.LockParameters(uid);
      // The record was unlocked during the build, so the user may have left or another caller may
      // have installed a module. The surplus one is thrown away, its decoding thread first, since
      // that thread works on the module.
      if (!record || record->codingModule != nullptr) {
        ReleaseStandardRtpUser(uid);
        KovraRTC::VideoCodingModule::Destroy(built);
      } else {
        record->codingModule = built;
        record->decoderReady = true;
        // A negative rotation stands for "not known yet": StartRemoteRenderer then uses
        // captureRotation_ instead.
        record->rotation = -1;
      }
    }
    unpacker_->StartReceive();
  }

  bool streamChanged = false;
  {
    auto record = table.LockParameters(uid);
    if (!record) return nullptr;
    if (streamType >= 0 && streamType != record->currentStreamType &&
        record->codingModule != nullptr) {
      Log(KovraRTC::kTraceInfo, "video stream type (%d) changed, reset decoder, uid %u",
          streamType, uid);
      streamChanged = true;
    }
  }
  // The reset takes the record's lock itself, so the block above has to end first. Its -1 is
  // ignored here, as the module is fetched again below.
  if (streamChanged) ResetUserDecoder(uid);
  auto record = table.LockParameters(uid);
  if (!record) return nullptr;
  // Stored after the reset, so that the next packet of the same stream type takes the short path
  // in receiveNetPacket.
  if (streamType >= 0) record->currentStreamType = streamType;
  record->lastDecodeRequestMs = clock_->TimeInMilliseconds();
  return record->codingModule;
}

// On success the module belongs to the caller through out. On failure it has been destroyed and
// out is left untouched.
int VideoEngine::BuildDecodingModule(unsigned int uid, int codecType,
                                     KovraRTC::VideoCodingModule** out) {
  KovraRTC::VideoCodingModule* m =
      eventFactory_ ? KovraRTC::VideoCodingModule::Create(static_cast<int32_t>(uid), clock_,
                                                          eventFactory_.get())
                    : KovraRTC::VideoCodingModule::Create(static_cast<int32_t>(uid));
  if (m == nullptr) {
    Log(KovraRTC::kTraceError, "%s: VCM::Create error", __FUNCTION__);
    return -1;
  }
  // Shared exit for the steps a decoder cannot do without. The callbacks registered after them
  // only log a warning when refused, and the module is used all the same.
  auto fail = [m](const char* text) {
    Log(KovraRTC::kTraceError, text, "BuildDecodingModule");
    KovraRTC::VideoCodingModule::Destroy(m);
    return -1;
  };
  if (m->InitializeReceiver() != 0) return fail("%s: VCM::InitializeReceiver failure");
  if (m->SetVideoProtection(KovraRTC::kProtectionKeyOnLoss, true) != 0)
    return fail("%s: VCM::SetVideoProtection failure");
  if (m->RegisterReceiveCallback(this) != 0)
    return fail("%s: VCM::RegisterReceiveCallback failure");
  if (m->RegisterFrameTypeCallback(this) != 0)
    Log(KovraRTC::kTraceWarning, "%s: VCM::RegisterFrameTypeCallback failure", __FUNCTION__);
  if (m->RegisterReceiveStatisticsCallback(this) != 0)
    Log(KovraRTC::kTraceWarning, "%s: VCM::RegisterReceiveStatisticsCallback failure",
        __FUNCTION__);
  if (m->RegisterDecoderTimingCallback(this) != 0)
    Log(KovraRTC::kTraceWarning, "%s: VCM::RegisterDecoderTimingCallback failure", __FUNCTION__);
  if (m->SetRenderDelay(kVideoRenderDelayMs) != 0)
    Log(KovraRTC::kTraceWarning, "%s: VCM::SetRenderDelay failure", __FUNCTION__);
  // Both codec entries are registered, whatever the user's codec type is. An entry that cannot be
  // looked up is left out.
  for (uint8_t index = 0; index < 2; ++index) {
    KovraRTC::VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    if (KovraRTC::VideoCodingModule::Codec(index, &codec) == 0)
      m->RegisterReceiveCodec(&codec, cores_, false);
  }
  ICodingModuleFileObserver* files = codingModuleFileObserver;
  m->RegisterVideoFileCallback(files != nullptr ? files->GetVideoFileCallback(uid) : nullptr);
  m->SetListener(this);
  // Comes last because it starts a thread that decodes on this module, which must be fully set up
  // by then.
  if (!KovraRTC::g_tv_fec && BuildStandardRtpUser(uid, codecType, m) != 0) {
    KovraRTC::VideoCodingModule::Destroy(m);
    return -1;
  }
  lastDecoderInitMs_ = clock_->TimeInMilliseconds();
  *out = m;
  return 0;
}

// Takes the module out of the record, resets it unlocked and puts it back. Meanwhile others see a
// null module, so OnReceivePayload rejects payload for this user. Only codec type 1 is reset; for
// another type, or without a module, nothing happens. The return value is -1 on all paths.
int VideoEngine::ResetUserDecoder(unsigned int uid) {
  KovraRTC::VideoCodingModule* m = nullptr;
  {
    auto record = gParticipantsManager().LockParameters(uid);
    if (record && record->codingModule != nullptr && record->codecType == 1) {
      m = record->codingModule;
      record->codingModule = nullptr;
    }
  }
  if (m == nullptr) return -1;
  m->ResetDecoder();
  auto record = gParticipantsManager().LockParameters(uid);
  // If the user left during the reset, or a new module was installed, this one has no owner any
  // more and is destroyed.
  if (record && record->codingModule == nullptr) {
    record->codingModule = m;
  } else {
    KovraRTC::VideoCodingModule::Destroy(m);
  }
  return -1;
}

void VideoEngine::EndUserPipeline(unsigned int uid) {
  // A packet let in between these steps would find the user gone from the
  // unpacker but its module still standing, and start a new decode thread
  // on a module about to be destroyed.
  std::lock_guard<std::mutex> receiving(receiveLock_);
  // The order matters: the encoder's back channel for this user goes first, then the decode
  // thread, then the unpacker's state, and the module only after nothing decodes on it.
  // receiveLock_ is a plain mutex, so this must not be called from within receiveNetPacket.
  if (codingModule_ != nullptr) codingModule_->DeRegisterEncoderBcManager(uid);
  if (!unpacker_->StopDecodeThread(uid))
    Log(KovraRTC::kTraceError, "uid (%u) disconnect, stop its decode thread false", uid);
  unpacker_->RemoveRemoteVideo(uid);
  ReleaseUserPipeline(uid);
  FinishUserTeardown(gParticipantsManager(), uid);
}

void VideoEngine::ReleaseUserPipeline(unsigned int uid) {
  // The user's own decoding thread has to end before the module it works on is destroyed below.
  ReleaseStandardRtpUser(uid);
  KovraRTC::VideoCodingModule* m = nullptr;
  {
    auto record = gParticipantsManager().LockParameters(uid);
    if (!record) return;
    m = record->codingModule;
    // Clearing the pointer under the lock makes this caller the only one to destroy the module,
    // and the destruction itself runs unlocked.
    record->codingModule = nullptr;
  }
  if (m != nullptr) KovraRTC::VideoCodingModule::Destroy(m);
}

int VideoEngine::OnReceivePayload(uint32_t uid, const uint8_t* data, uint32_t length,
                                  const KovraRTC::KovraRtcVideoRTPHeader* header, int /*flag*/) {
  KovraRTC::VideoCodingModule* m = nullptr;
  int streamType = 0;
  {
    auto record = gParticipantsManager().LockParameters(uid);
    if (!record) {
      // Occur decides whether this occurrence is logged. The payload is rejected either way.
      if (unknownUidPayload_.Occur())
        Log(KovraRTC::kTraceError, "%s: failed to get participant for uid %u OnReceivePayload",
            __FUNCTION__, uid);
      return -1;
    }
    m = record->codingModule;
    streamType = record->currentStreamType;
  }
  if (m == nullptr || header == nullptr) {
    Log(KovraRTC::kTraceError,
        "%s: failed to get video conding module for uid %u OnReceivePayload", __FUNCTION__, uid);
    return -1;
  }
  // The module lives until this user's decode thread has been stopped.
  return m->IncomingPacket(data, length, *header, streamType);
}

void VideoEngine::RegisterDecoderBcManager(uint32_t uid, KovraRTC::BcManager* manager) {
  // The lock is held across the call, so the module cannot be taken out of the record and
  // destroyed in between.
  auto record = gParticipantsManager().LockParameters(uid);
  if (record && record->codingModule != nullptr)
    record->codingModule->RegisterDecoderBcManager(manager);
}

void VideoEngine::ReportVideoSize(unsigned int uid, int width, int height, int rotation) {
  // For the local user the argument is ignored. With prerotation the reported rotation is 0,
  // otherwise it is the source's quarter turns in degrees, so 3 gives 270.
  if (uid == 0) rotation = prerotation_ ? 0 : 90 * SourceRotation();
  bool changed = false;
  {
    auto record = gParticipantsManager().LockParameters(uid);
    // Comparing and storing happen in one hold, so a given change is reported once. The listener
    // is called after the lock is released, and an unknown user is not reported at all.
    if (record && (record->videoWidth != width || record->videoHeight != height ||
                   record->videoRotation != rotation)) {
      record->videoWidth = width;
      record->videoHeight = height;
      record->videoRotation = rotation;
      changed = true;
    }
  }
  IVideoListener* listener = Listener();
  if (changed && listener != nullptr) listener->onVideoSizeChanged(uid, width, height, rotation);
}

int32_t VideoEngine::FrameToRender(uint32_t uid, KovraRTC::I420VideoFrame& frame) {
  const int width = frame.width();
  const int height = frame.height();
  stats_->OnFrameDecoded(uid, width, height);
  ReportVideoSize(uid, width, height, frame.get_rotation());
  // The sync module turns the frame's timestamp into a render time. Without it, the current time
  // is used.
  const int64_t renderMs = syncModule_ ? syncModule_->GetRenderTimeMs(uid, frame.timestamp())
                                       : clock_->TimeInMilliseconds();
  // If the observer refuses the frame, it is not delivered and does not count as the user's first
  // frame. Statistics and size have been updated by then.
  if (!ObserveFrameToRender(uid, &frame, frame.get_rotation(), renderMs)) return -1;
  decodedWidth_ = width;
  decodedHeight_ = height;
  uint32_t csrcs[16];
  int count = unpacker_->GetCsrcs(csrcs);
  // Without contributing sources the remote SSRC takes their place, so the frame goes on with at
  // least one source id.
  if (count <= 0) {
    csrcs[0] = unpacker_->GetRemoteSsrc();
    count = 1;
  }
  Trace::Add(KovraRTC::kTraceStream, KovraRTC::kTraceVideo, -1, "%s(timestamp:%u)", __FUNCTION__,
             frame.timestamp());
  bool first = false;
  {
    auto record = gParticipantsManager().LockParameters(uid);
    // The flag is tested and set in one hold, so a user's first frame is announced once for as
    // long as connected stays set.
    if (record && !record->connected) {
      record->connected = true;
      first = true;
    }
  }
  IVideoListener* listener = Listener();
  if (first && listener != nullptr) listener->onRemoteFirstFrameDecoded(uid, width, height);
  KovraRTC::jtagDecoderOutputOneFrame(uid);
  DeliverFrameTo(&frame, uid, count, csrcs);
  return 0;
}

// ---- remote renderers ----

void VideoEngine::StopInvisibleRenderers() {
  // Works on a list copied from the table, as stopping a renderer must not happen under the
  // participant lock. Renderers are looked up first, because the stop methods report a status for
  // a renderer that does not exist.
  std::queue<unsigned> invisible;
  gParticipantsManager().GetInvisibleParticipantList(invisible);
  for (; !invisible.empty(); invisible.pop()) {
    const unsigned uid = invisible.front();
    if (uid == 0) {
      if (FindRenderer(*renderManager_, RenderStreamKey::Preview(captureId_)) == nullptr) continue;
      stopLocalRender();
    } else {
      if (FindRenderer(*renderManager_, RenderStreamKey::Remote(uid)) == nullptr) continue;
      stopRemoteRenderWithUid(uid);
    }
    Log(KovraRTC::kTraceInfo, "%s: user %d is invisible, stop rendering", __FUNCTION__,
        static_cast<int>(uid));
  }
}

int VideoEngine::startRemoteRender(unsigned int uid) {
  // Does nothing to a renderer that is already drawing into the current view. A missing one is
  // started, and one whose user got another view is stopped and started again. The return value is
  // 0 even if that start fails; the reason goes out through ReportStatus.
  StopInvisibleRenderers();
  Selector(streams_.get(), Listener())->AssignStreamsByLayout(layoutStreamChoice_);
  KovraRTC::ViERenderer* renderer = FindRenderer(*renderManager_, RenderStreamKey::Remote(uid));
  if (renderer == nullptr) {
    StartRemoteRenderer(uid);
  } else if (gParticipantsManager().isNewViewBound(uid)) {
    stopRemoteRenderWithUid(uid);
    StartRemoteRenderer(uid);
  }
  // From now on EnableRemoteVideo starts and stops renderers itself. Before this it only stores
  // the flag.
  remoteRenderRequested_ = true;
  return 0;
}

int VideoEngine::StartRemoteRenderer(unsigned int uid) {
  if (!initialised_) return -1;
  Log(KovraRTC::kTraceInfo, "%s: uid %u", __FUNCTION__, uid);
  // Everything needed from the record is copied in one hold, the last frame included, because the
  // renderer is added and started after the lock is released.
  void* view = nullptr;
  int mode = 0;
  int rotation = 0;
  bool enabled = true;
  KovraRTC::I420VideoFrame lastFrame;
  {
    auto record = gParticipantsManager().LockParameters(uid);
    if (!record) {
      Log(KovraRTC::kTraceError, "%s: cannot find participant %u", __FUNCTION__, uid);
      ReportStatus(kStatusRemoteRenderNoParticipant);
      return -1;
    }
    record->renderedView = record->view.view;
    view = record->view.view;
    enabled = record->enabled;
    mode = record->renderMode;
    rotation = record->rotation;
    if (!record->lastFrame.IsZeroSize()) lastFrame.CopyFrame(record->lastFrame);
  }
  // A disabled user is no failure. The record keeps its view, and EnableRemoteVideo starts the
  // renderer later.
  if (!enabled) {
    Log(KovraRTC::kTraceInfo, "%s: participant %u not enabled", __FUNCTION__, uid);
    ReportStatus(kStatusRemoteRenderDisabled);
    return 0;
  }
  if (view == nullptr) {
    Log(KovraRTC::kTraceError, "%s: cannot render user %u with empty view", __FUNCTION__, uid);
    ReportStatus(kStatusRemoteRenderNoView);
    return -1;
  }
  // Mirroring swaps the left and right edges of the target area: it runs from 1 to 0 instead of
  // from 0 to 1.
  const float left = remoteMirror_ ? 1.0f : 0.0f;
  const float right = remoteMirror_ ? 0.0f : 1.0f;
  const RenderStreamKey key = RenderStreamKey::Remote(uid);
  KovraRTC::ViERenderer* renderer =
      renderManager_->AddRenderStream(this, key, view, 0, left, 0.0f, right, 1.0f, mode);
  if (renderer == nullptr) {
    Log(KovraRTC::kTraceError, "%s: Add render stream failed", __FUNCTION__);
    ReportStatus(kStatusRemoteRenderAddFailed);
    return -1;
  }
  if (!lastFrame.IsZeroSize()) {
    Log(KovraRTC::kTraceInfo, "Restore last frame for uid (%u)", uid);
    // The picture saved by stopRemoteRenderWithUid is set before rendering starts, so the view has
    // something to show until the next decoded frame.
    renderer->SetRenderStartImage(lastFrame);
  }
  if (renderer->StartRender() != 0) {
    Log(KovraRTC::kTraceError, "%s: Start render failed", __FUNCTION__);
    ReportStatus(kStatusRemoteRenderStartFailed);
    renderManager_->RemoveRenderStream(key);
    return -1;
  }
  // Registered last, so that frames reach a renderer that is already running. If it is refused,
  // the renderer is stopped and its stream removed, which lets a later attempt begin anew.
  if (RegisterFrameCallback(KovraRTC::FrameCallbackTarget::User(uid), renderer) != 0) {
    Log(KovraRTC::kTraceError, "%s: RegisterFrameCallback failed", __FUNCTION__);
    ReportStatus(kStatusRemoteRenderCallbackRefused);
    renderer->StopRender();
    renderManager_->RemoveRenderStream(key);
    return -1;
  }
  renderer->SetRotateInfo(rotation < 0 ? captureRotation_ : rotation, renderRotation_);
  renderer->SetViewOrientation(lastBarOrientation_);
  remoteRendering_ = true;
  return 0;
}

int VideoEngine::stopRemoteRenderWithUid(unsigned int uid) {
  if (!initialised_) return -1;
  // remoteRendering_ covers all remote users together, so the lookup below still has to find out
  // whether this user has a renderer.
  if (!remoteRendering_) {
    ReportStatus(kStatusRemoteRenderNotRendering);
    Log(KovraRTC::kTraceWarning, "VideoEngine::StopRender() VideoEngine haven't StartRender");
    return 0;
  }
  Log(KovraRTC::kTraceInfo, "%s: uid: %u", __FUNCTION__, uid);
  const RenderStreamKey key = RenderStreamKey::Remote(uid);
  KovraRTC::ViERenderer* renderer = FindRenderer(*renderManager_, key);
  if (renderer == nullptr) {
    ReportStatus(kStatusRemoteRenderMissing);
    Log(KovraRTC::kTraceWarning, "%s No render exist with render_id: %u", __FUNCTION__, uid);
    return -1;
  }
  KovraRTC::I420VideoFrame last;
  // The last picture is kept in the participant record for the next StartRemoteRenderer. Its
  // render time is cleared, as the old one means nothing after a restart.
  if (renderer->GetLastRenderedFrame(last) == 0 && !last.IsZeroSize()) {
    last.set_render_time_ms(0);
    gParticipantsManager().SetLastFrame(uid, last);
    Log(KovraRTC::kTraceInfo, "Save last frame for uid (%u)", uid);
  }
  // Frame delivery to the renderer must end before its stream is removed, or a decoded frame could
  // still be sent to it.
  DeregisterFrameCallback(renderer);
  renderManager_->RemoveRenderStream(key);
  return 0;
}

void VideoEngine::StopRemoteVideo(unsigned int uid) {
  Log(KovraRTC::kTraceInfo, "%s: uid=%d", __FUNCTION__, static_cast<int>(uid));
  // The result is ignored, since a user may well have a pipeline but no renderer.
  stopRemoteRenderWithUid(uid);
  EndUserPipeline(uid);
  if (syncModule_) syncModule_->RemoveUser(uid);
  stats_->RemoveUser(uid);
  // Records outlive their pipelines: the last user is gone when no remote
  // user has video any more.
  std::queue<unsigned> online;
  gParticipantsManager().GetOnlineRemoteParticipantList(online);
  // Counted after EndUserPipeline, so the user just removed should no longer be on the list. When
  // nobody is left, reception stops and the remote rendering flag is cleared.
  if (online.empty()) {
    unpacker_->StopReceive();
    remoteRendering_ = false;
    ForceQuickKeyFrame();
  }
}

int VideoEngine::stopRemoteVideo(unsigned int uid) {
  if (!initialised_) return -1;
  if (uid == 0) {
    // The local user has no decoding pipeline to end.
    Log(KovraRTC::kTraceWarning, "%s: uid 0 is the local user", __FUNCTION__);
    return -1;
  }
  // The lock taken here is a temporary that ends with the condition. That matters, because
  // StopRemoteVideo locks the same record.
  if (!gParticipantsManager().LockParameters(uid)) {
    Log(KovraRTC::kTraceWarning, "%s: no participant %u", __FUNCTION__, uid);
    return -1;
  }
  StopRemoteVideo(uid);
  return 0;
}

// Ends the whole video pipeline of all remote users, decoders and statistics included, and not
// just their renderers.
int VideoEngine::stopRemoteRender() {
  Log(KovraRTC::kTraceInfo, "%s", __FUNCTION__);
  std::queue<unsigned> uids;
  gParticipantsManager().GetRemoteParticipantList(uids);
  for (; !uids.empty(); uids.pop()) StopRemoteVideo(uids.front());
  return 0;
}

bool VideoEngine::isRemoteRendering() { return remoteRendering_; }

void VideoEngine::EnableRemoteVideo(unsigned int uid, bool on) {
  // The flag has to be stored before StartRemoteRenderer, which reads it from the record and would
  // otherwise decline to start. An unknown user is only logged.
  if (gParticipantsManager().SetEnabled(uid, on ? 1 : 0) != 0) {
    Log(KovraRTC::kTraceWarning, "%s participant %u not found enabled? %d rendering? %d",
        __FUNCTION__, uid, on ? 1 : 0, remoteRendering_.load() ? 1 : 0);
  }
  if (!remoteRenderRequested_) return;
  if (on) {
    StartRemoteRenderer(uid);
  } else if (remoteRendering_) {
    stopRemoteRenderWithUid(uid);
  }
}

int VideoEngine::SwitchViewByUid(unsigned int a, unsigned int b) {
  if (a == b) {
    Log(KovraRTC::kTraceWarning,
        "VideoEngine::SwitchViewByUid() passing in two identical uids : %u", a);
    ReportStatus(kStatusSwitchViewSameUid);
    return -22;
  }
  // With the local user (0) involved, it comes first.
  const unsigned first = (b == 0) ? b : a;
  const unsigned second = (b == 0) ? a : b;
  {
    ParticipantManager& table = gParticipantsManager();
    auto one = table.LockParameters(first);
    if (!one) {
      Log(KovraRTC::kTraceError, "%s empty participant %u", __FUNCTION__, first);
      ReportStatus(kStatusSwitchViewNoRecord);
      return -22;
    }
    auto two = table.LockParameters(second);
    if (!two) {
      Log(KovraRTC::kTraceError, "%s empty participant %u", __FUNCTION__, second);
      ReportStatus(kStatusSwitchViewNoRecord);
      return -22;
    }
    // Both records stay locked during the swap, so no one sees the two users with the same view.
    // The locks end with this block, before renderers are stopped and started.
    std::swap(one->view, two->view);
  }
  // A renderer is tied to the view it was added with, so both are stopped before either starts
  // again. Otherwise two renderers would draw into one view for a while.
  if (first != 0) {
    stopRemoteRenderWithUid(first);
    stopRemoteRenderWithUid(second);
    StartRemoteRenderer(first);
  } else {
    stopLocalRender();
    stopRemoteRenderWithUid(second);
    startLocalRender();
  }
  StartRemoteRenderer(second);
  return 0;
}

int VideoEngine::setRenderMode(unsigned int uid, int mode) {
  // The mode is stored in the record first, so a renderer started later picks it up. The return
  // value then tells whether a running renderer took it.
  if (gParticipantsManager().SetRenderMode(uid, mode) != 0) return -1;
  const RenderStreamKey key =
      uid == 0 ? RenderStreamKey::Preview(captureId_) : RenderStreamKey::Remote(uid);
  return renderManager_->SetRenderOverflowMode(key, mode);
}

int VideoEngine::setViewOrientation(unsigned int uid, int orientation) {
  // Kept globally whatever the uid, and applied to the preview when StartLocalRenderer next runs.
  gBarOrientation = orientation;
  Log(KovraRTC::kTraceInfo, "%s: called from sdk, uid(%u) ori(%d)", __FUNCTION__, uid,
      orientation);
  const RenderStreamKey key =
      uid == 0 ? RenderStreamKey::Preview(captureId_) : RenderStreamKey::Remote(uid);
  return renderManager_->SetViewOrientation(key, orientation);
}

int VideoEngine::setCaptureRotation(int degrees) {
  Log(KovraRTC::kTraceInfo, "%s: %d", __FUNCTION__, degrees);
  // Read by StartRemoteRenderer for users whose own rotation is unknown. Renderers already running
  // do not change.
  captureRotation_ = degrees;
  return 0;
}

int VideoEngine::setRenderRotation(int degrees) {
  Log(KovraRTC::kTraceInfo, "%s: %d", __FUNCTION__, degrees);
  renderRotation_ = degrees;
  std::queue<unsigned> uids;
  gParticipantsManager().GetRemoteParticipantList(uids);
  // The list holds remote users only, so the local user is added by hand to have the preview
  // turned as well.
  uids.push(0);
  for (; !uids.empty(); uids.pop()) {
    const unsigned uid = uids.front();
    int rotation = 0;
    {
      auto record = gParticipantsManager().LockParameters(uid);
      if (!record) continue;
      rotation = record->rotation;
    }
    KovraRTC::ViERenderer* renderer = FindRenderer(*renderManager_, 
        uid == 0 ? RenderStreamKey::Preview(captureId_) : RenderStreamKey::Remote(uid));
    if (renderer != nullptr) renderer->SetRotateInfo(rotation, renderRotation_);
  }
  return 0;
}

void VideoEngine::onFirstVideoFrameDrawed(uint32_t uid, int width, int height) {
  IVideoListener* listener = Listener();
  // The preview announces itself with the capture id base, not with uid 0.
  if (uid == static_cast<uint32_t>(KovraRTC::kViECaptureIdBase)) {
    Log(KovraRTC::kTraceInfo, "Local stream (%u) first rendered with resolution %d * %d", uid,
        width, height);
    if (listener != nullptr) listener->onLocalFirstFrameDrawed(width, height);
  } else {
    Log(KovraRTC::kTraceInfo,
        "FIRST_FRAME_ARRIVED: Remote stream (%u) first rendered with resolution %d * %d", uid,
        width, height);
    if (listener != nullptr) listener->onRemoteFirstFrameDrawed(0, uid, width, height);
  }
}

// ---- local preview ----

int VideoEngine::startLocalRender() {
  // With texture input the engine draws no preview, and this is reported as success.
  if (profile::GetAudioEngineBooleanValue("useExternalTextureInput", false)) return 0;
  StopInvisibleRenderers();
  // A running preview is stopped and started again, so it picks up a changed view or render mode.
  // The check also avoids the error status that stopLocalRender gives when there is nothing to
  // stop.
  if (FindRenderer(*renderManager_, RenderStreamKey::Preview(captureId_)) != nullptr)
    stopLocalRender();
  return StartLocalRenderer();
}

// As with startCapture, 0 can mean that nothing was started: a disabled local renderer, a running
// preview, audience mode, or no view while an external render factory is set.
int VideoEngine::StartLocalRenderer() {
  if (!localRenderEnabled_) {
    Log(KovraRTC::kTraceInfo, "Enable local renderer first!");
    return 0;
  }
  if (!initialised_) return -1;
  if (localRendering_) {
    Log(KovraRTC::kTraceWarning, "%s: Local renderer is rendering", __FUNCTION__);
    ReportStatus(kStatusLocalRenderRunning);
    return 0;
  }
  Log(KovraRTC::kTraceInfo, "%s: init? %d capture id %d device %d capturing? %d rendering? %d",
      __FUNCTION__, initialised_ ? 1 : 0, captureId_, captureDevice_, capturing_ ? 1 : 0,
      localRendering_ ? 1 : 0);
  if (gAudienceMode) {
    Log(KovraRTC::kTraceInfo, "%s: Receive Only Mode, local renderer turned off.", __FUNCTION__);
    ReportStatus(kStatusLocalRenderAudienceMode);
    return 0;
  }
  if (captureId_ == -1) {
    Log(KovraRTC::kTraceError, "%s: Capture haven't started", __FUNCTION__);
    ReportStatus(kStatusLocalRenderNoCapture);
    return -1;
  }
  void* view = nullptr;
  int mode = 0;
  {
    auto record = gParticipantsManager().LockParameters(0);
    if (!record) {
      Log(KovraRTC::kTraceError, "%s: cannot find participant %u", __FUNCTION__, 0u);
      return -1;
    }
    record->renderedView = record->view.view;
    view = record->view.view;
    mode = record->renderMode;
  }
  if (view == nullptr) {
    if (getExternalVideoRenderFactory() != nullptr) return 0;
    Log(KovraRTC::kTraceError, "%s: cannot start Local Render with nil view %p %d", __FUNCTION__,
        view, captureId_);
    ReportStatus(kStatusLocalRenderNoView);
    return -1;
  }
  // Stays in scope to the end of the method, as the capturer is needed again after the renderer
  // has been added and started.
  KovraRTC::ViEInputManagerScoped scoped(*inputManager_);
  KovraRTC::ViECapturer* capturer = scoped.Capture(captureId_);
  if (capturer == nullptr) {
    Log(KovraRTC::kTraceError, "%s: Capture device %d doesn't exist", __FUNCTION__, captureId_);
    ReportStatus(kStatusLocalRenderNoDevice);
    return -1;
  }
  // Only camera 0 can be mirrored. Other cameras, the screen, windows and external sources are
  // shown as captured.
  const bool mirrored = captureDevice_ == 0 && localMirror_;
  const RenderStreamKey key = RenderStreamKey::Preview(captureId_);
  KovraRTC::ViERenderer* renderer = renderManager_->AddRenderStream(
      this, key, view, 0, mirrored ? 1.0f : 0.0f, 0.0f, mirrored ? 0.0f : 1.0f, 1.0f, mode);
  if (renderer == nullptr) {
    Log(KovraRTC::kTraceError, "%s: Add render stream failed", __FUNCTION__);
    ReportStatus(kStatusLocalRenderAddFailed);
    return -1;
  }
  if (renderer->StartRender() != 0) {
    Log(KovraRTC::kTraceError, "%s: Start render failed", __FUNCTION__);
    ReportStatus(kStatusLocalRenderStartFailed);
    renderManager_->RemoveRenderStream(key);
    return -1;
  }
  // The preview takes its frames straight from the capturer. A refusal undoes the start and the
  // added stream, so no idle renderer stays behind under this key.
  if (capturer->RegisterFrameCallback(KovraRTC::FrameCallbackTarget::Preview(), renderer) != 0) {
    Log(KovraRTC::kTraceError, "%s: Capture device RegisterFrameCallback failed", __FUNCTION__);
    ReportStatus(kStatusLocalRenderCallbackRefused);
    renderer->StopRender();
    renderManager_->RemoveRenderStream(key);
    return -1;
  }
  renderer->SetCameraOrientation(cameraOrientation_, captureDevice_);
  renderer->SetViewOrientation(gBarOrientation);
  localRendering_ = true;
  return 0;
}

int VideoEngine::stopLocalRender() {
  if (!initialised_) return -1;
  const RenderStreamKey key = RenderStreamKey::Preview(captureId_);
  KovraRTC::ViERenderer* renderer = FindRenderer(*renderManager_, key);
  if (renderer == nullptr) {
    ReportStatus(kStatusLocalRenderMissing);
    Log(KovraRTC::kTraceError, "%s: Cannot stop renderer %d (not exist)", __FUNCTION__,
        captureId_);
    return -1;
  }
  {
    KovraRTC::ViEInputManagerScoped scoped(*inputManager_);
    KovraRTC::ViECapturer* capturer = scoped.Capture(captureId_);
    // A missing capturer is reported, but the renderer is still stopped and removed.
    if (capturer == nullptr) {
      ReportStatus(kStatusLocalRenderDeviceMissing);
      Log(KovraRTC::kTraceWarning, "%s: Capture device %d doesn't exist", __FUNCTION__,
          captureId_);
    } else {
      // The capturer must let go of the renderer before it is stopped and its stream removed
      // below.
      capturer->DeregisterFrameCallback(renderer);
    }
  }
  localRendering_ = false;
  renderer->StopRender();
  renderManager_->RemoveRenderStream(key);
  return 0;
}

bool VideoEngine::isLocalRendering() { return localRendering_; }

// ---- synchronisation ----

int VideoEngine::GetVideoDelayInMs(uint32_t uid) {
  // The delay comes from where it is applied: with FEC from the FEC decoder while recording and
  // from the renderer otherwise, and without FEC from the user's coding module. A missing
  // renderer, user or module gives 0.
  if (KovraRTC::g_tv_fec) {
    if (KovraRTC::gVideoRecording) return unpacker_->GetFecDecoderDelayInMs(uid);
    KovraRTC::ViERenderManagerScoped scoped(*renderManager_);
    KovraRTC::ViERenderer* renderer = scoped.Renderer(RenderStreamKey::Remote(uid));
    return renderer != nullptr ? renderer->GetExpectedRenderDelay() : 0;
  }
  auto record = gParticipantsManager().LockParameters(uid);
  return (record && record->codingModule != nullptr) ? record->codingModule->Delay() : 0;
}

int VideoEngine::SetVideoMinimumDelay(uint32_t uid, int delayMs) {
  KovraRTC::ViERenderManagerScoped scoped(*renderManager_);
  KovraRTC::ViERenderer* renderer = scoped.Renderer(RenderStreamKey::Remote(uid));
  if (KovraRTC::g_tv_fec) {
    if (KovraRTC::gVideoRecording) unpacker_->SetFecDecoderDelayInMs(uid, delayMs);
    // Without a renderer this gives -1, even if the FEC decoder has just taken the delay.
    return renderer != nullptr ? renderer->SetExpectedRenderDelay(delayMs) : -1;
  }
  // In this mode the coding module does the waiting, so the renderer's share is set to 0 and the
  // delay is not applied twice.
  if (renderer != nullptr) renderer->SetExpectedRenderDelay(0);
  Log(KovraRTC::kTraceInfo, "Prepare to set video delay: %d for user %d", delayMs,
      static_cast<int>(uid));
  auto record = gParticipantsManager().LockParameters(uid);
  if (!record) return -1;
  if (record->codingModule != nullptr) {
    Log(KovraRTC::kTraceInfo, "Set video delay: %d for user %d", delayMs, static_cast<int>(uid));
    record->codingModule->SetMinimumPlayoutDelay(static_cast<uint32_t>(delayMs));
    // The maximum lies 150 ms above the minimum: a delay of 200 allows playout between 200 and 350
    // ms.
    record->codingModule->SetMaximumPlayoutDelay(static_cast<uint32_t>(delayMs + 150));
  }
  return 0;
}

int VideoEngine::setVideoMinimumPlayout(unsigned int uid, int delayMs) {
  return SetVideoMinimumDelay(uid, delayMs);
}

void VideoEngine::GetRemoteUserListForSync(std::queue<uint32_t>& uids) {
  std::queue<unsigned> remote;
  gParticipantsManager().GetRemoteParticipantList(remote);
  // Users are appended, so entries already in the caller's queue stay in front.
  for (; !remote.empty(); remote.pop()) uids.push(remote.front());
}

}  // namespace media
}  // namespace kovra
