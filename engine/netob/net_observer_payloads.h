// The status records the network observer exchanges with its peers (uris 2
// and 3) and hands to the call reporter (uris 4 and 5). Each is one frame of
// the base library's packet codec, service 99: u16 length, u16 service, u16
// uri, then u32 fields; a list is a u16 count and its elements. Reading goes
// through the bounded unpacker: a record that does not fit its bytes leaves
// the unpacker failed and must not be used. One copy per observer kind.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/netob/net_observer_variant.h"

namespace kovra {
namespace rtc {
namespace netob {

constexpr uint16_t kNetObService = 99;
constexpr uint16_t kUriLastmileOb = 2;
constexpr uint16_t kUriLastmileVideoOb = 3;
constexpr uint16_t kUriLastmileAudioStat = 4;
constexpr uint16_t kUriLastmileVideoStat = 5;
// Frame header: length, service, uri.
constexpr size_t kFrameHeaderSize = 6;

namespace payload_detail {
inline void put(commons::packer& p, const uint32_t* fields, size_t n) {
  for (size_t i = 0; i < n; ++i) p << fields[i];
}
inline void get(commons::unpacker& u, uint32_t* fields, size_t n) {
  for (size_t i = 0; i < n && !u.failed(); ++i) fields[i] = u.pop_uint32();
}
}  // namespace payload_detail

// Local audio figures of one window.
template <Variant V>
struct p_network_ob {
  static constexpr size_t kFields = 9;
  uint32_t PkLst = 0;
  uint32_t frameLst = 0;
  uint32_t rtt = 0;
  uint32_t jitter = 0;
  uint32_t frameCount = 0;       // frames per packet
  uint32_t frameInterleave = 0;  // printed with frameCount as "FEC"
  uint32_t maxLst = 0;
  uint32_t downLoss = 0;  // local down-link loss
  uint32_t upLoss = 0;    // local up-link loss
  void marshall(commons::packer& p) const {
    const uint32_t f[kFields] = {PkLst,           frameLst, rtt,      jitter, frameCount,
                                 frameInterleave, maxLst,   downLoss, upLoss};
    payload_detail::put(p, f, kFields);
  }
  void unmarshall(commons::unpacker& u) {
    uint32_t f[kFields] = {};
    payload_detail::get(u, f, kFields);
    PkLst = f[0], frameLst = f[1], rtt = f[2], jitter = f[3], frameCount = f[4];
    frameInterleave = f[5], maxLst = f[6], downLoss = f[7], upLoss = f[8];
  }
};

// The audio status sent to peers: 70 bytes.
template <Variant V>
struct p_lastmile_ob : commons::packet {
  static constexpr size_t kSize = 70;
  p_lastmile_ob() : commons::packet(kNetObService, kUriLastmileOb) {}
  uint32_t uid = 0;
  uint32_t seq = 0;
  uint32_t codec = 0;
  uint32_t sentPackets = 0;      // "sPkCount"
  uint32_t receivedPackets = 0;  // "rPkCount"
  uint32_t networkType = 0;
  uint32_t poorDevice = 0;
  p_network_ob<V> network;
  void marshall(commons::packer& p) const override {
    packet::marshall(p);
    p << uid << seq << codec << sentPackets << receivedPackets << networkType << poorDevice;
    network.marshall(p);
  }
  void unmarshall(commons::unpacker& u) override {
    packet::unmarshall(u);
    u >> uid >> seq >> codec >> sentPackets >> receivedPackets >> networkType >> poorDevice;
    network.unmarshall(u);
  }
};

template <Variant V>
struct p_network_auido_send_ob {
  uint32_t codec = 0;
  uint32_t frameCount = 0;
  uint32_t frameInterleave = 0;
  uint32_t sentPackets = 0;
  uint32_t networkType = 0;
  uint32_t poorDevice = 0;
  uint32_t cpu = 0;
  void marshall(commons::packer& p) const {
    p << codec << frameCount << frameInterleave << sentPackets << networkType << poorDevice << cpu;
  }
  void unmarshall(commons::unpacker& u) {
    u >> codec >> frameCount >> frameInterleave >> sentPackets >> networkType >> poorDevice >> cpu;
  }
};

template <Variant V>
struct p_network_audio_recv_stat {
  uint32_t uid = 0;
  uint32_t PkLst = 0;
  uint32_t frameLst = 0;
  uint32_t rtt = 0;
  uint32_t jitter = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint32_t maxLst = 0;
  void marshall(commons::packer& p) const {
    p << uid << PkLst << frameLst << rtt << jitter << reserved1 << reserved2 << maxLst;
  }
  void unmarshall(commons::unpacker& u) {
    u >> uid >> PkLst >> frameLst >> rtt >> jitter >> reserved1 >> reserved2 >> maxLst;
  }
};

// The statistics records for the call reporter: the local user's window,
// then a u16 count and one entry per remote user.
template <uint16_t Uri, typename Send, typename Recv>
struct p_lastmile_stat : commons::packet {
  p_lastmile_stat() : commons::packet(kNetObService, Uri) {}
  uint32_t uid = 0;
  uint32_t seq = 0;
  uint32_t downLoss = 0;
  uint32_t upLoss = 0;
  Send send;
  std::vector<Recv> recv;
  void marshall(commons::packer& p) const override {
    packet::marshall(p);
    p << uid << seq << downLoss << upLoss;
    send.marshall(p);
    p << static_cast<uint16_t>(recv.size());
    for (const auto& r : recv) r.marshall(p);
  }
  void unmarshall(commons::unpacker& u) override {
    packet::unmarshall(u);
    u >> uid >> seq >> downLoss >> upLoss;
    send.unmarshall(u);
    const uint16_t n = u.pop_uint16();
    recv.clear();
    for (uint16_t i = 0; i < n && !u.failed(); ++i) {
      Recv r;
      r.unmarshall(u);
      if (!u.failed()) recv.push_back(r);
    }
  }
};

// The audio statistics record for the call reporter.
template <Variant V>
using p_lastmile_audio_stat = p_lastmile_stat<kUriLastmileAudioStat, p_network_auido_send_ob<V>,
                                              p_network_audio_recv_stat<V>>;

template <Variant V>
struct p_network_video_send_ob {
  static constexpr size_t kFields = 9;
  uint32_t bwe = 0;
  uint32_t loss = 0;
  uint32_t rtt = 0;
  uint32_t bitrate = 0;
  uint32_t frameRate = 0;
  uint32_t packets = 0;  // sent in the window
  uint32_t qp = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  void marshall(commons::packer& p) const {
    const uint32_t f[kFields] = {bwe, loss, rtt, bitrate, frameRate, packets, qp, height, width};
    payload_detail::put(p, f, kFields);
  }
  void unmarshall(commons::unpacker& u) {
    uint32_t f[kFields] = {};
    payload_detail::get(u, f, kFields);
    bwe = f[0], loss = f[1], rtt = f[2], bitrate = f[3], frameRate = f[4];
    packets = f[5], qp = f[6], height = f[7], width = f[8];
  }
};

// What the local user received of all video users in the window.
template <Variant V>
struct p_network_video_recv_ob {
  static constexpr size_t kFields = 9;
  uint32_t lost3rd = 0;  // largest over the users
  uint32_t lost4th = 0;  // largest
  uint32_t rtt = 0;      // largest
  uint32_t rate = 0;     // sum
  uint32_t frames = 0;   // sum
  uint32_t packets = 0;  // sum
  uint32_t qp = 0;       // mean
  uint32_t height = 0;   // of the last user
  uint32_t width = 0;
  void marshall(commons::packer& p) const {
    const uint32_t f[kFields] = {lost3rd, lost4th, rtt, rate, frames, packets, qp, height, width};
    payload_detail::put(p, f, kFields);
  }
  void unmarshall(commons::unpacker& u) {
    uint32_t f[kFields] = {};
    payload_detail::get(u, f, kFields);
    lost3rd = f[0], lost4th = f[1], rtt = f[2], rate = f[3], frames = f[4];
    packets = f[5], qp = f[6], height = f[7], width = f[8];
  }
};

// The video status sent to peers: 94 bytes.
template <Variant V>
struct p_lastmile_video_ob : commons::packet {
  static constexpr size_t kSize = 94;
  p_lastmile_video_ob() : commons::packet(kNetObService, kUriLastmileVideoOb) {}
  uint32_t uid = 0;
  uint32_t seq = 0;
  uint32_t downLoss = 0;
  uint32_t upLoss = 0;
  p_network_video_send_ob<V> send;
  p_network_video_recv_ob<V> recv;
  void marshall(commons::packer& p) const override {
    packet::marshall(p);
    p << uid << seq << downLoss << upLoss;
    send.marshall(p);
    recv.marshall(p);
  }
  void unmarshall(commons::unpacker& u) override {
    packet::unmarshall(u);
    u >> uid >> seq >> downLoss >> upLoss;
    send.unmarshall(u);
    recv.unmarshall(u);
  }
};

// One video user's window: 15 u32 (60 bytes).
template <Variant V>
struct p_network_video_recv_stat {
  static constexpr size_t kFields = 15;
  uint32_t uid = 0;
  uint32_t lost3rd = 0;
  uint32_t lost4th = 0;
  uint32_t rtt = 0;
  uint32_t rate = 0;  // bytes received * 8 / 1000
  uint32_t qp = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  // p_network_video_recv_stat_ex
  uint32_t streamType = 0;
  uint32_t packets = 0;  // highest sequence - first sequence
  uint32_t frames = 0;   // highest frame number - first frame number
  uint32_t complete = 0;
  uint32_t decoded = 0;
  uint32_t decodeFailures = 0;
  uint32_t rendered = 0;
  void marshall(commons::packer& p) const {
    const uint32_t f[kFields] = {uid,        lost3rd, lost4th, rtt,      rate,
                                 qp,         height,  width,   streamType, packets,
                                 frames,     complete, decoded, decodeFailures, rendered};
    payload_detail::put(p, f, kFields);
  }
  void unmarshall(commons::unpacker& u) {
    uint32_t f[kFields] = {};
    payload_detail::get(u, f, kFields);
    uid = f[0], lost3rd = f[1], lost4th = f[2], rtt = f[3], rate = f[4], qp = f[5];
    height = f[6], width = f[7], streamType = f[8], packets = f[9], frames = f[10];
    complete = f[11], decoded = f[12], decodeFailures = f[13], rendered = f[14];
  }
};

// The video statistics record for the call reporter.
template <Variant V>
using p_lastmile_video_stat = p_lastmile_stat<kUriLastmileVideoStat, p_network_video_send_ob<V>,
                                              p_network_video_recv_stat<V>>;

}  // namespace netob
}  // namespace rtc
}  // namespace kovra
