// Rules of the sender's codec control that need no engine state: the codec
// index and packet mode of a codec type, the sizes, frame rates and
// bitrates of the small-device application mode ("tovu_app"), the width
// rule of live standard RTP, the orientation swap, the size the capturer is
// asked for, and whether the coding layer may resize the picture.
#pragma once

namespace kovra {
namespace media {

// setCodec (VideoCodecType): types 0 to 7.
constexpr int kVideoCodecTypeCount = 8;
// 0 VP8, 1 H.264 for types 6 and 7 (the private packet mode) and 0 and 1;
// -1 for an invalid type.
int CodecIndexForType(int type);
// Types 6 and 7 use the private packet mode, the others standard RTP.
inline bool PrivatePacketModeForType(int type) { return type == 6 || type == 7; }

// Network type of a weak link.
constexpr int kWeakNetworkType = 3;

// "tovu_app": frame rate 10 on a weak link at either end, else 15.
int TovuFrameRate(int localNetworkType, int remoteNetworkType);
// "tovu_app" on a weak link: 240 x 240 becomes 180 x 180 and a width of
// 320 becomes 212 x 120; other sizes stay.
void TovuCodecSize(int localNetworkType, int remoteNetworkType, int* width, int* height);
// "tovu_app" maximum bitrate (bps) by the network types, raised to a
// supported maximum above 0 that is higher.
int TovuMaxBitrate(int localNetworkType, int remoteNetworkType, int maxSupportedBitrate);
// The bitrate kept: capped at the supported maximum when that is above 0.
int CapVideoBitrate(int bitrate, int maxSupportedBitrate);

// Live standard RTP: a width lowered to a multiple of 16.
inline int LiveWidth(int width) { return width - width % 16; }

// Whether a requested portrait size is turned to landscape: the camera
// sends landscape pictures unless they are kept turned before encoding.
bool SwapToLandscape(int width, int height, bool keepPrerotation, bool capturing,
                     int captureDevice);

// What the capturer is told it should deliver for a send codec size: with
// cropping, 16:9 and 16:10 sizes of 640 and 512 are asked for as 640 x 480.
void PreferredFrameSize(bool cropping, int codecWidth, int codecHeight, int* width, int* height);

// The coding layer may shrink the picture only keeping its aspect (within
// 0.05) and never above the send codec's size. 0 allowed, -1 more pixels,
// -2 another aspect.
int CheckFrameResize(int width, int height, int codecWidth, int codecHeight);

}  // namespace media
}  // namespace kovra
