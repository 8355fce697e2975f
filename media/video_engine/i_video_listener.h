// How the video engine reports to the engine core's media adapter: every
// outgoing video and RTCP packet, first-frame and size events, statistics,
// stream-switch wishes and the SEI block to embed. The operation order is
// part of the contract: never reorder, insert or remove one.
#pragma once

#include <cstdint>

namespace kovra {
namespace media {

// 0 high, 1 low, 2 medium.
enum VideoStreamType : int {
  kVideoStreamHigh = 0,
  kVideoStreamLow = 1,
  kVideoStreamMedium = 2,
};

class IVideoListener {
 public:
  // One video packet, outgoing or received. The bytes are not owned and are
  // valid during the call only.
  struct PacketInfo {
    const void* buffer = nullptr;
    uint16_t length = 0;
    // As the packetizer numbers frames; 24 bits travel on the wire.
    uint32_t frameNumber = 0;
    uint8_t packetCount = 0;
    uint8_t packetIndex = 0;
    // 1 VP8 and 2 H.264 in standard RTP, 3 and 4 in the default packet mode.
    int32_t codec = 0;
    // 0 key frame, 1 delta frame, 2 other.
    int32_t frameType = 0;
    // 0 high, 1 low, 2 medium.
    int32_t streamType = 0;
    // Size index * 4 plus bit 0 for a single stream.
    int32_t flags = 0;
    // 1, or 10 with H.264 web interop.
    int32_t interopMode = 1;
  };

  // The send side's figures of one period; all 32-bit, read by position.
  struct LocalVideoStat {
    static constexpr int kFieldCount = 33;
    int32_t encodeWidth = 0;
    int32_t encodeHeight = 0;
    int32_t lastFrameNumber = 0;
    int32_t sentBytes = 0;
    int32_t sentFrames = 0;
    int32_t qp = 0;
    int32_t sentPackets = 0;
    int32_t lowWidth = 0;
    int32_t lowHeight = 0;
    int32_t lowLastFrameNumber = 0;
    int32_t lowSentBytes = 0;
    int32_t lowSentFrames = 0;
    int32_t lowQp = 0;
    int32_t lowSentPackets = 0;
    int32_t rtt = 0;
    int32_t lossRate = 0;
    int32_t targetBitrate = 0;
    int32_t encoderValue4 = 0;
    int32_t encoderValue5 = 0;
    int32_t encoderValue6 = 0;
    int32_t captureWidth = 0;
    int32_t captureHeight = 0;
    int32_t reserved = 0;
    int32_t encoderValue7 = 0;
    int32_t encoderValue8 = 0;
    int32_t encoderValue9 = 0;
    int32_t encoderValue10 = 0;
    int32_t periodMs = 0;
    int32_t encoderValue11 = 0;
    int32_t encoderValue12 = 0;
    int32_t encoderValue13 = 0;
    int32_t uplinkFreezeCount = 0;
    int32_t uplinkFreezeMs = 0;
  };

  // The receive side's figures of one remote user for one period; all
  // 32-bit, read by position.
  struct RemoteVideoStat {
    static constexpr int kFieldCount = 24;
    uint32_t uid = 0;
    int32_t delayMs = 0;
    int32_t renderedFrames = 0;
    int32_t receivedBytes = 0;
    int32_t receivedPackets = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t lossAfterFec = 0;
    int32_t decodeFailures = 0;
    int32_t parsedFrames = 0;
    int32_t streamType = 0;
    int32_t decodedFrames = 0;
    int32_t renderReceived = 0;
    int32_t decoderValueSum = 0;
    int32_t periodMs = 0;
    int32_t decodeTimeAverage = 0;
    int32_t maxRenderIntervalMs = 0;
    uint32_t lastRenderMs = 0;
    uint32_t minFrameNumber = 0;
    uint32_t maxFrameNumber = 0;
    int32_t freezeCount = 0;
    int32_t freezeMs = 0;
    int32_t decoderFlag = 0;
    int32_t framesToDecoder = 0;
  };

  // 0 sent; anything else is the engine's packet sender's own result.
  virtual int sendVideoPacket(const PacketInfo& packet) = 0;
  virtual int sendVideoRtcpPacket(unsigned int uid, const void* data, uint16_t length,
                                  bool flag) = 0;
  virtual void onRemoteFirstFrameDrawed(int reserved, unsigned int uid, int width,
                                        int height) = 0;
  virtual void onLocalFirstFrameDrawed(int width, int height) = 0;
  virtual void onRemoteFirstFrameDecoded(unsigned int uid, int width, int height) = 0;
  virtual void onRemoteVideoInterrupted(unsigned int uid, unsigned int elapsedMs) = 0;
  // remotes is null when count is 0.
  virtual void onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remotes,
                           int count) = 0;
  virtual void switchVideoStream(unsigned int uid, VideoStreamType stream) = 0;
  // 1 good, 0 poor.
  virtual void onBandWidthLevelChanged(int level) = 0;
  virtual void onVideoViewSizeChanged(int uid, int width, int height) = 0;
  // 0 with the block in data and length (kept alive by the listener until the
  // next call), -1 for none.
  virtual int onEncodeVideoSEI(char** data, int* length) = 0;
  // uid 0 is the local video.
  virtual void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) = 0;

 protected:
  // Never deleted through this interface.
  ~IVideoListener() = default;
};

static_assert(sizeof(IVideoListener::LocalVideoStat) ==
                  IVideoListener::LocalVideoStat::kFieldCount * 4,
              "LocalVideoStat is read by position");
static_assert(sizeof(IVideoListener::RemoteVideoStat) ==
                  IVideoListener::RemoteVideoStat::kFieldCount * 4,
              "RemoteVideoStat is read by position");

}  // namespace media
}  // namespace kovra
