// The codec wrappers behind the coding module's codec database: VP8 over
// libvpx and H.264 over x264/libavcodec or the hardware session. The codec
// database only knows the factory signature; the program installs these
// once at start, before any coding module registers a codec.
#pragma once

#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

// VP8 → the libvpx encoder; H.264 → the hardware pair when asked and a
// session can be made (standard RTP mode only), else AVEncoder; any other
// type → none.
VideoEncoder* CreateVideoEncoder(VideoCodecType type, bool hardware_h264);
// VP8 → the libvpx decoder; H.264 → the hardware decoder when asked and
// usable, else AVDecoder; any other type → none.
VideoDecoder* CreateVideoDecoder(VideoCodecType type, bool hardware_h264);

// Installs both functions as the codec database's factories. Idempotent.
void InstallVideoCodecFactories();
// Installs each of them only where no factory is in place, so that one an
// embedder or a test chose stays. What the video engine calls as it starts.
void InstallVideoCodecFactoriesIfAbsent();
// Removes them again (the database then makes no codec of its own).
void UninstallVideoCodecFactories();

}  // namespace KovraRTC
