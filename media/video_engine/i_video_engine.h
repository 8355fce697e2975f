// The media layer's video engine as the engine core's media adapter drives
// it (IChatEngine::getVideoEngine). Results are 0 for success and -1 for
// failure unless stated. The operation order is part of the contract: never
// reorder, insert or remove one.
#pragma once

#include <cstdint>

#include "media/video_engine/i_video_listener.h"

namespace kovra {
namespace media {

class IVideoEngine {
 public:
  // Argument of setCodec: 0 VP8 and 1 H.264 in standard RTP, 6 VP8 and 7
  // H.264 in the default packet mode.
  enum VideoCodecType : int {
    kVideoCodecVp8 = 0,
    kVideoCodecH264 = 1,
    kVideoCodecEvp = 6,
    kVideoCodecE264 = 7,
  };

  // A null capability asks the engine to choose.
  struct CaptureCapability {
    int32_t width = 0;
    int32_t height = 0;
    int32_t maxFrameRate = 0;
    int32_t rawType = 0;
    int32_t codecType = 99;  // unknown
    int32_t expectedCaptureDelay = 0;
    bool interlaced = false;
  };

  // startCapture: no permission for the camera.
  static constexpr int kErrorNoCameraPermission = -1501;

  virtual ~IVideoEngine() {}
  virtual int init() = 0;
  virtual int terminate() = 0;
  virtual int receiveNetPacket(unsigned int uid, const IVideoListener::PacketInfo& packet) = 0;
  virtual int receiveRtcpPacket(unsigned int uid, const void* data, unsigned int length,
                                bool flag) = 0;
  virtual int setListener(IVideoListener* listener) = 0;
  virtual int deregisterTransport() = 0;
  // Periodic work: liveness, statistics, periodic key frames.
  virtual void checkUserOffline() = 0;
  virtual int startCapture(const CaptureCapability* capability) = 0;
  virtual int stopCapture() = 0;
  virtual bool isCapturing() = 0;
  virtual int setRotateCapturedFrames(int rotation, int mode) = 0;
  virtual int startRemoteRender(unsigned int uid) = 0;
  // Stops the video of every remote user.
  virtual int stopRemoteRender() = 0;
  virtual bool isRemoteRendering() = 0;
  virtual int startLocalRender() = 0;
  virtual int stopLocalRender() = 0;
  virtual int numOfCodecs() = 0;
  virtual int getCodecInfo(int index, char* buffer, int size) = 0;
  virtual int numOfCodecSizes() = 0;
  virtual int getCodecSizeInfo(int index, char* buffer, int size) = 0;
  virtual int setCodec(VideoCodecType codec) = 0;
  virtual int setCodecResolution(uint16_t width, uint16_t height) = 0;
  // bit/s.
  virtual int setMaxVideoBitrate(unsigned int bitrate) = 0;
  virtual unsigned int getSendTargetBitRate() = 0;
  virtual int RequestEncodeKeyFrame() = 0;
  virtual int setCodecRates(unsigned int bitrate, unsigned int frameRate) = 0;
  virtual int RequestSendKeyFrame(unsigned int uid) = 0;
  virtual int numberOfCaptureDevices() = 0;
  virtual int getCaptureDevice(unsigned int index, char* name, unsigned int nameLength,
                               char* uniqueId, unsigned int idLength) = 0;
  virtual int setCaptureDevice(int device) = 0;
  virtual int setCaptureDevice(const char* uniqueId) = 0;
  virtual int requestEncodeStreamByUser(unsigned int uid, VideoStreamType stream) = 0;
  virtual int setVideoMinimumPlayout(unsigned int uid, int delayMs) = 0;
  virtual int setActualSendBitrate(int bitrate, int rexferBitrate) = 0;
  virtual int notifyNetworkType(unsigned int uid, int networkType) = 0;
};

}  // namespace media
}  // namespace kovra
