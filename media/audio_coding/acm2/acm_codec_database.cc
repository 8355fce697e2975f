#include "media/audio_coding/acm2/acm_codec_database.h"

#include <strings.h>

#include "media/audio_coding/acm2/acm_cng.h"
#include "media/audio_coding/acm2/acm_deferred_wrappers.h"
#include "media/audio_coding/acm2/acm_fdk_aac.h"
#include "media/audio_coding/acm2/acm_g722.h"
#include "media/audio_coding/acm2/acm_hw_aac.h"
#include "media/audio_coding/acm2/acm_opus.h"
#include "media/audio_coding/acm2/acm_pcm16b.h"
#include "media/audio_coding/acm2/acm_red.h"

namespace KovraRTC {
namespace acm2 {

const CodecInst ACMCodecDB::database_[kNumCodecs + 1] = {
    {107, "L16", 8000, 80, 1, 128000},
    {108, "L16", 16000, 160, 1, 256000},
    {109, "L16", 32000, 320, 1, 512000},
    {9, "G722", 16000, 320, 1, 64000},
    {119, "G722_2ch", 16000, 320, 2, 64000},
    {120, "OPUS", 16000, 320, 1, 16000},
    {121, "OPUSSWB", 32000, 640, 1, 25000},
    {122, "OPUSFB", 48000, 960, 1, 64000},
    {13, "CN", 8000, 160, 1, 0},
    {98, "CN", 16000, 320, 1, 0},
    {99, "CN", 32000, 640, 1, 0},
    {127, "red", 8000, 0, 1, 0},
    {86, "SILK", 8000, 160, 1, 8000},
    {83, "SILKWB", 16000, 320, 1, 16000},
    {82, "RUVA", 16000, 320, 1, 9600},
    {85, "QERD", 32000, 640, 1, 18000},
    {84, "HELP", 8000, 160, 1, 2000},
    {87, "HELP", 8000, 160, 1, 4000},
    {79, "HEAAC", 32000, 1920, 1, 24000},
    {78, "HEAAC_2ch", 48000, 1920, 2, 32000},
    {77, "HWAAC", 32000, 960, 1, 32000},
    {75, "AACLC", 48000, 960, 1, 96000},
    {74, "AACLC_2ch", 48000, 960, 2, 192000},
    {-1, "Null", -1, -1, -1, -1}};

const ACMCodecDB::CodecSettings ACMCodecDB::codec_settings_[kNumCodecs + 1] = {
    {4, {80, 160, 240, 320}, 0, 2, false},
    {4, {160, 320, 480, 640}, 0, 2, false},
    {2, {320, 640}, 0, 2, false},
    {6, {160, 320, 480, 640, 800, 960}, 0, 2, false},
    {6, {160, 320, 480, 640, 800, 960}, 0, 2, false},
    {4, {160, 320, 480, 640}, 0, 1, false},
    {3, {160, 320, 640}, 0, 1, false},
    {6, {120, 240, 480, 960, 1920, 2880}, 0, 1, false},
    {1, {160}, 160, 1, false},
    {1, {320}, 320, 1, false},
    {1, {640}, 640, 1, false},
    {1, {0}, 0, 1, false},
    {1, {160}, 0, 1, false},
    {1, {320}, 0, 1, false},
    {1, {320}, 0, 1, false},
    {1, {640}, 0, 1, false},
    {1, {160}, 0, 1, false},
    {1, {160}, 0, 1, false},
    {1, {1920}, 0, 1, false},
    {1, {1920}, 0, 2, false},
    {1, {960}, 0, 1, false},
    {1, {960}, 0, 1, false},
    {1, {960}, 0, 2, false},
    {-1, {-1}, -1, -1, false}};

const int ACMCodecDB::neteq_decoders_[kNumCodecs + 1] = {
    8, 9, 10, 17, 18, 30, 32, 33, 25, 26, 27, 19, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, -1};

int ACMCodecDB::Codec(int codec_id, CodecInst* codec_inst) {
  if (codec_id < 0 || codec_id >= kNumCodecs || codec_inst == nullptr) return -1;
  *codec_inst = database_[codec_id];
  return 0;
}

int ACMCodecDB::CodecId(const char* payload_name, int frequency, int channels, int rate) {
  if (payload_name == nullptr) return -1;
  // Only the exact name "opus" may be sent with either channel count.
  const bool is_opus = strcasecmp(payload_name, "opus") == 0;
  for (int id = 0; id < kNumCodecs; id++) {
    const CodecInst& row = database_[id];
    if (strcasecmp(row.plname, payload_name) != 0) continue;
    if (frequency != -1 && frequency != row.plfreq) continue;
    if (is_opus) {
      if (channels != 1 && channels != 2) continue;
    } else if (channels != row.channels) {
      continue;
    }
    if (rate != -1 && rate != row.rate) continue;
    return id;
  }
  return -1;
}

int ACMCodecDB::CodecNumber(const CodecInst& codec_inst, int* mirror_id) {
  char name[sizeof(codec_inst.plname) + 1] = {0};
  for (size_t i = 0; i < sizeof(codec_inst.plname) && codec_inst.plname[i]; i++)
    name[i] = codec_inst.plname[i];
  const int id = CodecId(name, codec_inst.plfreq, codec_inst.channels, codec_inst.rate);
  if (id == -1) return kInvalidCodec;
  if (!ValidPayloadType(codec_inst.pltype)) return kInvalidPayloadtype;
  const CodecInst& row = database_[id];
  if (strcasecmp(row.plname, "CN") == 0 || strcasecmp(row.plname, "red") == 0) {
    if (mirror_id) *mirror_id = id;
    return id;
  }
  const CodecSettings& settings = codec_settings_[id];
  bool size_ok = false;
  if (codec_inst.pacsize >= 1) {
    for (int i = 0; i < settings.num_packet_sizes; i++)
      if (settings.packet_sizes_samples[i] == codec_inst.pacsize) size_ok = true;
  }
  if (!size_ok) return kInvalidPacketSize;
  if (mirror_id) *mirror_id = id;
  bool rate_ok;
  if (strcasecmp(name, "opus") == 0)
    rate_ok = codec_inst.rate >= 6000 && codec_inst.rate <= 510000;
  else if (strcasecmp(name, "HELP") == 0)
    rate_ok = codec_inst.rate >= 600 && codec_inst.rate <= 4000;
  else
    rate_ok = codec_inst.rate == row.rate;
  return rate_ok ? id : kInvalidRate;
}

int ACMCodecDB::ReceiverCodecNumber(const CodecInst& codec_inst, int* mirror_id) {
  char name[sizeof(codec_inst.plname) + 1] = {0};
  for (size_t i = 0; i < sizeof(codec_inst.plname) && codec_inst.plname[i]; i++)
    name[i] = codec_inst.plname[i];
  int id = CodecId(name, codec_inst.plfreq, codec_inst.channels, codec_inst.rate);
  if (mirror_id) *mirror_id = id;
  return id;
}

bool ACMCodecDB::ValidPayloadType(int payload_type) {
  return payload_type >= 0 && payload_type <= 127;
}

int ACMCodecDB::CodecFreq(int codec_id) {
  if (codec_id < 0 || codec_id >= kNumCodecs) return -1;
  return database_[codec_id].plfreq;
}

int ACMCodecDB::BasicCodingBlock(int codec_id) {
  if (codec_id < 0 || codec_id >= kNumCodecs) return -1;
  return codec_settings_[codec_id].basic_block_samples;
}

int ACMCodecDB::ChannelSupport(int codec_id) {
  if (codec_id < 0 || codec_id >= kNumCodecs) return -1;
  return codec_settings_[codec_id].channel_support;
}

const int* ACMCodecDB::NetEQDecoders() { return neteq_decoders_; }

bool ACMCodecDB::OwnsDecoder(int codec_id) {
  (void)codec_id;
  return false;
}

ACMGenericCodec* ACMCodecDB::CreateCodecInstance(const CodecInst& codec_inst) {
  const char* name = codec_inst.plname;
  if (strcasecmp(name, "G722") == 0) return new ACMG722(3);
  if (strcasecmp(name, "G722_2ch") == 0) return new ACMG722(4);
  if (strcasecmp(name, "CN") == 0) {
    switch (codec_inst.plfreq) {
      case 8000: return new ACMCNG(8);
      case 16000: return new ACMCNG(9);
      case 32000: return new ACMCNG(10);
      default: return nullptr;
    }
  }
  if (strcasecmp(name, "opus") == 0 || strcasecmp(name, "opusswb") == 0 ||
      strcasecmp(name, "opusfb") == 0) {
    switch (codec_inst.plfreq) {
      case 16000: return new ACMOpus(5);
      case 32000: return new ACMOpus(6);
      case 48000: return new ACMOpus(7);
      default: return nullptr;
    }
  }
  if (strcasecmp(name, "L16") == 0) {
    switch (codec_inst.plfreq) {
      case 8000: return new ACMPCM16B(0);
      case 16000: return new ACMPCM16B(1);
      case 32000: return new ACMPCM16B(2);
      default: return nullptr;
    }
  }
  if (strcasecmp(name, "red") == 0) return new ACMRED(11);
  if (strcasecmp(name, "HELP") == 0) return new ACMHVXC(codec_inst.rate == 4000 ? 17 : 16);
  if (strcasecmp(name, "SILK") == 0) return new ACMSILK(12);
  if (strcasecmp(name, "SILKWB") == 0) return new ACMSILK(13);
  if (strcasecmp(name, "RUVA") == 0) return new ACMRUVA(14);
  if (strcasecmp(name, "QERD") == 0) return new ACMRUVA(15);
  if (strcasecmp(name, "HEAAC") == 0) return new ACMFDKAAC(18);
  if (strcasecmp(name, "HEAAC_2ch") == 0) return new ACMFDKAAC(19);
  if (strcasecmp(name, "HWAAC") == 0) return new ACMHWAAC(20);
  if (strcasecmp(name, "AACLC") == 0) return new ACMHWAAC(21);
  if (strcasecmp(name, "AACLC_2ch") == 0) return new ACMHWAAC(22);
  return nullptr;
}

}  // namespace acm2
}  // namespace KovraRTC
