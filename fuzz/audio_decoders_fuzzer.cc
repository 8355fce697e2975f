// libFuzzer target: arbitrary payloads into every audio decoder a remote
// user's packets can reach: PCM16B, G.711 A- and mu-law, G.722, comfort
// noise SID frames, the Opus wrapper (decode, in-band FEC, concealment and
// the duration estimates) and AAC in ADTS and raw form.
//
// The first byte picks the decoder and its set-up; the rest is a run of
// packets, each a two-byte length followed by that many bytes (cut at the
// end). Every packet is copied to an exact-size heap block so that a read
// past it is caught. A decoder may refuse a packet, but a sample count it
// reports must fit the output it was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/audio_coding/neteq/comfort_noise_codec.h"
#include "media/codecs/fdk_aac_interface.h"
#include "media/codecs/g711_interface.h"
#include "media/codecs/g722_interface.h"
#include "media/codecs/opus_interface.h"
#include "media/codecs/pcm16b/pcm16b.h"

namespace {

// Room for the largest output any decoder here may write: 120 ms of stereo
// at 48 kHz for Opus, 2048 x 8 for AAC, 2 x 16383 for G.722.
constexpr int kOutSamples = 40000;

void check_count(int count, int limit) {
  if (count > limit) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::quiet_log();
  kovra::fuzz::Input in(data, size);
  const uint8_t control = in.u8();
  std::vector<int16_t> out(kOutSamples);
  int16_t speech_type = 0;

  G722DecInst* g722 = nullptr;
  CNG_dec_inst* cng = nullptr;
  OpusDecInst* opus = nullptr;
  FDKAACDecInst* aac = nullptr;
  const int kind = control % 6;
  const int opus_channels = (control & 0x10) ? 2 : 1;
  static const int32_t kOpusRates[4] = {8000, 16000, 24000, 48000};
  const int32_t opus_rate = kOpusRates[(control >> 5) & 3];
  switch (kind) {
    case 2:
      if (KovraRtcG722_CreateDecoder(&g722) != 0 || KovraRtcG722_DecoderInit(g722) != 0) std::abort();
      break;
    case 3:
      if (KovraRtcCng_CreateDec(&cng) != 0 || KovraRtcCng_InitDec(cng) != 0) std::abort();
      break;
    case 4:
      if (KovraRtcOpus_DecoderCreate(&opus, opus_rate, opus_channels) != 0) std::abort();
      KovraRtcOpus_DecoderInit(opus);
      break;
    case 5: {
      const bool adts = (control & 0x10) == 0;
      if (KovraRtcFDKAAC_CreateDecoder(&aac, adts ? 1 : 0) != 0) std::abort();
      KovraRtcFDKAAC_DecoderInit(aac, (control & 0x20) ? 1 : 0);
      if (!adts) {
        static const int32_t kAacRates[4] = {16000, 32000, 44100, 48000};
        KovraRtcFDKAAC_DecoderConfigRaw(aac, kAacRates[(control >> 6) & 3],
                                        static_cast<int16_t>(1 + ((control >> 5) & 1)));
      }
      break;
    }
    default:
      break;
  }

  for (int packets = 0; !in.empty() && packets < 64; packets++) {
    const std::string bytes = in.string16();
    // An exact-size heap copy (at least one byte, so malloc gives a block).
    const int16_t len = static_cast<int16_t>(bytes.size() > 16383 ? 16383 : bytes.size());
    uint8_t* payload = static_cast<uint8_t*>(std::malloc(len > 0 ? len : 1));
    std::memcpy(payload, bytes.data(), static_cast<size_t>(len));
    switch (kind) {
      case 0: {
        const int16_t n = (packets & 1)
                              ? KovraRtcPcm16b_DecodeW16(nullptr, payload, len, out.data(), &speech_type)
                              : KovraRtcPcm16b_Decode(payload, len, out.data());
        if (n != len / 2) std::abort();
        break;
      }
      case 1: {
        const int16_t n = (control & 0x10)
                              ? KovraRtcG711_DecodeA(nullptr, payload, len, out.data(), &speech_type)
                              : KovraRtcG711_DecodeU(nullptr, payload, len, out.data(), &speech_type);
        if (n != len) std::abort();
        break;
      }
      case 2: {
        const int16_t n = KovraRtcG722_Decode(g722, payload, len, out.data(), &speech_type);
        check_count(n, 2 * len);
        break;
      }
      case 3: {
        // A SID frame, then some noise of a length the input picks.
        KovraRtcCng_UpdateSid(cng, payload, len);
        const int16_t n = static_cast<int16_t>(len > 0 ? (payload[0] % 4 + 1) * 160 : 80);
        KovraRtcCng_Generate(cng, out.data(), n, static_cast<int16_t>(packets == 0));
        break;
      }
      case 4: {
        const int max = 5760 * opus_channels;
        const uint8_t mode = len > 0 ? payload[len - 1] & 3 : 0;
        if (mode == 1) {
          check_count(KovraRtcOpus_DecodeFec(opus, payload, len, out.data(), &speech_type) *
                          opus_channels,
                      max);
        } else if (mode == 2) {
          check_count(KovraRtcOpus_DecodePlc(opus, out.data(), 1) * opus_channels, max);
        } else {
          check_count(KovraRtcOpus_Decode(opus, payload, len, out.data(), &speech_type) *
                          opus_channels,
                      max);
        }
        KovraRtcOpus_DurationEst(opus, payload, len);
        KovraRtcOpus_FecDurationEst(payload, len);
        KovraRtcOpus_PacketHasFec(payload, len);
        break;
      }
      case 5: {
        const int16_t n = KovraRtcFDKAAC_Decode(aac, payload, len, out.data(), &speech_type);
        check_count(n, 2048);
        break;
      }
    }
    std::free(payload);
  }

  if (g722 != nullptr) KovraRtcG722_FreeDecoder(g722);
  if (cng != nullptr) KovraRtcCng_FreeDec(cng);
  if (opus != nullptr) KovraRtcOpus_DecoderFree(opus);
  if (aac != nullptr) KovraRtcFDKAAC_FreeDecoder(aac);
  return 0;
}
