// Packet encryption of the media payloads with the channel's secret, the
// media adapter's outer filter. Every non-empty audio payload (speech and
// comfort noise alike) and every video payload is replaced by
//   [u32 server seconds][u16 seq][u16 plain length L][u16 byte sum]
//   [XTS ciphertext of the payload padded with zeros to a multiple of 16]
// (big-endian), with key and IV derived once from app id, channel name and
// secret. The receive side drops what fails any check and tells the
// application (error 120) at most once per 2 s of packet receive time.
//
// Audio and video filters may run on different threads: each direction and
// media kind has its own cipher context and work buffer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/rtc/call/call_manager_links.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/services/plugin_encryption.h"

namespace kovra {
namespace rtc {

class CallContext;

class PacketEncryption : public CallPacketEncryption, public IPacketObserverFilter {
 public:
  static constexpr size_t kHeaderLength = 10;
  static constexpr size_t kBufferLength = 1442;
  static constexpr size_t kMaxPlainLength = kBufferLength - 26;  // 1416
  static constexpr uint64_t kErrorReportIntervalMs = 2000;

  struct Setup {
    std::string appId;
    std::string channelName;
    std::string mode;                             // "aes-128-xts" when empty
    std::string secret;                           // never logged
    plugin::PluginEncryption* binding = nullptr;  // borrowed; null: none
    // The call's clock pair: server ms of the last good create-channel
    // answer and the local steady ms when it came (0, 0 before).
    std::function<void(uint64_t& serverTs, uint64_t& localMs)> serverClock;
    // Raises an application error (no text).
    std::function<void(int code)> raiseError;
  };

  explicit PacketEncryption(Setup setup);
  ~PacketEncryption() override;

  // A cipher exists: packets are enciphered and deciphered. Without one
  // every audio and video packet is dropped both ways, so nothing leaves
  // in clear.
  bool usable() const { return cipher_ != nullptr; }

  // 0 pass, 1 drop (incoming, or no cipher), -1 drop (outgoing failure).
  int onFilterAudioPacket(audio_packet_t& packet) override;
  int onFilterVideoPacket(video_packet_t& packet) override;

  // Packets dropped by the receive checks, audio and video.
  uint32_t receiveFailures() const { return receiveFailures_.load(); }

  const std::vector<uint8_t>& key() const { return key_; }
  const std::vector<uint8_t>& iv() const { return iv_; }

 private:
  enum Slot : int { kAudioRecv = 0, kAudioSend = 1, kVideoRecv = 2, kVideoSend = 3 };

  void generateXTSKeyAndIv();
  int filter(rtc_packet_t& packet, Slot sendSlot, Slot recvSlot);
  // The start and end (returned) of a packet's handling time, steady ms.
  static uint64_t statsTimes(int result, const rtc_packet_t& packet, uint64_t& startTs);
  int onSendPacket(plugin::EncryptionContext* context, rtc_packet_t& packet,
                   std::vector<uint8_t>& staging, uint32_t timeStamp);
  int onRecvPacket(plugin::EncryptionContext* context, rtc_packet_t& packet,
                   std::vector<uint8_t>& buffer);
  bool reportDecryptError(uint64_t tick, int code);
  uint32_t serverSeconds(uint64_t tick) const;
  plugin::EncryptionContext* contextFor(Slot slot);

  Setup setup_;
  std::array<std::vector<uint8_t>, 4> buffers_;
  std::array<std::vector<uint8_t>, 4> staging_;
  std::vector<uint8_t> key_;
  std::vector<uint8_t> iv_;
  const EVP_CIPHER* cipher_ = nullptr;
  std::array<plugin::EncryptionContext*, 4> contexts_{};
  std::atomic<uint64_t> lastErrorReport_{0};
  std::atomic<bool> everReported_{false};
  std::atomic<uint32_t> receiveFailures_{0};
};

// The call's packet encryption, or null when no secret is set. With a
// secret but no usable cipher the object is still made: it drops every
// media packet rather than let the call run in clear.
std::unique_ptr<CallPacketEncryption> makePacketEncryption(CallContext& callContext);

}  // namespace rtc
}  // namespace kovra
