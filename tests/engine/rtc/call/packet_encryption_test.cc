// Packet encryption: the bytes against Debian's python3-cryptography and
// hashlib (key derivation, XTS, the payload layout), the IEEE 1619 XTS
// vectors through our crypto binding, every receive check as a table of
// corrupted packets, and the error limiter on the packets' receive ticks.
#include "engine/rtc/call/packet_encryption.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/rtc/packets/rtc_packet.h"
#include "engine/services/plugin_encryption.h"

namespace kovra {
namespace rtc {
namespace {

// Exercises PacketEncryption and the crypto binding beneath it, first against outside references
// and then against themselves. One filter object serves both directions: a packet with uid 0 is
// enciphered in place and one with a remote uid is checked and deciphered, so most tests send a
// packet, turn it into its received form and feed it back. The filter returns 0 for a packet that
// passes, 1 for one that is dropped and -1 for a payload size it will not send. Receive failures
// are counted one by one, while error 120 is limited by the packets' receive time. The Harness
// supplies a fixed server clock, which makes the output repeatable.
std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
  return toHex(std::string(bytes.begin(), bytes.end()));
}

// Takes two digits at a time; a single digit left at the end is ignored, and an empty string gives
// an empty result.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Fixed clock pair: server seconds of a packet sent at tick t are
// (t + 7'000'123 - 1'000) / 1000.
constexpr uint64_t kServerTs = 7000123;
// With these values a packet sent at tick 5000 carries (5000 + 7000123 - 1000) / 1000 = 7004 in
// its header.
constexpr uint64_t kLocalMs = 1000;

struct Harness {
  plugin::PluginEncryption binding;
  std::vector<int> errors;
  // Declared last and so destroyed first, because the filter holds a pointer to binding and a
  // callback that writes to errors.
  std::unique_ptr<PacketEncryption> encryption;

  explicit Harness(const std::string& mode = "", const std::string& secret = "secret",
                   const std::string& appId = "app", const std::string& channel = "room") {
    PacketEncryption::Setup setup;
    setup.appId = appId;
    setup.channelName = channel;
    setup.mode = mode;
    setup.secret = secret;
    setup.binding = &binding;
    setup.serverClock = [](uint64_t& serverTs, uint64_t& localMs) {
      serverTs = kServerTs;
      localMs = kLocalMs;
    };
    // The callback captures this, so a Harness must stay at the address where it was built.
    setup.raiseError = [this](int code) { errors.push_back(code); };
    encryption = std::make_unique<PacketEncryption>(std::move(setup));
  }
};

audio_packet_t outgoingAudio(const std::string& payload, uint16_t seq, uint64_t tick,
                             uint8_t voiced = 1) {
  audio_packet_t p;
  // A uid of 0 marks the packet as our own, which selects the enciphering side of the filter.
  p.uid = 0;
  p.seq = seq;
  p.ts = tick;
  p.voiced = voiced;
  p.payload = payload;
  p.payloadLength = static_cast<uint16_t>(payload.size());
  return p;
}

// The received form of a sent packet: same seq and payload, a remote uid.
template <typename P>
P asReceived(const P& sent, uint64_t receiveTick) {
  P p = sent;
  // Any remote uid would do; being other than 0 is what sends the packet down the receive path.
  p.uid = 42;
  // The error limiter runs on this value, so tests control it without waiting.
  p.receiveTs = receiveTick;
  return p;
}

// Since 31 is odd, the bytes repeat only after 256 positions, so swapped or shifted blocks are
// visible. The salt moves the start: salt 0 begins with 5, 36, 67 and salt 1 with 12.
std::string pattern(size_t n, int salt = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + salt * 7 + 5) & 0xFF);
  return s;
}

// ---------------------------------------------------------------- outside check

const char kReferenceScript[] = R"PY(
import hashlib, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

def bytes_to_key(password, key_len, iv_len):
    # EVP_BytesToKey: SHA-1, no salt, one round.
    out, block = b"", b""
    while len(out) < key_len + iv_len:
        block = hashlib.sha1(block + password).digest()
        out += block
    return out[:key_len], out[key_len:key_len + iv_len]

for line in open(sys.argv[1]):
    mode, app, chan, secret, seconds, seq, plain = line.split()
    key_len = {"aes-128-xts": 32, "aes-256-xts": 64}[mode]
    key, iv = bytes_to_key(bytes.fromhex(app) + bytes.fromhex(chan) + bytes.fromhex(secret), key_len, 16)
    plain = bytes.fromhex(plain)
    padded = plain + b"\0" * ((-len(plain)) % 16)
    enc = Cipher(algorithms.AES(key), modes.XTS(iv)).encryptor()
    body = enc.update(padded) + enc.finalize()
    header = int(seconds).to_bytes(4, "big") + int(seq).to_bytes(2, "big") + \
        len(plain).to_bytes(2, "big") + (sum(plain) % 65536).to_bytes(2, "big")
    print(key.hex(), iv.hex(), (header + body).hex())
)PY";

// Runs the configured interpreter with just the import; exit status 0 means the module is there.
// Output is discarded, as a missing module is an ordinary reason to skip.
bool havePythonCryptography() {
  const std::string command =
      std::string(KOVRA_PYTHON) + " -c 'import cryptography' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

struct Case {
  std::string mode, appId, channel, secret;
  std::string plain;
  uint16_t seq;
  uint64_t tick;
};

TEST(PacketEncryptionBytes, MatchPythonCryptographyAndHashlib) {
  if (!havePythonCryptography())
    GTEST_SKIP() << "python3-cryptography is not installed for " << KOVRA_PYTHON
                 << " (scripts/install-deps installs it)";
  // The lengths cover whole blocks (16), one byte over a block (17), the largest payload accepted
  // (1416) and some in between. Sequence 65535 fills both header bytes, and tick 1 gives 6999
  // seconds after the division.
  const std::vector<Case> cases = {
      {"aes-128-xts", "app", "room", "secret", pattern(100), 7, 5000},
      {"aes-128-xts", "0123456789abcdef0123456789abcdef", "channel with spaces", "s3cr3t!",
       pattern(16, 1), 65535, 123456},
      {"aes-128-xts", "app", "room", "secret", pattern(1416, 2), 1, 99999},
      {"aes-128-xts", "a", "b", "another secret", pattern(17, 3), 300, 1},
      {"aes-256-xts", "app", "room", "secret", pattern(100, 4), 9, 5000},
      {"aes-256-xts", "app", "ch", "x", pattern(333, 5), 40000, 2000000},
  };
  // A writable array, because mkdtemp replaces the six X characters in place.
  char dir[] = "/tmp/kovra_encXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string script = std::string(dir) + "/reference.py";
  const std::string input = std::string(dir) + "/cases.txt";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python opens it.
  std::ofstream(script) << kReferenceScript;
  {
    // Text fields go out in hex because the script splits each line at white space and one channel
    // name contains spaces. For the same reason no field may be empty. The block closes the file
    // before the script runs.
    std::ofstream in(input);
    for (const Case& c : cases)
      in << c.mode << ' ' << toHex(c.appId) << ' ' << toHex(c.channel) << ' ' << toHex(c.secret)
         << ' ' << (c.tick + kServerTs - kLocalMs) / 1000 << ' ' << c.seq << ' ' << toHex(c.plain)
         << '\n';
  }
  // Standard error is merged into the output so that a Python traceback appears in the message of
  // the assertion below.
  FILE* pipe =
      popen((std::string(KOVRA_PYTHON) + " " + script + " " + input + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  // pclose waits for the script and returns its status, which has to be known before the output is
  // parsed.
  ASSERT_EQ(pclose(pipe), 0) << output;
  std::remove(script.c_str());
  std::remove(input.c_str());
  rmdir(dir);

  std::istringstream lines(output);
  // The script prints one line for each input line, in order, so the results pair up with the
  // cases without an index.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.plain.size()));
    std::string key, iv, payload;
    ASSERT_TRUE(static_cast<bool>(lines >> key >> iv >> payload));
    Harness h(c.mode, c.secret, c.appId, c.channel);
    ASSERT_TRUE(h.encryption->usable());
    EXPECT_EQ(toHex(h.encryption->key()), key);
    EXPECT_EQ(toHex(h.encryption->iv()), iv);
    audio_packet_t p = outgoingAudio(c.plain, c.seq, c.tick);
    ASSERT_EQ(h.encryption->onFilterAudioPacket(p), 0);
    // Compares header and body together. For the first case that is 4 bytes of seconds, 2 of
    // sequence, 2 of length and 2 of byte sum, then 100 bytes padded to 112, 122 in all.
    EXPECT_EQ(toHex(p.payload), payload);
    EXPECT_EQ(p.payloadLength, p.payload.size());

    // And back.
    audio_packet_t r = asReceived(p, 10);
    ASSERT_EQ(h.encryption->onFilterAudioPacket(r), 0);
    EXPECT_EQ(r.payload, c.plain);
    // The length field in the header tells the receiver to cut the padding off again, here from
    // 112 back to 100 in the first case.
    EXPECT_EQ(r.payloadLength, c.plain.size());
  }
}

// ---------------------------------------------------------------- IEEE 1619

struct XtsVector {
  // The two 16-byte halves in hex: the first keys the data cipher and the second the tweak cipher.
  const char* key;  // key1 || key2
  const char* tweak;
  std::string plain;
  // 32 bytes. For vectors 2 and 3 that is the whole ciphertext; for vector 4 it is the start of
  // 512.
  const char* cipherPrefix;  // the first bytes of the ciphertext
};

TEST(CryptoBinding, Ieee1619XtsVectors) {
  plugin::PluginEncryption binding;
  ASSERT_TRUE(binding.enabled());
  ASSERT_TRUE(binding.functions().isValid());
  // The bytes 0 to 255, twice over.
  std::string counting;
  for (int i = 0; i < 512; ++i) counting += static_cast<char>(i & 0xFF);
  const std::vector<XtsVector> vectors = {
      // Vector 2.
      {"1111111111111111111111111111111122222222222222222222222222222222",
       "33333333330000000000000000000000", fromHex(std::string(64, '4')),
       "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0"},
      // Vector 3.
      {"fffefdfcfbfaf9f8f7f6f5f4f3f2f1f022222222222222222222222222222222",
       "33333333330000000000000000000000", fromHex(std::string(64, '4')),
       "af85336b597afc1a900b2eb21ec949d292df4c047e0b21532186a5971a227a89"},
      // Vector 4 (512 bytes; its first two blocks).
      {"2718281828459045235360287471352631415926535897932384626433832795",
       "00000000000000000000000000000000", counting,
       "27a7479befa1d476489f308cd4cfa6e2a96e4bbe3208ff25287dd3819616e89c"},
  };
  const EVP_CIPHER* cipher = binding.functions().EVP_get_cipherbyname("aes-128-xts");
  ASSERT_NE(cipher, nullptr);
  for (const XtsVector& v : vectors) {
    const std::string key = fromHex(v.key);
    const std::string tweak = fromHex(v.tweak);
    // A new context for each vector, used first to encipher and then to decipher, so the same
    // context also has to cope with the change of direction.
    plugin::EncryptionContext* context = binding.createCipherContext(cipher);
    ASSERT_NE(context, nullptr);
    std::vector<uint8_t> out(v.plain.size());
    const int n = binding.encryptBuffer(
        context, out.data(), reinterpret_cast<const uint8_t*>(v.plain.data()),
        static_cast<int>(v.plain.size()), reinterpret_cast<const uint8_t*>(key.data()),
        reinterpret_cast<const uint8_t*>(tweak.data()));
    ASSERT_EQ(n, static_cast<int>(v.plain.size()));
    EXPECT_EQ(toHex(out).substr(0, std::string(v.cipherPrefix).size()), v.cipherPrefix);
    std::vector<uint8_t> back(out.size());
    ASSERT_EQ(binding.decryptBuffer(context, back.data(), out.data(), n,
                                    reinterpret_cast<const uint8_t*>(key.data()),
                                    reinterpret_cast<const uint8_t*>(tweak.data())),
              n);
    // Covers the full length, so the part of vector 4 beyond the compared prefix is at least shown
    // to be reversible.
    EXPECT_EQ(std::string(back.begin(), back.end()), v.plain);
    binding.destroyCipherContext(context);
  }
}

// A context that stays keyed across packets gives each buffer exactly what
// a fresh context gives it (the fresh ones are checked against the vectors
// above), whatever the order of tweaks and lengths; decipher likewise.
TEST(CryptoBinding, KeyedContextTreatsEveryBufferAsItsOwnDataUnit) {
  plugin::PluginEncryption binding;
  ASSERT_TRUE(binding.enabled());
  const EVP_CIPHER* cipher = binding.functions().EVP_get_cipherbyname("aes-128-xts");
  ASSERT_NE(cipher, nullptr);
  const std::string key = fromHex(std::string(32, '1') + std::string(32, '2'));
  const std::string tweakA = fromHex("33333333330000000000000000000000");
  const std::string tweakB = fromHex("00000000000000000000000000000001");
  auto u8 = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  // The reference for the long-lived contexts: one buffer through a context made for it alone. A
  // failed call gives an empty vector, which cannot equal a real result.
  auto once = [&](bool encrypt, const std::string& tweak, const std::string& in) {
    plugin::EncryptionContext* fresh = binding.createCipherContext(cipher);
    std::vector<uint8_t> out(in.size());
    const int n = encrypt ? binding.encryptBuffer(fresh, out.data(), u8(in),
                                                  static_cast<int>(in.size()), u8(key), u8(tweak))
                          : binding.decryptBuffer(fresh, out.data(), u8(in),
                                                  static_cast<int>(in.size()), u8(key), u8(tweak));
    binding.destroyCipherContext(fresh);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  };
  struct Step {
    const std::string* tweak;
    std::string plain;
  };
  // Each step changes something that leftover state could spoil: the same buffer again, a shorter
  // one, another tweak, back to the first tweak, and finally a single block, the least XTS
  // accepts. 1424 is 1416 rounded up to whole blocks.
  const std::vector<Step> steps = {{&tweakA, pattern(1424, 1)}, {&tweakA, pattern(1424, 1)},
                                   {&tweakA, pattern(48, 2)},   {&tweakB, pattern(1424, 1)},
                                   {&tweakA, pattern(1424, 1)}, {&tweakA, pattern(16, 3)}};
  // One context for each direction, kept for all the steps, so the key set up by the first call
  // can stay in place.
  plugin::EncryptionContext* enc = binding.createCipherContext(cipher);
  plugin::EncryptionContext* dec = binding.createCipherContext(cipher);
  ASSERT_NE(enc, nullptr);
  ASSERT_NE(dec, nullptr);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& step = steps[i];
    std::vector<uint8_t> sealed(step.plain.size());
    ASSERT_EQ(binding.encryptBuffer(enc, sealed.data(), u8(step.plain),
                                    static_cast<int>(step.plain.size()), u8(key), u8(*step.tweak)),
              static_cast<int>(step.plain.size()));
    EXPECT_EQ(sealed, once(true, *step.tweak, step.plain));
    const std::string sealedText(sealed.begin(), sealed.end());
    std::vector<uint8_t> opened(sealed.size());
    ASSERT_EQ(binding.decryptBuffer(dec, opened.data(), sealed.data(),
                                    static_cast<int>(sealed.size()), u8(key), u8(*step.tweak)),
              static_cast<int>(sealed.size()));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), step.plain);
    // Deciphering is compared with a fresh context as well as with the plain text, so both
    // directions meet the same standard.
    const std::vector<uint8_t> openedFresh = once(false, *step.tweak, sealedText);
    EXPECT_EQ(opened, openedFresh);
  }
  // A failed update (too short for XTS) leaves the context usable.
  uint8_t tiny[8] = {0};
  uint8_t tinyOut[8];
  // 8 bytes are less than one 16-byte block, so nothing is produced and the call returns 0.
  EXPECT_EQ(binding.encryptBuffer(enc, tinyOut, tiny, 8, u8(key), u8(tweakA)), 0);
  std::vector<uint8_t> again(steps[0].plain.size());
  ASSERT_EQ(binding.encryptBuffer(enc, again.data(), u8(steps[0].plain),
                                  static_cast<int>(again.size()), u8(key), u8(tweakA)),
            static_cast<int>(again.size()));
  // Step 0 has to give the same bytes as before, although the last call on this context failed.
  EXPECT_EQ(again, once(true, tweakA, steps[0].plain));
  binding.destroyCipherContext(enc);
  binding.destroyCipherContext(dec);
}

TEST(CryptoBinding, ShimsKeepTheOldNamesMeaningful) {
  plugin::PluginEncryption binding;
  const crypto::crypto_func_t& f = binding.functions();
  ASSERT_NE(f.OPENSSL_add_all_algorithms_noconf, nullptr);
  ASSERT_NE(f.EVP_cleanup, nullptr);
  ASSERT_NE(f.EVP_CIPHER_CTX_init, nullptr);
  f.OPENSSL_add_all_algorithms_noconf();
  // The ciphers are there without anything being loaded.
  EXPECT_NE(f.EVP_get_cipherbyname("aes-256-xts"), nullptr);
  EVP_CIPHER_CTX* context = f.EVP_CIPHER_CTX_new();
  ASSERT_NE(context, nullptr);
  // EVP_CIPHER_CTX_new already returns an initialised context; the explicit call must still
  // succeed, so that code written as new followed by init keeps working.
  EXPECT_EQ(f.EVP_CIPHER_CTX_init(context), 1);
  f.EVP_CIPHER_CTX_free(context);
}

// A loader that knows only some names leaves the binding off (and the
// packet encryption without a cipher, which then drops media).
void* partialLoader(const char* name) {
  // The one name it knows resolves to the real function, so the binding cannot be rejected merely
  // because everything is null.
  if (std::string(name) == "EVP_get_cipherbyname")
    return reinterpret_cast<void*>(crypto::crypto_func_t::linked().EVP_get_cipherbyname);
  return nullptr;
}

TEST(CryptoBinding, IncompleteLoaderIsNotEnabled) {
  plugin::PluginEncryption binding(&partialLoader);
  EXPECT_FALSE(binding.enabled());
  EXPECT_FALSE(binding.functions().isValid());
}

// ---------------------------------------------------------------- sizes

TEST(PacketEncryption, PayloadSizes) {
  Harness h;
  ASSERT_TRUE(h.encryption->usable());
  struct Row {
    size_t plain;
    int result;
    size_t wire;
  };
  // The wire size is the plain size rounded up to 16, plus 10 for the header: 100 becomes 112 +
  // 10, and 1 becomes 16 + 10. The limit applies before padding: 1417 would also round to 1424,
  // yet it is refused. Refused payloads keep their size.
  const Row rows[] = {{100, 0, 122},   {16, 0, 26},      {1, 0, 26},
                      {1416, 0, 1434}, {1417, -1, 1417}, {0, -1, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plain);
    audio_packet_t p = outgoingAudio(pattern(row.plain), 3, 5000);
    EXPECT_EQ(h.encryption->onFilterAudioPacket(p), row.result);
    EXPECT_EQ(p.payload.size(), row.wire);
    video_packet_t v;
    v.seq = 3;
    v.payload = pattern(row.plain);
    EXPECT_EQ(h.encryption->onFilterVideoPacket(v), row.result);
    EXPECT_EQ(v.payload.size(), row.wire);
  }
}

// One filter enciphering packet after packet gives each the bytes a new
// filter gives it (checked against python3-cryptography above), on audio
// and video alike, and deciphers each.
TEST(PacketEncryption, LaterPacketsMatchAFreshFilter) {
  Harness h;
  // Long and short packets alternate, so bytes left in a buffer by a long one would show up in the
  // next. 65 needs a padded block while 64 does not.
  const size_t sizes[] = {1416, 100, 1416, 64, 65, 1, 1416};
  uint16_t seq = 40;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string plain = pattern(size, static_cast<int>(size % 7));
    audio_packet_t p = outgoingAudio(plain, ++seq, 5000);
    ASSERT_EQ(h.encryption->onFilterAudioPacket(p), 0);
    // Same settings and clock but no earlier packets, so any difference comes from state the first
    // filter kept.
    Harness fresh;
    audio_packet_t q = outgoingAudio(plain, seq, 5000);
    ASSERT_EQ(fresh.encryption->onFilterAudioPacket(q), 0);
    EXPECT_EQ(p.payload, q.payload);
    // Goes back through the filter that is also sending, so enciphering and deciphering take turns
    // on one object.
    audio_packet_t r = asReceived(p, 6000);
    ASSERT_EQ(h.encryption->onFilterAudioPacket(r), 0);
    EXPECT_EQ(r.payload, plain);

    video_packet_t v;
    v.seq = seq;
    v.ts = 5000;
    v.payload = plain;
    ASSERT_EQ(h.encryption->onFilterVideoPacket(v), 0);
    // With the same sequence, tick and content, video must give the same bytes as audio: the media
    // kind does not enter the key, the tweak or the header.
    EXPECT_EQ(v.payload, q.payload);
  }
  EXPECT_TRUE(h.errors.empty());
  EXPECT_EQ(h.encryption->receiveFailures(), 0u);
}

// Comfort-noise packets (voice flag 0) are enciphered like speech, and
// come back without an error.
TEST(PacketEncryption, SilencePacketsAreEncipheredToo) {
  Harness h;
  const std::string plain = pattern(40, 9);
  audio_packet_t p = outgoingAudio(plain, 11, 5000, 0);
  ASSERT_EQ(h.encryption->onFilterAudioPacket(p), 0);
  // The 10 header bytes and 40 bytes padded to 48.
  EXPECT_EQ(p.payload.size(), 10u + 48u);
  EXPECT_EQ(p.payload.find(plain), std::string::npos);
  audio_packet_t r = asReceived(p, 100);
  ASSERT_EQ(h.encryption->onFilterAudioPacket(r), 0);
  EXPECT_EQ(r.payload, plain);
  EXPECT_TRUE(h.errors.empty());
}

TEST(PacketEncryption, Aes256UsesA64ByteKey) {
  Harness h("aes-256-xts");
  ASSERT_TRUE(h.encryption->usable());
  // XTS takes two keys, so AES-256 needs 2 * 32 bytes. The tweak stays at one 16-byte block for
  // either key size.
  EXPECT_EQ(h.encryption->key().size(), 64u);
  EXPECT_EQ(h.encryption->iv().size(), 16u);
}

// A cipher the library does not know: nothing passes either way, not even
// silence, so no media leaves in clear.
TEST(PacketEncryption, UnknownCipherDropsEverything) {
  Harness h("aes-999-xts");
  EXPECT_FALSE(h.encryption->usable());
  // Both voice flags are tried, because silence must not slip through as an exception. The result
  // is 1, dropped, rather than the -1 of an unsuitable size.
  for (uint8_t voiced : {0, 1}) {
    audio_packet_t p = outgoingAudio(pattern(50), 1, 5000, voiced);
    EXPECT_EQ(h.encryption->onFilterAudioPacket(p), 1);
    audio_packet_t r = asReceived(p, 5);
    EXPECT_EQ(h.encryption->onFilterAudioPacket(r), 1);
  }
  video_packet_t v;
  v.payload = pattern(50);
  EXPECT_EQ(h.encryption->onFilterVideoPacket(v), 1);
}

TEST(PacketEncryption, DifferentSecretsDoNotDecipher) {
  Harness a("", "secret one");
  Harness b("", "secret two");
  audio_packet_t p = outgoingAudio(pattern(200), 77, 5000);
  ASSERT_EQ(a.encryption->onFilterAudioPacket(p), 0);
  audio_packet_t r = asReceived(p, 3000);
  // The header still parses, since it is not enciphered, but the wrong key yields other bytes and
  // their sum no longer fits. All inputs are fixed, so the outcome is the same on each run.
  EXPECT_EQ(b.encryption->onFilterAudioPacket(r), 1);
  EXPECT_EQ(b.errors, std::vector<int>({120}));
}

// ---------------------------------------------------------------- receive checks

struct Corruption {
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture. Both arguments are references
  // into the received packet, which is changed in place.
  void (*apply)(std::string& payload, uint32_t& seq);
};

// Writes the high byte first, as the header fields are laid out: seconds at 0, sequence at 4,
// length at 6, sum at 8 and the body from 10. The string must already reach past at + 1.
void putU16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}

TEST(PacketEncryption, EveryReceiveCheckDropsAndCounts) {
  // Each entry starts from a good packet of 122 bytes, 10 of header and 112 of body. Length 113 is
  // the smallest that exceeds the body. Byte 50 lies in the third cipher block; XTS garbles that
  // whole block when one bit changes, which the byte sum reveals. Byte 9 is the low half of the
  // sum itself.
  const Corruption corruptions[] = {
      {"short", [](std::string& s, uint32_t&) { s.resize(10); }},
      {"header only and a bit", [](std::string& s, uint32_t&) { s.resize(10 + 20); }},
      {"misaligned", [](std::string& s, uint32_t&) { s.resize(s.size() - 1); }},
      {"wrong seq", [](std::string&, uint32_t& seq) { seq += 1; }},
      {"L too large", [](std::string& s, uint32_t&) { putU16(s, 6, 113); }},
      {"flipped ciphertext byte", [](std::string& s, uint32_t&) { s[50] ^= 0x01; }},
      {"flipped sum", [](std::string& s, uint32_t&) { s[9] ^= 0x01; }},
      {"too long for the buffer",
       [](std::string& s, uint32_t&) { s.append(1456 - s.size(), '\x55'); }},
  };
  for (const Corruption& c : corruptions) {
    SCOPED_TRACE(c.name);
    // A new harness for each entry: with a shared one the limiter would swallow the second error
    // 120, as all the packets carry receive tick 10000.
    Harness h;
    audio_packet_t p = outgoingAudio(pattern(100), 500, 5000);
    ASSERT_EQ(h.encryption->onFilterAudioPacket(p), 0);
    audio_packet_t r = asReceived(p, 10000);
    c.apply(r.payload, r.seq);
    EXPECT_EQ(h.encryption->onFilterAudioPacket(r), 1);
    EXPECT_EQ(h.encryption->receiveFailures(), 1u);
    EXPECT_EQ(h.errors, std::vector<int>({120}));
  }
}

// Error 120 at most once per 2000 ms of receive time, whatever fails and
// on which media kind; good packets in between change nothing.
TEST(PacketEncryption, ErrorReportedAtMostEvery2Seconds) {
  Harness h;
  audio_packet_t good = outgoingAudio(pattern(64), 1, 5000);
  ASSERT_EQ(h.encryption->onFilterAudioPacket(good), 0);
  video_packet_t goodVideo;
  goodVideo.seq = 2;
  goodVideo.payload = pattern(64, 1);
  ASSERT_EQ(h.encryption->onFilterVideoPacket(goodVideo), 0);

  // Works on a copy, so the good packet can be used again. The raised sequence no longer matches
  // the one in the header.
  auto badAudio = [&](uint64_t tick) {
    audio_packet_t r = asReceived(good, tick);
    r.seq += 1;
    return h.encryption->onFilterAudioPacket(r);
  };
  auto badVideo = [&](uint64_t tick) {
    video_packet_t r = asReceived(goodVideo, tick);
    // 11 bytes hold the header and a single byte of body, so this fails for another reason than
    // the audio packets do.
    r.payload.resize(11);
    return h.encryption->onFilterVideoPacket(r);
  };
  EXPECT_EQ(badAudio(100000), 1);
  EXPECT_EQ(badVideo(100500), 1);
  // 1999 ms after the error at 100000, so it is still held back, but it is counted as a failure.
  EXPECT_EQ(badAudio(101999), 1);
  EXPECT_EQ(h.errors.size(), 1u);
  audio_packet_t fine = asReceived(good, 101000);
  EXPECT_EQ(h.encryption->onFilterAudioPacket(fine), 0);
  // Exactly 2000 ms after the last error is enough. The failure at 101999 did not move the window,
  // which starts at the last error raised and not at the last failure.
  EXPECT_EQ(badVideo(102000), 1);
  EXPECT_EQ(h.errors.size(), 2u);
  EXPECT_EQ(badAudio(103000), 1);
  // 2001 ms after the error at 102000, so the third one goes out; the failure at 103000 in between
  // was held back.
  EXPECT_EQ(badAudio(104001), 1);
  EXPECT_EQ(h.errors, std::vector<int>({120, 120, 120}));
  // All six bad packets count, including the three that raised no error.
  EXPECT_EQ(h.encryption->receiveFailures(), 6u);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
