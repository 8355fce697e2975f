// Packet encryption of one 1,416-byte payload (the largest it takes):
// - BM_PacketEncryptDecrypt: encipher on the send side and decipher on the
//   receive side, every check included, with the packet records reused as
//   the audio path reuses its buffers; reports the heap allocations per
//   packet (operator new is counted in this program);
// - BM_OpenSslXtsBaseline: what `openssl speed -evp aes-128-xts` measures
//   for the same block (EVP update only, no re-initialisation, no header,
//   no checks), encipher plus decipher, in the same run for the ratio.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/rtc/call/packet_encryption.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/services/plugin_encryption.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Out of line, so the compiler does not pair an inlined free() with a new
// expression and warn about a mismatch.
__attribute__((noinline)) void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kovra {
namespace rtc {
namespace {

constexpr size_t kPayload = 1416;

std::string payload() {
  std::string s(kPayload, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

void BM_PacketEncryptDecrypt(benchmark::State& state) {
  plugin::PluginEncryption binding;
  PacketEncryption::Setup setup;
  setup.appId = "bench-app";
  setup.channelName = "bench-room";
  setup.secret = "bench secret";
  setup.binding = &binding;
  PacketEncryption encryption(setup);
  const std::string plain = payload();
  audio_packet_t sent;
  audio_packet_t received;
  sent.payload.reserve(kPayload + 26);
  received.payload.reserve(kPayload + 26);
  received.uid = 7;
  uint16_t seq = 0;
  // One warm-up round makes the cipher contexts.
  for (int i = 0; i < 2; ++i) {
    sent.payload.assign(plain);
    sent.seq = ++seq;
    encryption.onFilterAudioPacket(sent);
    received.seq = sent.seq;
    received.payload.assign(sent.payload);
    encryption.onFilterAudioPacket(received);
  }
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    sent.payload.assign(plain);
    sent.seq = ++seq;
    if (encryption.onFilterAudioPacket(sent) != 0) state.SkipWithError("encrypt failed");
    received.seq = sent.seq;
    received.receiveTs = 1;
    received.payload.assign(sent.payload);
    if (encryption.onFilterAudioPacket(received) != 0) state.SkipWithError("decrypt failed");
    benchmark::DoNotOptimize(received.payload.data());
  }
  const double allocations = static_cast<double>(g_allocations.load() - before);
  state.counters["allocs_per_packet"] =
      benchmark::Counter(allocations / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload * 2);
}
BENCHMARK(BM_PacketEncryptDecrypt);

void BM_OpenSslXtsBaseline(benchmark::State& state) {
  const EVP_CIPHER* cipher = EVP_get_cipherbyname("aes-128-xts");
  unsigned char key[32];
  unsigned char iv[16] = {0};
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 13 + 1);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(enc, cipher, nullptr, key, iv);
  EVP_DecryptInit_ex(dec, cipher, nullptr, key, iv);
  const size_t block = (kPayload + 15) / 16 * 16;
  std::vector<unsigned char> in(block, 0x5A), mid(block), out(block);
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptUpdate(enc, mid.data(), &n, in.data(), static_cast<int>(block));
    EVP_DecryptUpdate(dec, out.data(), &n, mid.data(), static_cast<int>(block));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block * 2);
}
BENCHMARK(BM_OpenSslXtsBaseline);

}  // namespace
}  // namespace rtc
}  // namespace kovra

BENCHMARK_MAIN();
