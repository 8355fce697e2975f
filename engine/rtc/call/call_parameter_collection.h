// The engine core's own "rtc." parameters as typed items over the registry.
// The call context owns one for as long as it lives; values survive from
// call to call. Change callbacks and filters are installed and cleared by
// the components that act on them (call context, call manager, peer
// manager, media adapter, control-server client). Engine thread only.
#pragma once

#include <string>

#include "engine/rtc/core/parameter_helper.h"

namespace kovra {
namespace rtc {

class CallParameterCollection {
 public:
  struct Audio {
    explicit Audio(RtcParameters& registry);

    ParameterHelperWithSink<bool> muteMe;                  // "rtc.audio.mute_me"
    ParameterHelperWithSink<bool> mutePeers;               // "rtc.audio.mute_peers"
    TriggerParameterHelperWithSink<JsonWrapper> mutePeer;  // "rtc.audio.mute_peer"
    ParameterHelper<std::string> codec;                    // "rtc.audio.codec"
    ParameterHelper<int> dtx;                              // "rtc.audio.dtx"
    ParameterHelper<int> framesPerPacket;                  // "rtc.audio.frames_per_packet"
    ParameterHelper<int> interleavesPerPacket;             // "rtc.audio.interleaves_per_packet"
    ParameterHelper<int> minPlayoutDelay;                  // "rtc.audio.min_playout_delay"
    ParameterHelper<int> maxPlayoutDelay;                  // "rtc.audio.max_playout_delay"
  };

  struct Video {
    explicit Video(RtcParameters& registry);

    ParameterHelperWithSink<bool> muteMe;                  // "rtc.video.mute_me"
    ParameterHelperWithSink<bool> mutePeers;               // "rtc.video.mute_peers"
    TriggerParameterHelperWithSink<JsonWrapper> mutePeer;  // "rtc.video.mute_peer"
    ParameterHelperWithSink<bool> capture;                 // "rtc.video.capture"
    ParameterHelperWithSink<bool> enabled;                 // "rtc.video.enabled"
    ParameterHelperWithSink<bool> preview;                 // "rtc.video.preview"
    ParameterHelperWithSink<bool> localMirrored;           // "rtc.video.local_mirrored"
    ParameterHelper<int> bitrateLimit;                     // "rtc.video.bitrate_limit"
    // (profile, swap width and height)
    ParameterHelperWithFilter2<int, bool> profile;         // "rtc.video.profile"
    ParameterHelperWithSink<std::string> codec;            // "rtc.video.codec"
    ParameterHelper<int> minPlayoutDelay;                  // "rtc.video.min_playout_delay"
    ParameterHelper<int> maxPlayoutDelay;                  // "rtc.video.max_playout_delay"
    ParameterHelper<bool> preferFrameRate;                 // "rtc.video.prefer_frame_rate"
    ParameterHelper<bool> webH264InteropEnable;            // "rtc.video.web_h264_interop_enable"
  };

  struct Network {
    explicit Network(RtcParameters& registry);

    ParameterHelper<int> connectionLostPeriod;             // "rtc.connection_lost_period" (ms)
    ParameterHelper<int> peerOfflinePeriod;                // "rtc.peer.offline_period" (ms)
    ParameterHelper<int> channelMode;                      // "rtc.channel_mode"
    ParameterHelper<unsigned short> zelkPort;              // "rtc.zelk_port"
    ParameterHelper<unsigned short> zelPort;               // "rtc.zel_port"
    ParameterHelperWithSink<bool> lastmileTest;            // "rtc.lastmile_test"
    ListParameterHelper2 zelkList;                         // "rtc.zelk_list"
    ListParameterHelper2 zelList;                          // "rtc.zel_list"
    ListParameterHelper2 iceList;                          // "rtc.ice_list"
    TriggerParameterHelperWithSink<std::string> renewChannelKey;  // "rtc.renew_channel_key"
    ParameterHelper<JsonWrapper> netob;                    // "rtc.netob"
    ParameterHelper<JsonWrapper> iceList2;                 // "rtc.ice_list2"
    ParameterHelper<bool> resend;                          // "rtc.resend"
    // (first port, last port)
    ParameterHelperWithFilter2<int, int> udpPortRange;     // "rtc.udp_port_range"
    // (type, address, port)
    ParameterHelperWithFilter3<int, std::string, int> proxyServer;  // "rtc.proxy_server"
  };

  struct Misc {
    explicit Misc(RtcParameters& registry);

    ParameterHelper<bool> audioQualityIndication;          // "rtc.audio_quality_indication"
    ParameterHelper<bool> transportQualityIndication;      // "rtc.transport_quality_indication"
    ParameterHelper<bool> compatibleMode;                  // "rtc.compatible_mode"
    ParameterHelper<int> clientType;                       // "rtc.client_type"
    ParameterHelper<int> reportLevel;                      // "rtc.report_level"
    ParameterHelperWithFilter<int> channelProfile;         // "rtc.channel_profile"
    // (role, permission key)
    ParameterHelperWithFilter2<int, std::string> clientRole;  // "rtc.client_role"
    ParameterHelperWithSink<bool> dualStreamMode;          // "rtc.dual_stream_mode"
    ParameterHelper<std::string> encryptionMasterKey;      // "rtc.encryption.master_key"
    ParameterHelperWithFilter<std::string> encryptionMode; // "rtc.encryption.mode"
  };

  // Builds the groups in the order Audio, Video, Network, Misc; they go
  // away in the reverse order, each item giving up its key.
  explicit CallParameterCollection(RtcParameters& registry);
  CallParameterCollection(const CallParameterCollection&) = delete;
  CallParameterCollection& operator=(const CallParameterCollection&) = delete;

  Audio audio;
  Video video;
  Network network;
  Misc misc;
};

}  // namespace rtc
}  // namespace kovra
