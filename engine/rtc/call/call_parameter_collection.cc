/*
 * Ties each typed parameter item to its registry key and gives it a starting value, one
 * constructor per group. The groups share the single registry passed in, which has to stay alive
 * as long as the collection does. The key strings are what other code uses to reach a value, so
 * renaming one here cuts that link without an error at build time.
 */
#include "engine/rtc/call/call_parameter_collection.h"

namespace kovra {
namespace rtc {

// mutePeer is a trigger and gets no starting value, unlike the plain items around it.
CallParameterCollection::Audio::Audio(RtcParameters& registry)
    : muteMe(registry, "rtc.audio.mute_me", false),
      mutePeers(registry, "rtc.audio.mute_peers", false),
      mutePeer(registry, "rtc.audio.mute_peer"),
      codec(registry, "rtc.audio.codec", ""),
      dtx(registry, "rtc.audio.dtx", 2),
      framesPerPacket(registry, "rtc.audio.frames_per_packet", -1),
      interleavesPerPacket(registry, "rtc.audio.interleaves_per_packet", -1),
      minPlayoutDelay(registry, "rtc.audio.min_playout_delay", 100),
      maxPlayoutDelay(registry, "rtc.audio.max_playout_delay", -1) {}

// The profile starts as the pair 30 and false, the second being the swap of width and height.
// sendVideoBillingReport reads the first, so an untouched profile is reported as 30.
CallParameterCollection::Video::Video(RtcParameters& registry)
    : muteMe(registry, "rtc.video.mute_me", false),
      mutePeers(registry, "rtc.video.mute_peers", false),
      mutePeer(registry, "rtc.video.mute_peer"),
      capture(registry, "rtc.video.capture", true),
      enabled(registry, "rtc.video.enabled", false),
      preview(registry, "rtc.video.preview", false),
      localMirrored(registry, "rtc.video.local_mirrored", true),
      bitrateLimit(registry, "rtc.video.bitrate_limit", -1),
      profile(registry, "rtc.video.profile", 30, false),
      codec(registry, "rtc.video.codec", ""),
      minPlayoutDelay(registry, "rtc.video.min_playout_delay", 500),
      maxPlayoutDelay(registry, "rtc.video.max_playout_delay", -1),
      preferFrameRate(registry, "rtc.video.prefer_frame_rate", false),
      webH264InteropEnable(registry, "rtc.video.web_h264_interop_enable", false) {}

// Both periods are in milliseconds: 10000 is ten seconds and 20000 twenty. Lists and the
// key-renewal trigger start without a value, and the two compound items take one default per part,
// in the order the header gives.
CallParameterCollection::Network::Network(RtcParameters& registry)
    : connectionLostPeriod(registry, "rtc.connection_lost_period", 10000),
      peerOfflinePeriod(registry, "rtc.peer.offline_period", 20000),
      channelMode(registry, "rtc.channel_mode", 0),
      zelkPort(registry, "rtc.zelk_port", 0),
      zelPort(registry, "rtc.zel_port", 4001),
      lastmileTest(registry, "rtc.lastmile_test", false),
      zelkList(registry, "rtc.zelk_list"),
      zelList(registry, "rtc.zel_list"),
      iceList(registry, "rtc.ice_list"),
      renewChannelKey(registry, "rtc.renew_channel_key"),
      netob(registry, "rtc.netob"),
      iceList2(registry, "rtc.ice_list2"),
      resend(registry, "rtc.resend", true),
      udpPortRange(registry, "rtc.udp_port_range", -1, -1),
      proxyServer(registry, "rtc.proxy_server", 0, "", 0) {}

// The call manager's audience test reads channelProfile together with the role, the first part of
// clientRole, so these two defaults decide how a fresh client is treated.
CallParameterCollection::Misc::Misc(RtcParameters& registry)
    : audioQualityIndication(registry, "rtc.audio_quality_indication", true),
      transportQualityIndication(registry, "rtc.transport_quality_indication", false),
      compatibleMode(registry, "rtc.compatible_mode", true),
      clientType(registry, "rtc.client_type", 1),
      reportLevel(registry, "rtc.report_level", 20),
      channelProfile(registry, "rtc.channel_profile", 0),
      clientRole(registry, "rtc.client_role", 2, ""),
      dualStreamMode(registry, "rtc.dual_stream_mode", false),
      encryptionMasterKey(registry, "rtc.encryption.master_key", ""),
      encryptionMode(registry, "rtc.encryption.mode", "aes-128-xts") {}

CallParameterCollection::CallParameterCollection(RtcParameters& registry)
    : audio(registry), video(registry), network(registry), misc(registry) {}

}  // namespace rtc
}  // namespace kovra
