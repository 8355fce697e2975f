/*
 * Holds pure functions over sizes, network types and bitrates. They share no state and do not call
 * one another, so they may be called in any order and from any thread. Results come back as return
 * values or through the width and height pointers.
 */
#include "media/video_engine/send/vie_codec_rules.h"

#include <cmath>
#include <cstdint>

namespace kovra {
namespace media {

int CodecIndexForType(int type) {
  if (type < 0 || type >= kVideoCodecTypeCount) return -1;
  // Types 0 to 5 are their own index, so 3 gives 3.
  if (type == 7) return 1;
  if (type == 6) return 0;
  return type;
}

int TovuFrameRate(int localNetworkType, int remoteNetworkType) {
  return (localNetworkType == kWeakNetworkType || remoteNetworkType == kWeakNetworkType) ? 10
                                                                                         : 15;
}

void TovuCodecSize(int localNetworkType, int remoteNetworkType, int* width, int* height) {
  if (localNetworkType != kWeakNetworkType && remoteNetworkType != kWeakNetworkType) return;
  // The square case needs both sides, the other looks at the width alone: 320 x 180 and 320 x 240
  // both become 212 x 120.
  if (*width == 240 && *height == 240) {
    *width = 180;
    *height = 180;
  } else if (*width == 320) {
    *width = 212;
    *height = 120;
  }
}

int TovuMaxBitrate(int localNetworkType, int remoteNetworkType, int maxSupportedBitrate) {
  int value;
  // The order of the tests settles mixed pairs, the lower rate winning: types 4 and 5 give 240000,
  // and a weak end beats both.
  if (localNetworkType == kWeakNetworkType || remoteNetworkType == kWeakNetworkType)
    value = 80000;
  else if (localNetworkType == 4 || remoteNetworkType == 4)
    value = 240000;
  else if (localNetworkType == 5 || remoteNetworkType == 5)
    value = 400000;
  else
    value = 500000;
  if (maxSupportedBitrate > 0 && value < maxSupportedBitrate) value = maxSupportedBitrate;
  return value;
}

int CapVideoBitrate(int bitrate, int maxSupportedBitrate) {
  if (maxSupportedBitrate > 0 && bitrate > maxSupportedBitrate) return maxSupportedBitrate;
  return bitrate;
}

bool SwapToLandscape(int width, int height, bool keepPrerotation, bool capturing,
                     int captureDevice) {
  // The comparison is strict, so a square size is never swapped.
  return width < height && !keepPrerotation && capturing && captureDevice != 2048 &&
         captureDevice != 2049 && captureDevice != 1024;
}

void PreferredFrameSize(bool cropping, int codecWidth, int codecHeight, int* width, int* height) {
  *width = codecWidth;
  *height = codecHeight;
  if (!cropping) return;
  const bool cropped = (codecWidth == 640 && codecHeight == 360) ||
                       (codecWidth == 360 && codecHeight == 640) ||
                       (codecWidth == 512 && codecHeight == 320) ||
                       (codecWidth == 320 && codecHeight == 512);
  if (cropped) {
    *width = 640;
    *height = 480;
  }
}

int CheckFrameResize(int width, int height, int codecWidth, int codecHeight) {
  // The products are taken in 64 bits because two large int sides could overflow. Being first,
  // this test answers -1 even when the aspect differs too.
  if (static_cast<int64_t>(width) * height > static_cast<int64_t>(codecWidth) * codecHeight)
    return -1;
  if (height <= 0 || codecHeight <= 0) return -2;
  const float ratio = static_cast<float>(width) / static_cast<float>(height);
  const float codecRatio = static_cast<float>(codecWidth) / static_cast<float>(codecHeight);
  // The gap is absolute: against 640 x 360 (1.778), 320 x 176 (1.818) passes with 0.040, while 320
  // x 240 (1.333) gives -2.
  if (std::fabs(ratio - codecRatio) >= 0.05f) return -2;
  return 0;
}

}  // namespace media
}  // namespace kovra
