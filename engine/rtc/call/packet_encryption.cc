#include "engine/rtc/call/packet_encryption.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "engine/commons/log.h"
#include "engine/commons/system_util.h"
#include "engine/rtc/api/rtc_error_code.h"
#include "engine/rtc/call/call_context.h"
#include "engine/services/plugin_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/packets/rtc_packet.h"

namespace kovra {
namespace rtc {

namespace {

using commons::log;
using commons::LOG_ERROR;
using commons::LOG_INFO;

void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t getU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KOVRA_BYTE_SUM_AVX2 1
// Sums of absolute differences against zero add 64 bytes per step in two
// independent lanes, so the adds do not wait on each other.
__attribute__((target("avx2"))) uint64_t byteSumAvx2(const uint8_t* data, size_t length) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc0 = zero;
  __m256i acc1 = zero;
  for (size_t i = 0; i + 64 <= length; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(a, zero));
    acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(b, zero));
  }
  const __m256i acc = _mm256_add_epi64(acc0, acc1);
  const __m128i half =
      _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half)));
}

// Copies and sums in one pass; the sum as byteSumAvx2 gives it for the
// whole 64-byte steps, which are all it copies.
__attribute__((target("avx2"))) uint64_t copySumAvx2(uint8_t* to, const uint8_t* data,
                                                     size_t length) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc0 = zero;
  __m256i acc1 = zero;
  for (size_t i = 0; i + 64 <= length; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 32), b);
    acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(a, zero));
    acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(b, zero));
  }
  const __m256i acc = _mm256_add_epi64(acc0, acc1);
  const __m128i half =
      _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half)));
}

const bool g_haveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The sum of the bytes modulo 65536: 64 bytes a step with AVX2 where the
// processor has it, then 16 at a time where SSE2 is there, else eight: the
// bytes of a word are added pairwise into four 16-bit lanes, which hold at
// most 128 x 510 before they are folded.
uint16_t byteSum(const uint8_t* data, size_t length) {
  constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
  uint64_t total = 0;
  size_t i = 0;
#if defined(KOVRA_BYTE_SUM_AVX2)
  if (g_haveAvx2 && length >= 64) {
    total += byteSumAvx2(data, length);
    i = length / 64 * 64;
  }
#endif
#if defined(__SSE2__)
  // Sums of absolute differences against zero add 16 bytes per step.
  __m128i acc = _mm_setzero_si128();
  for (; length - i >= 16; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(block, _mm_setzero_si128()));
  }
  total += static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
  while (length - i >= 8) {
    uint64_t lanes = 0;
    for (int n = 0; n < 128 && length - i >= 8; ++n, i += 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      lanes += (word & kLow) + ((word >> 8) & kLow);
    }
    total += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) +
             (lanes >> 48);
  }
  for (; i < length; ++i) total += data[i];
  return static_cast<uint16_t>(total);
}

// Copies length bytes and returns their sum as byteSum does.
uint16_t copyAndSum(uint8_t* to, const uint8_t* data, size_t length) {
#if defined(KOVRA_BYTE_SUM_AVX2)
  if (g_haveAvx2 && length >= 64) {
    const size_t whole = length / 64 * 64;
    const uint64_t head = copySumAvx2(to, data, length);
    std::memcpy(to + whole, data + whole, length - whole);
    return static_cast<uint16_t>(head + byteSum(data + whole, length - whole));
  }
#endif
  if (length > 0) std::memcpy(to, data, length);
  return byteSum(to, length);
}

}  // namespace

PacketEncryption::PacketEncryption(Setup setup) : setup_(std::move(setup)) {
  if (setup_.binding == nullptr || !setup_.binding->enabled()) return;
  for (auto& buffer : buffers_) buffer.assign(kBufferLength, 0);
  for (auto& buffer : staging_) buffer.assign(kMaxPlainLength + 16, 0);
  generateXTSKeyAndIv();
}

PacketEncryption::~PacketEncryption() {
  for (auto*& context : contexts_) {
    if (setup_.binding != nullptr) setup_.binding->destroyCipherContext(context);
    context = nullptr;
  }
  // The key material does not outlive the call in freed memory.
  std::fill(key_.begin(), key_.end(), 0);
  std::fill(iv_.begin(), iv_.end(), 0);
  std::fill(setup_.secret.begin(), setup_.secret.end(), '\0');
}

void PacketEncryption::generateXTSKeyAndIv() {
  const std::string name = setup_.mode.empty() ? "aes-128-xts" : setup_.mode;
  std::string password = setup_.appId + setup_.channelName + setup_.secret;
  const EVP_CIPHER* cipher = setup_.binding->generateKeyAndIv(name, password, key_, iv_);
  std::fill(password.begin(), password.end(), '\0');
  if (cipher == nullptr) return;
  for (auto*& context : contexts_) {
    setup_.binding->destroyCipherContext(context);
    context = nullptr;
  }
  cipher_ = cipher;
}

plugin::EncryptionContext* PacketEncryption::contextFor(Slot slot) {
  if (contexts_[slot] == nullptr) contexts_[slot] = setup_.binding->createCipherContext(cipher_);
  return contexts_[slot];
}

int PacketEncryption::onFilterAudioPacket(audio_packet_t& packet) {
  // Comfort-noise packets are enciphered too: sent in clear they would leak
  // and the receiver, which cannot tell them apart, would fail on them.
  const int result = filter(packet, kAudioSend, kAudioRecv);
  uint64_t startTs = 0;
  const uint64_t now = statsTimes(result, packet, startTs);
  onAudioStats(result, packet, startTs, now);
  return result;
}

int PacketEncryption::onFilterVideoPacket(video_packet_t& packet) {
  const int result = filter(packet, kVideoSend, kVideoRecv);
  uint64_t startTs = 0;
  const uint64_t now = statsTimes(result, packet, startTs);
  onVideoStats(result, packet, startTs, now);
  return result;
}

uint64_t PacketEncryption::statsTimes(int result, const rtc_packet_t& packet,
                                      uint64_t& startTs) {
  // At most one clock read per packet, none for a dropped one (no time is
  // counted for it). An outgoing packet counts from its own time stamp. An
  // incoming one is handled in microseconds, far below the figure's
  // millisecond resolution: with a receive time it is both ends (0 ms, as
  // two clock reads around it give all but never), else one read is both.
  if (result != 0) return 0;
  if (packet.uid == 0) {
    const uint64_t now = commons::steady_ms();
    startTs = packet.ts != 0 ? packet.ts : now;
    return now;
  }
  startTs = packet.receiveTs != 0 ? packet.receiveTs : commons::steady_ms();
  return startTs;
}

int PacketEncryption::filter(rtc_packet_t& packet, Slot sendSlot, Slot recvSlot) {
  if (cipher_ == nullptr) return 1;
  if (packet.uid == 0) {
    plugin::EncryptionContext* context = contextFor(sendSlot);
    if (context == nullptr) return 1;
    return onSendPacket(context, packet, staging_[sendSlot], serverSeconds(packet.ts));
  }
  plugin::EncryptionContext* context = contextFor(recvSlot);
  if (context == nullptr) return 1;
  return onRecvPacket(context, packet, buffers_[recvSlot]);
}

uint32_t PacketEncryption::serverSeconds(uint64_t tick) const {
  uint64_t serverTs = 0;
  uint64_t localMs = 0;
  if (setup_.serverClock) setup_.serverClock(serverTs, localMs);
  return static_cast<uint32_t>((tick + serverTs - localMs) / 1000);
}

int PacketEncryption::onSendPacket(plugin::EncryptionContext* context, rtc_packet_t& packet,
                                   std::vector<uint8_t>& staging, uint32_t timeStamp) {
  const size_t length = packet.payload.size();
  if (staging.size() < length + 16) return -1;
  const size_t padded = (length + 15) / 16 * 16;
  // The zero-padded plain text goes to the slot's staging buffer (the
  // payload's own storage may be shorter, and the cipher does not work in
  // place with an offset); the cipher writes straight into the payload.
  uint8_t* plain = staging.data();
  const uint16_t sum =
      copyAndSum(plain, reinterpret_cast<const uint8_t*>(packet.payload.data()), length);
  std::memset(plain + length, 0, padded - length);
  packet.payload.resize(padded + kHeaderLength);
  uint8_t* out = reinterpret_cast<uint8_t*>(&packet.payload[0]);
  putU32(out, timeStamp);
  putU16(out + 4, static_cast<uint16_t>(packet.seq));
  putU16(out + 6, static_cast<uint16_t>(length));
  putU16(out + 8, sum);
  const int written = setup_.binding->encryptBuffer(
      context, out + kHeaderLength, plain, static_cast<int>(padded), key_.data(), iv_.data());
  if (written <= 0 || static_cast<size_t>(written) != padded) {
    log(LOG_ERROR, "packet encrypt error: roundup_length/encrypt_length: %d/%d",
        static_cast<int>(padded), written);
    // The packet is dropped; it keeps its plain payload rather than a
    // half-written one.
    packet.payload.assign(reinterpret_cast<const char*>(plain), length);
    return -1;
  }
  packet.payloadLength = static_cast<uint16_t>(packet.payload.size());
  return 0;
}

int PacketEncryption::onRecvPacket(plugin::EncryptionContext* context, rtc_packet_t& packet,
                                   std::vector<uint8_t>& buffer) {
  // The clock is read only for a failure, and only without a receive time.
  auto tick = [&packet]() {
    return packet.receiveTs != 0 ? packet.receiveTs : commons::steady_ms();
  };
  const size_t n = packet.payload.size();
  const uint8_t* in = reinterpret_cast<const uint8_t*>(packet.payload.data());
  auto fail = [&]() {
    receiveFailures_.fetch_add(1);
    return reportDecryptError(tick(), RTC_ERR_MEDIA_DECRYPTION_FAILED);
  };

  if (n <= kHeaderLength || (n - kHeaderLength) % 16 != 0) {
    fail();
    return 1;
  }
  const uint32_t timeStamp = getU32(in);
  const uint16_t seq = getU16(in + 4);
  const uint16_t plainLength = getU16(in + 6);
  const uint16_t sum = getU16(in + 8);
  const size_t cipherLength = n - kHeaderLength;
  if (seq != static_cast<uint16_t>(packet.seq)) {
    if (fail())
      log(LOG_ERROR, "packet decrypt error: verify failed, seq: %d %d, server ts: %u %u", seq,
          static_cast<int>(static_cast<uint16_t>(packet.seq)), timeStamp, serverSeconds(tick()));
    return 1;
  }
  if (cipherLength > buffer.size() || plainLength > cipherLength) {
    fail();
    return 1;
  }
  const int written =
      setup_.binding->decryptBuffer(context, buffer.data(), in + kHeaderLength,
                                    static_cast<int>(cipherLength), key_.data(), iv_.data());
  if (written <= 0 || static_cast<size_t>(written) != cipherLength) {
    if (fail())
      log(LOG_INFO, "packet decrypt error: len0/len1: %d %d", static_cast<int>(cipherLength),
          written);
    return 1;
  }
  const uint16_t actual = byteSum(buffer.data(), plainLength);
  if (actual != sum) {
    if (fail())
      log(LOG_INFO, "packet decrypt error: packet %d len %d len0/len1 %d/%d checksum exp/act %u/%u",
          static_cast<int>(static_cast<uint16_t>(packet.seq)), static_cast<int>(n),
          static_cast<int>(packet.payloadLength), static_cast<int>(n), sum, actual);
    return 1;
  }
  packet.payload.assign(reinterpret_cast<const char*>(buffer.data()), plainLength);
  packet.payloadLength = plainLength;
  return 0;
}

bool PacketEncryption::reportDecryptError(uint64_t tick, int code) {
  const uint64_t last = lastErrorReport_.load();
  if (everReported_.load() && tick < last + kErrorReportIntervalMs) return false;
  lastErrorReport_.store(tick);
  everReported_.store(true);
  if (setup_.raiseError) setup_.raiseError(code);
  return true;
}

std::unique_ptr<CallPacketEncryption> makePacketEncryption(CallContext& callContext) {
  CallParameterCollection& params = callContext.parameters();
  if (params.misc.encryptionMasterKey.get().empty()) return nullptr;
  PacketEncryption::Setup setup;
  setup.appId = callContext.appId();
  setup.channelName = callContext.channelName();
  setup.mode = params.misc.encryptionMode.get();
  setup.secret = params.misc.encryptionMasterKey.get();
  if (PluginManager* plugins = callContext.context().pluginManager()) {
    setup.binding = plugins->getEncryptionPlugin();
  } else {
    // A context that was not started as a service has no plug-in manager:
    // the linked library, as the manager would bind it.
    static plugin::PluginEncryption linked(PluginManager::externalSymbolLoader());
    if (linked.enabled()) setup.binding = &linked;
  }
  CallContext* call = &callContext;
  setup.serverClock = [call](uint64_t& serverTs, uint64_t& localMs) {
    serverTs = call->serverTs();
    localMs = call->serverTsLocalMs();
  };
  setup.raiseError = [call](int code) { call->context().notification.onError(code, ""); };
  auto encryption = std::make_unique<PacketEncryption>(std::move(setup));
  if (!encryption->usable())
    log(LOG_ERROR,
        "packet encryption cannot start (no crypto binding or unknown cipher): media of this "
        "call is dropped instead of sent in clear");
  return encryption;
}

}  // namespace rtc
}  // namespace kovra
