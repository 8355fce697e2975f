/*
 * Lists, sets and reads the codecs of the engine's coding module, and switches its voice activity
 * detection, DTX and redundancy. All work goes through the shared data, which supplies the coding
 * module, the error store and the recording sink. Codec descriptions cross a border here: SILK
 * packet sizes are translated on the way into the module and back on the way out, so callers and
 * module each see their own numbers. The codec getters fill a local description first and hand it
 * over only after success. Most calls need an initialised engine, while listing codecs, redundancy
 * and file recording do not.
 */
#include "media/audio_engine/voice_engine/ch_e_codec_impl.h"

#include <strings.h>

#include <cstring>

#include "media/audio_coding/acm2/acm_codec_database.h"
#include "media/audio_coding/audio_coding_module.h"
#include "media/audio_engine/voice_engine/coding_module_file_observer.h"
#include "media/audio_engine/voice_engine/shared_data.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// Names are compared without regard to case, and both spellings share the size table below.
bool IsSilk(const CodecInst& codec) {
  return strcasecmp(codec.plname, "SILK") == 0 || strcasecmp(codec.plname, "SILKWB") == 0;
}

// One packet length in samples as callers and as the coding module count it. The module's figure
// is 4/3 of the external one: 1440 samples at 24000 Hz last 60 ms, as do 1920 samples at 32000 Hz.
struct PacSizePair {
  int frequency;
  int external;
  int acm;
};

// Within one frequency no size repeats in either column, so a size translated inward and back
// gives the starting value. A new row must keep that property.
const PacSizePair kSilkPacSizes[] = {
    {24000, 1440, 1920}, {24000, 960, 1280}, {24000, 480, 640},
    {12000, 720, 960},   {12000, 480, 640},  {12000, 240, 320},
};

}  // namespace

// Keeps the pointer without owning it; the shared data must outlive this object, whose destructor
// still traces through it.
ChECodecImpl::ChECodecImpl(SharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->instance_id(), "ChECodecImpl() - ctor");
}

ChECodecImpl::~ChECodecImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->instance_id(), "~ChECodecImpl() - dtor");
}

// Rate and size must both match a row. SILK at 24000 with 960 becomes 1280, whereas 16000 with 480
// matches nothing and passes unchanged. No error is raised here; judging the result is left to the
// later codec lookup.
void ChECodecImpl::ExternalToACM(CodecInst& codec) {
  if (!IsSilk(codec)) return;
  for (const PacSizePair& pair : kSilkPacSizes) {
    if (pair.frequency == codec.plfreq && pair.external == codec.pacsize) {
      codec.pacsize = pair.acm;
      return;
    }
  }
}

void ChECodecImpl::ACMToExternal(CodecInst& codec) {
  if (!IsSilk(codec)) return;
  for (const PacSizePair& pair : kSilkPacSizes) {
    if (pair.frequency == codec.plfreq && pair.acm == codec.pacsize) {
      codec.pacsize = pair.external;
      return;
    }
  }
}

int ChECodecImpl::NumOfCodecs() {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->TraceId(), "NumOfCodecs()");
  const uint8_t count = static_cast<uint8_t>(AudioCodingModule::NumberOfCodecs());
  Trace::Add(kTraceInfo, kTraceVoice, shared_->TraceId(), "NumOfCodecs() => %u", count);
  return count;
}

int ChECodecImpl::GetCodec(int index, CodecInst& codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->TraceId(), "GetCodec(index=%d, codec=?)", index);
  CodecInst entry;
  memset(&entry, 0, sizeof(entry));
  if (AudioCodingModule::Codec(index, &entry) != 0) {
    shared_->statistics().SetLastError(8004, kTraceError, "GetCodec() invalid index");
    return -1;
  }
  // The table of the coding module holds its own sizes, so a SILK entry of 1280 at 24000 is shown
  // to the caller as 960.
  ACMToExternal(entry);
  codec = entry;
  return 0;
}

// Checks a translated copy step by step and registers it only when every test has passed, so a
// refused codec leaves the current send codec in place.
int ChECodecImpl::SetSendCodec(const CodecInst& codec) {
  CodecInst copy = codec;
  ExternalToACM(copy);
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->TraceId(), "SetSendCodec(codec)");
  if (!shared_->statistics().Initialized()) return -1;
  Statistics& statistics = shared_->statistics();
  // For L16 a size of 959 still passes and 960 is refused.
  if (strcasecmp(copy.plname, "L16") == 0 && copy.pacsize >= 960) {
    statistics.SetLastError(8005, kTraceError, "SetSendCodec() invalid L16 packet size");
    return -1;
  }
  // Comfort noise, telephone events and redundancy are auxiliary RTP payloads that accompany
  // speech, so none of them can serve as the send codec.
  if (strcasecmp(copy.plname, "CN") == 0 || strcasecmp(copy.plname, "TELEPHONE-EVENT") == 0 ||
      strcasecmp(copy.plname, "RED") == 0) {
    statistics.SetLastError(8005, kTraceError, "SetSendCodec() invalid codec name");
    return -1;
  }
  if (copy.channels != 1 && copy.channels != 2) {
    statistics.SetLastError(8005, kTraceError, "SetSendCodec() invalid number of channels");
    return -1;
  }
  int mirror_id = -1;
  // The lookup needs the translated size, which is why it gets the copy. It serves purely as a
  // check: the index and mirror_id are not used afterwards.
  if (acm2::ACMCodecDB::CodecNumber(copy, &mirror_id) < 0) {
    statistics.SetLastError(8005, kTraceError, "SetSendCodec() invalid codec");
    return -1;
  }
  AudioCodingModule* acm = shared_->audio_coding();
  // For these two names the bit rate is set before registration. The fixed 24000 needs both the
  // profile switch and payload type 85; otherwise the configured rate applies. Other codecs leave
  // this setting of the module alone.
  if (strcasecmp(copy.plname, "RUVA") == 0 || strcasecmp(copy.plname, "QERD") == 0) {
    if (kovra::profile::GetAudioEngineBooleanValue("lurex", false) && codec.pltype == 85) {
      acm->SetRuvaBitRate(24000);
    } else {
      acm->SetRuvaBitRate(kovra::profile::GetAudioEngineIntValue("ruvaBitRate", 0));
    }
  }
  if (acm->RegisterSendCodec(copy) != 0) {
    Trace::Add(kTraceError, kTraceVoice, shared_->TraceId(), "SetSendCodec() failed to register codec to ACM");
    return -1;
  }
  return 0;
}

int ChECodecImpl::GetSendCodec(CodecInst& codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->TraceId(), "GetSendCodec(codec=?)");
  if (!shared_->statistics().Initialized()) {
    shared_->statistics().SetLastError(8026, kTraceError, "GetSendCodec");
    return -1;
  }
  CodecInst current;
  memset(&current, 0, sizeof(current));
  // The send and receive getters differ in the module call and in the error stored, 8110 here and
  // 8111 there.
  if (shared_->audio_coding()->SendCodec(&current) != 0) {
    shared_->statistics().SetLastError(8110, kTraceError, "GetSendCodec() failed to get send codec");
    return -1;
  }
  ACMToExternal(current);
  codec = current;
  Trace::Add(kTraceInfo, kTraceVoice, shared_->TraceId(),
             "GetSendCodec() => plname=%s, pacsize=%d, plfreq=%d, channels=%d, rate=%d", codec.plname, codec.pacsize,
             codec.plfreq, codec.channels, codec.rate);
  return 0;
}

int ChECodecImpl::GetRecCodec(CodecInst& codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->TraceId(), "GetRecCodec(codec=?)");
  if (!shared_->statistics().Initialized()) {
    shared_->statistics().SetLastError(8026, kTraceError, "GetRecCodec");
    return -1;
  }
  CodecInst current;
  memset(&current, 0, sizeof(current));
  if (shared_->audio_coding()->ReceiveCodec(&current) != 0) {
    shared_->statistics().SetLastError(8111, kTraceError, "GetRecCodec() failed to get received codec");
    return -1;
  }
  ACMToExternal(current);
  codec = current;
  Trace::Add(kTraceInfo, kTraceVoice, shared_->TraceId(),
             "GetRecCodec() => plname=%s, pacsize=%d, plfreq=%d, channels=%d, rate=%d", codec.plname, codec.pacsize,
             codec.plfreq, codec.channels, codec.rate);
  return 0;
}

int ChECodecImpl::SetVADStatus(bool enable, int mode, bool disable_dtx) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->TraceId(), "SetVADStatus(enable=%i, mode=%i, disableDTX=%i)",
             enable ? 1 : 0, mode, disable_dtx ? 1 : 0);
  if (!shared_->statistics().Initialized()) {
    shared_->statistics().SetLastError(8026, kTraceError, "SetVADStatus");
    return -1;
  }
  // A mode outside 0 to 3 is not an error; it falls back to VADNormal.
  const ACMVADMode vad_mode = (mode >= 0 && mode < 4) ? static_cast<ACMVADMode>(mode) : VADNormal;
  // DTX depends on detection, so it is requested only when detection is on and DTX is not
  // disabled. With enable and disable_dtx both true the module gets DTX off and VAD on; with
  // enable false it gets both off.
  if (shared_->audio_coding()->SetVAD(enable && !disable_dtx, enable, vad_mode) != 0) {
    shared_->statistics().SetLastError(10027, kTraceError, "SetVADStatus() failed to set VAD");
    return -1;
  }
  return 0;
}

int ChECodecImpl::GetVADStatus(bool& enabled, int& mode, bool& dtx_disabled) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->TraceId(), "GetVADStatus");
  if (!shared_->statistics().Initialized()) {
    shared_->statistics().SetLastError(8026, kTraceError, "GetVADStatus");
    return -1;
  }
  bool dtx = false;
  bool vad = false;
  ACMVADMode vad_mode = VADNormal;
  if (shared_->audio_coding()->VAD(&dtx, &vad, &vad_mode) != 0) {
    shared_->statistics().SetLastError(10027, kTraceError, "GetVADStatus() failed to get VAD status");
    return -1;
  }
  enabled = vad;
  // The module reports DTX as on, the caller asks whether it is disabled, hence the negation. The
  // mode below is written only for values 0 to 3, otherwise the caller's variable keeps its
  // content.
  dtx_disabled = !dtx;
  if (vad_mode >= 0 && vad_mode <= 3) mode = static_cast<int>(vad_mode);
  return 0;
}

int ChECodecImpl::SetDtxMode(int mode) {
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->TraceId(), "SetDtxMode(mode=%i)", mode);
  if (!shared_->statistics().Initialized()) {
    shared_->statistics().SetLastError(8026, kTraceError, "SetDtxMode");
    return -1;
  }
  // The range has to be checked before the cast below, which would accept any integer.
  if (mode < kDtxModeNormal || mode > kDtxModeSilencePackets) {
    shared_->statistics().SetLastError(10027, kTraceError, "SetDtxMode() failed to set Dtx Mode");
    return -1;
  }
  shared_->audio_coding()->SetDtxMode(static_cast<DtxModes>(mode));
  return 0;
}

int ChECodecImpl::SetREDStatus(bool enable) { return shared_->audio_coding()->SetREDStatus(enable); }

// The return value repeats the flag, 1 for on and 0 for off, so a nonzero result is not a failure.
int ChECodecImpl::GetREDStatus(bool& enabled) {
  enabled = shared_->audio_coding()->REDStatus();
  return enabled ? 1 : 0;
}

// The path is ignored: recording goes to the sink held by the shared data. Without a sink nothing
// is recorded and the call still returns 0.
int ChECodecImpl::StartAudioFileRecord(const char* /*path*/) {
  kovra::media::IAudioFileSink* sink = shared_->file_sink();
  return sink != nullptr ? sink->startRecording() : 0;
}

int ChECodecImpl::StopAudioFileRecord() {
  kovra::media::IAudioFileSink* sink = shared_->file_sink();
  return sink != nullptr ? sink->stopRecording() : 0;
}

}  // namespace KovraRTC
