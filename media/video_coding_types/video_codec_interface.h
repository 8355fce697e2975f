// Codec settings, encoded-frame records and the encoder/decoder interfaces
// that the coding module, the codec wrappers and the video engine share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/video_processing/i420_video_frame.h"

namespace KovraRTC {

class Config;
class BcManager;

enum VideoCodecType : int32_t {
  kVideoCodecVP8 = 0,
  kVideoCodecH264 = 1,
  kVideoCodecI420 = 2,
  kVideoCodecRED = 3,
  kVideoCodecULPFEC = 4,
  kVideoCodecGeneric = 5,
  kVideoCodecUnknown = 6
};

enum VideoFrameType : int32_t {
  kKeyFrame = 0,
  kDeltaFrame = 1,
  kGoldenFrame = 2,
  kAltRefFrame = 3,
  kSkipFrame = 4,
  kRefreshFrame = 5
};

enum FrameType : int32_t {
  kFrameEmpty = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
  kVideoFrameGolden = 5,
  kVideoFrameAltRef = 6,
  kVideoFrameRefresh = 7
};

// Encoder-level to module-level frame kind and back; unknown values become
// delta frames.
FrameType ConvertFrameType(VideoFrameType type);
VideoFrameType ConvertFrameType(FrameType type);
std::vector<VideoFrameType> ConvertFrameTypes(const std::vector<FrameType>& types);

enum { kPayloadNameSize = 32, kMaxSimulcastStreams = 4 };

enum VideoCodecComplexity : int32_t { kComplexityNormal = 0 };
enum VP8ResilienceMode : int32_t { kResilienceOff = 0, kResilientStream = 1 };
enum H264Profile : int32_t { kProfileBase = 0 };
enum VideoCodecMode : int32_t { kRealtimeVideo = 0, kScreensharing = 1 };

struct VideoCodecVP8 {
  bool pictureLossIndication;
  bool feedbackMode;
  VideoCodecComplexity complexity;
  VP8ResilienceMode resilience;
  uint8_t numberOfTemporalLayers;
  bool denoising;
  bool errorConcealment;
  bool automaticResize;
  bool frameDropping;
  int keyFrameInterval;
};

struct VideoCodecH264 {
  H264Profile profile;
  bool frameDropping;
  int keyFrameInterval;
  const uint8_t* spsData;
  uint64_t spsLength;
  const uint8_t* ppsData;
  uint64_t ppsLength;
};

union VideoCodecUnion {
  VideoCodecVP8 VP8;
  VideoCodecH264 H264;
};

struct SimulcastStream {
  uint16_t width;
  uint16_t height;
  uint8_t numberOfTemporalLayers;
  uint32_t maxBitrate;
  uint32_t targetBitrate;
  uint32_t minBitrate;
  uint32_t qpMax;
};

// Copied by value everywhere; zero-fill before use (memset is fine: every
// member is trivially copyable).
struct VideoCodec {
  VideoCodecType codecType;
  char payloadName[kPayloadNameSize];
  uint8_t payloadType;
  uint16_t width;
  uint16_t height;
  uint32_t startBitrate;  // kbps
  uint32_t maxBitrate;    // kbps; 0: derived from the frame size
  uint32_t minBitrate;    // kbps
  uint8_t maxFramerate;   // frames per second
  VideoCodecUnion codecSpecific;
  uint32_t qpMax;
  uint8_t numberOfSimulcastStreams;
  SimulcastStream simulcastStreams[kMaxSimulcastStreams];
  VideoCodecMode codecMode;
  bool hardwareAccelerated;
  bool codecFlag2;
  uint16_t lowStreamWidth;
  uint16_t lowStreamHeight;
  uint16_t lowStreamFramerate;
  uint32_t lowStreamMaxBitrate;
  Config* extraOptions;
};

struct EncodedImage {
  EncodedImage() = default;
  EncodedImage(uint8_t* buf, uint32_t len, uint32_t sz) : buffer(buf), length(len), size(sz) {}

  uint32_t encodedWidth = 0;
  uint32_t encodedHeight = 0;
  uint32_t timeStamp = 0;
  uint64_t opaque64 = 0;
  int64_t captureTimeMs = 0;
  VideoFrameType frameType = kDeltaFrame;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  uint32_t size = 0;
  bool completeFrame = false;
  int rotation = 0;
  double psnr[3] = {0, 0, 0};
};

struct CodecSpecificInfoVP8 {
  bool hasReceivedSLI;
  uint8_t pictureIdSLI;
  bool hasReceivedRPSI;
  uint64_t pictureIdRPSI;
  int16_t pictureId;
  bool nonReference;
  uint8_t simulcastIdx;
  uint8_t temporalIdx;
  bool layerSync;
  int tl0PicIdx;
  int8_t keyIdx;
};

struct CodecSpecificInfoGeneric {
  uint8_t simulcastIdx;
};

// What the H.264 packetiser and the receive side need beside an H.264 frame:
// the video header's NAL type, packetization and private-mode frame number,
// then the picture order, reorder depth and IDR mark of the frame.
struct CodecSpecificInfoH264 {
  uint8_t nalu_type;
  uint8_t packetization_type;
  uint32_t frame_num;
  int32_t order_count;
  int32_t reorder_depth;
  bool idr_frame;

  void SetE264Info(int32_t order, int32_t depth, bool idr) {
    order_count = order;
    reorder_depth = depth;
    idr_frame = idr;
  }
};

union CodecSpecificInfoUnion {
  CodecSpecificInfoGeneric generic;
  CodecSpecificInfoVP8 VP8;
  CodecSpecificInfoH264 H264;
};

struct CodecSpecificInfo {
  VideoCodecType codecType;
  CodecSpecificInfoUnion codecSpecific;
};

// Fragment table of one encoded frame. Owns its four arrays; never shrinks.
class RTPFragmentationHeader {
 public:
  RTPFragmentationHeader() = default;
  ~RTPFragmentationHeader() { FreeArrays(); }
  RTPFragmentationHeader(const RTPFragmentationHeader&) = delete;
  RTPFragmentationHeader& operator=(const RTPFragmentationHeader&) = delete;

  void CopyFrom(const RTPFragmentationHeader& src);
  void VerifyAndAllocateFragmentationHeader(uint16_t size);

  uint16_t fragmentationVectorSize = 0;
  uint32_t* fragmentationOffset = nullptr;
  uint32_t* fragmentationLength = nullptr;
  uint16_t* fragmentationTimeDiff = nullptr;
  uint8_t* fragmentationPlType = nullptr;

 private:
  void FreeArrays();
};

struct VCMFrameCount {
  uint32_t numKeyFrames;
  uint32_t numDeltaFrames;
};

struct EncoderStats {
  uint32_t maxRttMs;
  uint32_t maxLoss;
  uint32_t avgQp;
  uint32_t avgTargetKbps;
  uint32_t totalEncodeMs;
  uint32_t minEncodeMs;
  uint32_t maxEncodeMs;
  uint32_t framesIn;
  uint32_t framesOut;
  uint32_t encodeErrors;
  uint32_t framesSkipped;
  uint32_t minFecLevel;
  uint32_t avgMaxBandwidthKbps;
  uint32_t maxGapMs;
};

class VideoQualityListener {
 public:
  virtual ~VideoQualityListener() {}
  virtual void onLocalVideoQualityStat(int target_kbps) = 0;
  virtual int onRequestVideoFrameResize(int width, int height) = 0;
  virtual void onReportVideoFile() = 0;
  virtual void onParserStat(uint32_t uid, bool dropped) = 0;
  virtual void onDecoderStat(uint32_t uid, bool success, uint32_t decode_ms, int qp, bool hardware) = 0;
  virtual void onDecoderIn(uint32_t uid) = 0;
};

class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() {}
  virtual int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                          const RTPFragmentationHeader* fragmentation, uint32_t frame_number,
                          int stream_index) = 0;
  virtual int32_t EncodeSEI(uint8_t** data, int* length) = 0;
};

class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() {}
  virtual int32_t Decoded(uint32_t uid, I420VideoFrame& image) = 0;
  virtual int32_t ReceivedDecodedReferenceFrame(uint64_t picture_id) { (void)picture_id; return -1; }
  virtual int32_t ReceivedDecodedFrame(uint64_t picture_id) { (void)picture_id; return -1; }
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() {}

  virtual int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                             uint32_t max_payload_size) = 0;
  virtual int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                         const std::vector<VideoFrameType>* frame_types) = 0;
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t SetChannelParameters(uint32_t packet_loss, int rtt) = 0;
  virtual int32_t SetRates(uint32_t bitrate_kbps, uint32_t framerate) = 0;
  virtual int32_t SetFrameRateToEncoder(uint32_t framerate) = 0;
  virtual int32_t SetMaxVideoBitrate(uint32_t max_kbps, uint32_t broadcast_target_kbps) = 0;
  virtual int32_t SetSendFecLevel(uint32_t level) = 0;
  virtual int32_t SetFecMode(int a, int b) = 0;
  virtual int32_t SetCodecApplicationMode(int mode) = 0;
  virtual int32_t SetCodecSEIInformation(const uint8_t* data, uint32_t length) = 0;
  virtual int32_t Set264spspps(const uint8_t* data, int length) { (void)data; (void)length; return -1; }
  virtual int32_t SetPeriodicKeyFrames(bool enable) { (void)enable; return -1; }
  virtual int32_t CodecConfigParameters(uint8_t* buffer, int32_t size) { (void)buffer; (void)size; return -1; }
  virtual void SetListener(VideoQualityListener* listener) { (void)listener; }
  virtual void StartVideoFile(const char* path) { (void)path; }
  virtual void StopVideoFile() {}
  virtual void RegisterBcManager(uint32_t uid, BcManager* manager) { (void)uid; (void)manager; }
  virtual void DeRegisterBcManager() {}
  virtual void DeRegisterBcManager(uint32_t uid) { (void)uid; }
  virtual void ForceQuickEncKeyFrame(bool enable) { (void)enable; }
  virtual int32_t GetEncoderStatistics(EncoderStats* stats) { (void)stats; return 0; }
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() {}

  virtual int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) = 0;
  virtual int32_t Decode(const EncodedImage& image, bool missing_frames,
                         const RTPFragmentationHeader* fragmentation, const CodecSpecificInfo* info,
                         int64_t render_time_ms) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t Reset() = 0;
  virtual int32_t SetCodecConfigParameters(const uint8_t* buffer, int32_t size) { (void)buffer; (void)size; return -1; }
  virtual VideoDecoder* Copy() { return nullptr; }
  virtual void SetUid(uint32_t uid) = 0;
  virtual void RegisterBcManager(BcManager* manager) = 0;
  virtual void FlushRemainmingFrames() {}
  virtual int GetDecodeTimeMs() { return 0; }
  virtual bool GetIsHardware() { return false; }
};

}  // namespace KovraRTC
