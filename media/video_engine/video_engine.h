// The media layer's video engine: one object per media chat engine. It owns
// the video stack of one call (the sender's coding and processing modules,
// the packer and the shared unpacker, the input and render managers, the
// synchronisation module, the RTP/RTCP module with its rate control, and
// "VideoProcessThread"), turns captured frames into packets for the
// listener and received packets into rendered frames, and keeps its
// per-user bookkeeping in the process-wide participant table.
//
// The engine's operations live in one file per concern: life cycle,
// profile, roles and the user-parameter report (video_engine.cc), capture,
// send path and codec control, receive and render path, stream selection,
// statistics and liveness.
//
// Locks: statsLock guards remoteStats, statsList and localStat; per-user
// fields are read and written under the participant table's lock, which is
// released before the listener is called.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

#include "media/base/system/trace/repeated_trace.h"
#include "media/chat_engine_api/i_chat_engine.h"
#include "media/video_coding/video_coding_defines.h"
#include "media/video_engine/i_group_streaming_video.h"
#include "media/video_engine/i_video_engine.h"
#include "media/video_engine/i_video_listener.h"
#include "media/video_engine/render/video_render_defines.h"
#include "media/video_engine/receive/vie_delay_sync_callback.h"
#include "media/video_engine/send/vie_device_state_observer.h"
#include "media/video_engine/send/vie_frame_callback.h"
#include "media/video_engine/send/vie_frame_provider_base.h"
#include "media/video_engine/send/vie_packer_receiver.h"
#include "media/video_engine/receive/vie_unpacker_receiver.h"
#include "media/video_engine/send/vie_packet_rules.h"
#include "media/video_engine/send/vie_packet_sender.h"
#include "media/video_engine/receive/vie_stream_selector.h"
#include "media/video_engine/vie_video_statistics.h"

namespace KovraRTC {
class BcManager;
class BitrateController;
class Clock;
class Config;
class EventFactory;
class IBcSender;
class I420VideoFrame;
class ProcessThread;
class RtcpBandwidthObserver;
class RtpRtcp;
class ViEInputManager;
class ViEPacker;
class ViERenderManager;
class ViESyncModule;
class ViEUnpacker;
class VideoCodingModule;
class VideoProcessingModule;
class VieRemb;
class VoEVideoSync;
}  // namespace KovraRTC

namespace kovra {
namespace media {

class IVideoFrameObserver;
class WrappingBitrateEstimator;
// The process's participant table (participant_manager.h).
ParticipantManager& gParticipantsManager();

// Process-wide settings of the video engine (g_tv_fec, gApplicationMode,
// gVideoStreamType and the network types are declared with the coding
// layer and the engine globals). All are atomics: they are written by the
// engine's operations and read by the coding, transport and voice threads.
extern std::atomic<bool> gSoloMode;
extern std::atomic<bool> gAudienceMode;
// The last target bitrate (kbps) seen in the encoder statistics; -1 none.
extern std::atomic<int> gVideoBandwidthEst;
// The device orientation last given to setViewOrientation (1 to 4); -1 none.
extern std::atomic<int> gBarOrientation;

// An optional factory of per-user video-file callbacks for coding modules.
class ICodingModuleFileObserver {
 public:
  // The callback for the user's coding module (uid 0 the sender's), or null.
  virtual KovraRTC::VCMVideoFileCallback* GetVideoFileCallback(unsigned int uid) = 0;

 protected:
  virtual ~ICodingModuleFileObserver() {}
};
extern std::atomic<ICodingModuleFileObserver*> codingModuleFileObserver;

// The application's raw-frame observer (see external_video_source.h).
extern std::atomic<IVideoFrameObserver*> ExternalVideoFrameObserver;

// The listener every engine has until setListener: accepts every call and
// answers 0.
class DummyVideoListener : public IVideoListener {
 public:
  int sendVideoPacket(const PacketInfo&) override { return 0; }
  int sendVideoRtcpPacket(unsigned int, const void*, uint16_t, bool) override { return 0; }
  void onRemoteFirstFrameDrawed(int, unsigned int, int, int) override {}
  void onLocalFirstFrameDrawed(int, int) override {}
  void onRemoteFirstFrameDecoded(unsigned int, int, int) override {}
  void onRemoteVideoInterrupted(unsigned int, unsigned int) override {}
  void onVideoStat(const LocalVideoStat&, RemoteVideoStat*, int) override {}
  void switchVideoStream(unsigned int, VideoStreamType) override {}
  void onBandWidthLevelChanged(int) override {}
  void onVideoViewSizeChanged(int, int, int) override {}
  int onEncodeVideoSEI(char**, int*) override { return 0; }
  void onVideoSizeChanged(unsigned int, int, int, int) override {}
  virtual ~DummyVideoListener() {}
  virtual int sendVideoPacketLow(const void*, unsigned short, unsigned int, unsigned int) {
    return 0;
  }

  static DummyVideoListener* Instance();
};

// The coding module's quality-mode wishes go to the processing module.
class QMVideoSettingsCallback : public KovraRTC::VCMQMSettingsCallback {
 public:
  explicit QMVideoSettingsCallback(KovraRTC::VideoProcessingModule* processing)
      : processing_(processing) {}
  ~QMVideoSettingsCallback() override {}
  int32_t SetVideoQMSettings(uint32_t frameRate, uint32_t width, uint32_t height) override;

 private:
  KovraRTC::VideoProcessingModule* processing_;  // not owned
};

class VideoEngine : public IVideoEngine,
                    public KovraRTC::ViEFrameCallback,
                    public KovraRTC::VCMPacketizationCallback,
                    public KovraRTC::VCMSendStatisticsCallback,
                    public KovraRTC::VCMFrameTypeCallback,
                    public KovraRTC::VCMReceiveCallback,
                    public KovraRTC::VCMReceiveStatisticsCallback,
                    public KovraRTC::VCMDecoderTimingCallback,
                    public KovraRTC::VCMPacketRequestCallback,
                    public KovraRTC::ViEPackerReceiver,
                    public KovraRTC::ViEUnpackerReceiver,
                    public KovraRTC::ViEFrameProviderBase,
                    public KovraRTC::VideoRenderListener,
                    public KovraRTC::VideoQualityListener,
                    public KovraRTC::ViEUnpackerBcManager,
                    public KovraRTC::ViEDeviceStateObserver,
                    public KovraRTC::ViEDelaySyncCallback,
                    public IGroupStreamingVideo {
 public:
  // At most this many users (uid 0 included) in the user-parameter report.
  static constexpr int kMaxReportedUsers = 60;

  // observer and sync are not owned and may be null. clock: null for the
  // real-time clock; tests pass a simulated one (not owned).
  VideoEngine(IChatEngineObserver* observer, KovraRTC::VoEVideoSync* sync,
              KovraRTC::Clock* clock = nullptr);
  ~VideoEngine() override;
  VideoEngine(const VideoEngine&) = delete;
  VideoEngine& operator=(const VideoEngine&) = delete;

  // ---- IVideoEngine ----
  int init() override;
  int terminate() override;
  int receiveNetPacket(unsigned int uid, const IVideoListener::PacketInfo& packet) override;
  int receiveRtcpPacket(unsigned int uid, const void* data, unsigned int length,
                        bool flag) override;
  int setListener(IVideoListener* listener) override;
  int deregisterTransport() override;
  void checkUserOffline() override;
  int startCapture(const CaptureCapability* capability) override;
  int stopCapture() override;
  bool isCapturing() override;
  int setRotateCapturedFrames(int rotation, int mode) override;
  int startRemoteRender(unsigned int uid) override;
  int stopRemoteRender() override;
  bool isRemoteRendering() override;
  int startLocalRender() override;
  int stopLocalRender() override;
  int numOfCodecs() override;
  int getCodecInfo(int index, char* buffer, int size) override;
  int numOfCodecSizes() override;
  int getCodecSizeInfo(int index, char* buffer, int size) override;
  int setCodec(VideoCodecType codec) override;
  int setCodecResolution(uint16_t width, uint16_t height) override;
  int setMaxVideoBitrate(unsigned int bitrate) override;
  unsigned int getSendTargetBitRate() override;
  int RequestEncodeKeyFrame() override;
  int setCodecRates(unsigned int bitrate, unsigned int frameRate) override;
  int RequestSendKeyFrame(unsigned int uid) override;
  int numberOfCaptureDevices() override;
  int getCaptureDevice(unsigned int index, char* name, unsigned int nameLength, char* uniqueId,
                       unsigned int idLength) override;
  int setCaptureDevice(int device) override;
  int setCaptureDevice(const char* uniqueId) override;
  int requestEncodeStreamByUser(unsigned int uid, VideoStreamType stream) override;
  int setVideoMinimumPlayout(unsigned int uid, int delayMs) override;
  int setActualSendBitrate(int bitrate, int rexferBitrate) override;
  int notifyNetworkType(unsigned int uid, int networkType) override;

  // ---- the engine's own operations (slot order) ----
  virtual int stopRemoteRenderWithUid(unsigned int uid);
  virtual bool isLocalRendering();
  virtual int setRenderMode(unsigned int uid, int mode);
  virtual int setViewOrientation(unsigned int uid, int orientation);
  // index 0 VP8, 1 H.264.
  virtual int setCodec(int index, unsigned short width, unsigned short height);
  virtual int setSendFecLevel(unsigned int level);

  // ---- device-state observer ----
  void OnDeviceStateChanged(const char* deviceId, int state) override;

  // ---- ViEFrameCallback (capturer's "ViECaptureThread") ----
  void DeliverFrame(int id, KovraRTC::I420VideoFrame* frame, int numCsrcs,
                    const uint32_t* csrcs) override;
  // A texture frame (a native handle, no planes) of the capturer; reached
  // through DeliverFrame. Encoded at the codec size by an H.264 encoder only.
  virtual void DeliverTexture(int id, KovraRTC::I420VideoFrame* frame, int numCsrcs,
                              const uint32_t* csrcs);
  bool ProcessVideoFrame(KovraRTC::I420VideoFrame* frame) override;
  void DelayChanged(int id, int frameDelay) override;
  int GetPreferedFrameSettings(int* width, int* height, int* frameRate) override;
  void ProviderDestroyed(int id) override;

  virtual int EnableCropping(bool enable);

  // ---- encoder callbacks (encoder thread) ----
  int32_t SendData(KovraRTC::FrameType frameType, uint8_t payloadType, uint32_t timestamp,
                   int64_t captureTimeMs, const uint8_t* payload, uint32_t size,
                   const KovraRTC::RTPFragmentationHeader& fragmentation,
                   const KovraRTC::RTPVideoHeader* videoHeader, uint32_t frameNumber,
                   int stream) override;
  int32_t onEncodeVideoSEI(uint8_t** data, int* length) override;
  int32_t SendStatistics(uint32_t bitrate, uint32_t frameRate, double* values) override;

  // ---- decoder callbacks (decoding threads) ----
  int32_t RequestKeyFrame(uint32_t uid) override;
  // The key-frame request of a standard RTP receiver (also what the users'
  // decoders call on loss).
  static int SendStandardRtpIntraRequest(uint32_t uid);
  // What the users' decoders call on loss: in the private packet mode the
  // request goes through the user's FEC decoder (RequestSendKeyFrame of the
  // engine registered here), in standard RTP as above. -1 without an engine.
  static int SendDecoderIntraRequest(uint32_t uid);
  static void SetIntraRequestEngine(VideoEngine* engine);
  int32_t SliceLossIndicationRequest(uint64_t pictureId) override;
  int32_t FrameToRender(uint32_t uid, KovraRTC::I420VideoFrame& frame) override;
  int32_t ReceivedDecodedReferenceFrame(uint64_t pictureId) override;
  void IncomingCodecChanged(const KovraRTC::VideoCodec& codec) override;
  int32_t OnReceiveStatisticsUpdate(uint32_t bitrate, uint32_t frameRate) override;
  void OnDecoderTiming(int decodeMs, int maxDecodeMs, int currentDelayMs, int targetDelayMs,
                       int jitterBufferMs, int minPlayoutDelayMs, int renderDelayMs) override;
  int32_t ResendPackets(const uint16_t* sequenceNumbers, uint16_t count) override;

  // ---- packer (encoder thread, pacer) ----
  int SendVideoPacket(const void* data, int length, int frameType, uint32_t frameNumber,
                      int packetCount, int packetIndex, int stream) override;
  int SendVideoRTCPPacket(uint32_t channel, const void* data, int length) override;

  // ---- unpacker ----
  // A payload without a uid of its own: the header's SSRC is the uid.
  virtual int OnReceivePayload(const uint8_t* data, uint32_t length,
                               const KovraRTC::KovraRtcVideoRTPHeader* header);
  void RegisterDecoderBcManager(uint32_t uid, KovraRTC::BcManager* manager) override;
  int OnInitializeDecoder(int id, int8_t payloadType, const char* name, int frequency,
                          uint8_t channels, uint32_t rate) override;
  int OnReceivePayload(uint32_t uid, const uint8_t* data, uint32_t length,
                       const KovraRTC::KovraRtcVideoRTPHeader* header, int streamFlag) override;
  int RegisterBcManager2Encoder(uint32_t uid, KovraRTC::BcManager* manager) override;

  // ---- frame provider ----
  int FrameCallbackChanged() override;

  // ---- render listener (render threads) ----
  void onFirstVideoFrameDrawed(uint32_t uid, int width, int height) override;
  void onRemoteVideoRenderStat(uint32_t uid, int width, int height, int delay) override;
  virtual void onLocalVideoSendStat();
  bool onViewSizeChanged(uint32_t uid, int width, int height) override;
  void onNewPicRendered(uint32_t uid, int width, int height) override;
  void onRemoteVideoRenderRecvStat(uint32_t uid) override;

  // ---- quality listener (coding layer) ----
  void onLocalVideoQualityStat(int quality) override;
  int onRequestVideoFrameResize(int width, int height) override;
  void onReportVideoFile() override;
  void onParserStat(uint32_t uid, bool ok) override;
  void onDecoderStat(uint32_t uid, bool ok, uint32_t value, int decodeMs, bool flag) override;
  void onDecoderIn(uint32_t uid) override;

  virtual int SetVideoQosInterval(int seconds);
  virtual int StartVideoFile(const char* path);
  virtual int StopVideoFile();
  virtual int setCodecSEI(const void* data, unsigned int length);

  // ---- synchronisation ("VideoProcessThread") ----
  int GetVideoDelayInMs(uint32_t uid) override;
  int SetVideoMinimumDelay(uint32_t uid, int delayMs) override;
  void GetRemoteUserListForSync(std::queue<uint32_t>& uids) override;

  // ---- further operations of the media chat engine's parameter handlers
  // and of group streaming ----
  int EnableLocalVideoCapture(bool enable);
  int enableLocalVideoRender(bool enable);
  int enableLocalVideoSend(bool enable);
  int EnableLocalViewMirror(bool enable);
  int EnableAutoVideoResize(bool enable);
  int EnableManyParties(bool enable) override;
  void SetUserStream(unsigned int uid, int type) override;
  int EnableLowBitRateStream(bool enable);
  // 0, or 22 when out of range.
  int setCodecResolutionLow(int width, int height);
  int setCodecFramerateLow(int frameRate);
  int setMaxVideoBitrateLow(int kbps);
  int setViewLayoutType(int layoutType);
  int setClientRole(int role, bool apply);
  int SwitchServerMode(bool mosaic);
  int startDesktopCapture(bool window);
  int stopDesktopCapture();
  int setWindowSharingID(int id);
  // The window to share (0: the screen); moves a running desktop capture.
  int setScreenCaptureWindow(int id);
  const char* getCaptureDeviceId();
  int adjustCodecFrameRates(int frameRate);
  int setFecMode(int mode, int level);
  int enableAvSync(bool enable);
  int setDefaultLiveVideoDelay(int delayMs);
  int setCaptureRotation(int degrees);
  int setRenderRotation(int degrees);
  int setCameraParameter(const char* key, const char* value);
  int getCameraParameter(const char* key, const char* value);
  int h264WebInteropEnable(bool enable);
  int SwitchViewByUid(unsigned int a, unsigned int b);
  void EnableRemoteVideo(unsigned int uid, bool on);
  // Stops one remote user's render and decoding (the pipeline is built
  // again by the user's next packet). -1 before init, for the local user
  // (0) or for a user without a record.
  int stopRemoteVideo(unsigned int uid);

  // The user-parameter report: a string of its own for every call, so that
  // any number of threads may ask at once.
  std::string getUserParams() override;
  std::string getUserParams(unsigned int uid);

  // ---- read-outs ----
  bool initialised() const { return initialised_; }
  int role() const { return role_; }
  int codecIndex() const { return codecIndex_; }
  KovraRTC::Clock* clock() const { return clock_; }
  KovraRTC::ViEUnpacker* unpacker() const { return unpacker_.get(); }
  KovraRTC::ViESyncModule* syncModule() const { return syncModule_.get(); }
  KovraRTC::ViEPacker* packer() const { return packer_.get(); }
  KovraRTC::VideoCodingModule* codingModule() const { return codingModule_; }
  int codecWidth() const { return codecWidth_; }
  int codecHeight() const { return codecHeight_; }
  bool prerotation() const { return prerotation_; }
  bool localMirror() const { return localMirror_; }
  bool remoteMirror() const { return remoteMirror_; }
  bool dualStream() const { return dualStream_; }
  int maxCaptureFrameRate() const { return maxCaptureFrameRate_; }
  int liveVideoDelay() const { return liveVideoDelay_; }
  bool localCaptureEnabled() const { return localCaptureEnabled_; }
  bool localRenderEnabled() const { return localRenderEnabled_; }
  bool sendEnabled() const { return sendEnabled_; }
  bool autoResize() const { return autoResize_; }
  bool h264WebInterop() const { return h264WebInterop_; }
  bool avSync() const { return avSync_; }
  int captureDevice() const { return captureDevice_; }
  int windowSharingId() const { return windowSharingId_; }
  int captureRotation() const { return captureRotation_; }
  int renderRotation() const { return renderRotation_; }
  int fecMode() const { return fecMode_; }
  int bitrate() const { return bitrate_; }
  int codecFrameRate() const { return codecFrameRate_; }
  bool qosTraceEnabled() const { return qosTraceEnabled_; }
  int qosTraceEvery() const { return qosTraceEvery_; }
  int lowWidth() const { return lowWidth_; }
  int lowHeight() const { return lowHeight_; }
  int lowFrameRate() const { return lowFrameRate_; }
  int lowBitrate() const { return lowBitrate_; }
  // The built-up state of the engine's modules: how often init built them.
  int modulesBuilt() const { return modulesBuilt_; }
  // The rotation of the local source in quarter turns.
  int SourceRotation();
  // The send codec settings' size, for the external source pipeline; false
  // before init.
  bool SendCodecSize(int* width, int* height);

 private:
  // Life cycle steps (video_engine.cc).
  int InitModules();
  void ReadRoles();
  void SwitchToAudience();
  void SwitchToBroadcaster();
  void ReportStatus(int status);

  // ---- owned and borrowed objects ----
  IChatEngineObserver* observer_;               // not owned
  KovraRTC::VoEVideoSync* syncInterface_;       // not owned
  std::atomic<IVideoListener*> listener_;       // not owned
  KovraRTC::Clock* clock_;                      // not owned
  std::unique_ptr<KovraRTC::ViESyncModule> syncModule_;
  std::unique_ptr<KovraRTC::Config> config_;
  KovraRTC::VideoCodingModule* codingModule_ = nullptr;  // owned (Destroy)
  KovraRTC::VCMVideoFileCallback* fileCallback_ = nullptr;  // not owned
  std::unique_ptr<QMVideoSettingsCallback> qmCallback_;
  KovraRTC::VideoProcessingModule* processingModule_ = nullptr;  // owned (Destroy)
  std::unique_ptr<KovraRTC::ViEPacker> packer_;
  std::unique_ptr<KovraRTC::ViEUnpacker> unpacker_;
  std::unique_ptr<KovraRTC::ViEInputManager> inputManager_;
  std::unique_ptr<KovraRTC::ViERenderManager> renderManager_;
  std::unique_ptr<KovraRTC::BitrateController> bitrateController_;
  std::unique_ptr<KovraRTC::RtcpBandwidthObserver> bandwidthObserver_;
  std::unique_ptr<WrappingBitrateEstimator> bitrateEstimator_;
  std::unique_ptr<KovraRTC::RtpRtcp> rtpRtcp_;
  std::unique_ptr<KovraRTC::VieRemb> remb_;
  KovraRTC::ProcessThread* processThread_ = nullptr;  // owned (DestroyProcessThread)
  std::unique_ptr<KovraRTC::EventFactory> eventFactory_;  // the coding module's, on a given clock
  // The back channel's way out that terminate took away, given back by the
  // next init (the RTP/RTCP module that installed it is kept).
  KovraRTC::IBcSender* savedBcSender_ = nullptr;
  // A peer's payloads for a uid with no record come with every packet:
  // written once, then counted.
  KovraRTC::RepeatedTrace unknownUidPayload_{KovraRTC::kTraceError, KovraRTC::kTraceVideo, -1,
                                             "failed to get participant for uid OnReceivePayload"};
  std::mutex statsLock;

  // ---- state (initial values as the engine starts) ----
  std::atomic<int> role_{0};
  int cores_ = 1;
  std::atomic<bool> sendEnabled_{true};
  std::atomic<bool> initialised_{false};
  bool remoteRenderRequested_ = false;
  std::atomic<bool> capturing_{false};
  std::atomic<bool> remoteRendering_{false};
  std::atomic<bool> localRendering_{false};
  int captureId_ = -1;
  // A camera index, 1024/1025 an external source (1025 pushed frames), 2048
  // the screen, 2049 a window.
  int captureDevice_ = 0;
  int savedCaptureDevice_ = 0;
  int savedCodecWidth_ = 0;
  int savedCodecHeight_ = 0;
  int savedBitrate_ = 0;
  bool savedCapturing_ = false;
  char deviceUniqueId_[1025] = {};
  int windowSharingId_ = 0;
  bool cropping_ = true;
  std::atomic<int> codecIndex_{-1};
  uint8_t codecModeByte_ = 0;
  int modulesBuilt_ = 0;

  // ---- statistics (statsLock) ----
  std::map<uint32_t, IVideoListener::RemoteVideoStat> remoteStats;
  std::vector<IVideoListener::RemoteVideoStat> statsList;
  IVideoListener::LocalVideoStat localStat;
  int64_t lastCheckMs_ = 0;
  bool qosTraceEnabled_ = false;
  int qosTraceEvery_ = 1;
  int qosTraceCounter_ = 0;

  // ---- stream selection ----
  int bandwidthLevel_ = 1;
  int64_t poorSinceMs_ = -1;

  // ---- sizes, rates and rotation ----
  int encodeWidth_ = 640;
  int encodeHeight_ = 360;
  std::atomic<int> codecWidth_{640};
  std::atomic<int> codecHeight_{360};
  // Written by every remote user's decoding thread.
  std::atomic<int> decodedWidth_{0};
  std::atomic<int> decodedHeight_{0};
  int maxCaptureFrameRate_ = 15;
  std::atomic<int> codecFrameRate_{15};
  int maxSupportedBitrate_ = 0;
  std::atomic<int> bitrate_{0};  // bps
  int captureRotation_ = 0;
  int renderRotation_ = 0;
  int lastBarOrientation_ = -1;
  int cameraOrientation_ = 90;
  int sourceRotationCache_ = -1;
  bool singleStream_ = true;
  uint16_t lowWidth_ = 0;
  uint16_t lowHeight_ = 0;
  uint16_t lowFrameRate_ = 0;
  uint16_t lowBitrate_ = 0;  // kbps
  int fecMode_ = 0;
  bool avSync_ = true;
  bool layoutStreamChoice_ = true;
  bool largeGroup_ = false;
  int liveVideoDelay_ = 200;
  int64_t lastDecoderInitMs_ = 0;
  bool bitrateInControl_ = false;
  bool localMirror_ = true;
  bool remoteMirror_ = false;
  bool autoResize_ = true;
  bool dualStream_ = false;
  bool prerotation_ = false;
  bool keepPrerotation_ = true;
  bool localRenderEnabled_ = true;
  bool localCaptureEnabled_ = true;
  bool h264WebInterop_ = false;

  // ---- send path, receive path, stream selection and statistics
  // (video_engine_send.cc, video_engine_receive.cc, video_engine_streams.cc,
  // video_engine_statistics.cc) ----
 public:
  VideoStatistics& statistics() { return *stats_; }
  VideoStreamSelector& streamSelector() { return *streams_; }
  VideoPacketSender& packetSender() { return *sender_; }
  bool videoFileReported() const { return videoFileReported_; }

 private:
  // The user's coding module; created with its record and decoding
  // pipeline on demand. Null when none (or it could not be built).
  KovraRTC::VideoCodingModule* GetUserCodingModule(unsigned int uid, bool create, int streamType,
                                                   int codec);
  int BuildDecodingModule(unsigned int uid, int codecType, KovraRTC::VideoCodingModule** out);
  // A -4 from the unpacker: the user's H.264 decoder starts over; -1.
  int ResetUserDecoder(unsigned int uid);
  // Ends the user's pipeline (teardown by stop, liveness or mode switch).
  void StopRemoteVideo(unsigned int uid);
  // The decode thread, the unpacker's user and the coding module, with
  // packets held off meanwhile.
  void EndUserPipeline(unsigned int uid);
  void ReleaseUserPipeline(unsigned int uid);
  int StartRemoteRenderer(unsigned int uid);
  int StartLocalRenderer();
  void StopInvisibleRenderers();
  void ReportVideoSize(unsigned int uid, int width, int height, int rotation);
  void ForceQuickKeyFrame();
  int SwitchPacketMode(bool privateMode, int codecIndex);
  IVideoListener* Listener() const;

  std::unique_ptr<VideoStatistics> stats_{new VideoStatistics(clock_)};
  std::unique_ptr<VideoStreamSelector> streams_{
      new VideoStreamSelector(&gParticipantsManager(), clock_)};
  std::unique_ptr<VideoPacketSender> sender_{
      new VideoPacketSender(stats_.get(), [this](int rotation) { SetSendCvo(rotation); })};
  // Held by receiveNetPacket, and by a user's teardown so that no packet
  // builds on a pipeline half gone; never taken on a decode thread.
  // receiveNetPacket's copy for the RED rewrite is under it.
  std::mutex receiveLock_;
  VideoPacketScratch receiveScratch_;
  PacketModeWarnings receiveModeWarnings_;  // under receiveLock_
  std::atomic<int> sourceRotation_{0};
  std::atomic<bool> customRotation_{false};
  // The capture started on texture input ("useExternalTextureInput"); kept
  // so that the per-packet rotation does not read the profile.
  std::atomic<bool> textureInput_{false};
  std::atomic<bool> videoFileReported_{false};
  // Source rotation is asked from the capture and the packer threads.
  std::mutex rotationLock_;
  // Standard RTP: each remote user's own unpacker and decoding thread.
  struct StandardRtpUser;
  int BuildStandardRtpUser(unsigned int uid, int codecType, KovraRTC::VideoCodingModule* module);
  std::shared_ptr<StandardRtpUser> FindStandardRtpUser(unsigned int uid);
  void ReleaseStandardRtpUser(unsigned int uid);
  std::mutex standardUsersLock_;
  std::map<unsigned int, std::shared_ptr<StandardRtpUser>> standardUsers_;
  void SetSendCvo(int rotation);
};

// Creates the engine (not initialised). Neither argument is owned. Puts the
// VP8 and H.264 codec factories in place where none are.
VideoEngine* createVideoEngine(IChatEngineObserver* observer, KovraRTC::VoEVideoSync* sync);

}  // namespace media
}  // namespace kovra
