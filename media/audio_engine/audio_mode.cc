// Audio mode and codec selection of the audio engine wrapper: the derived
// "appMode", the send codec, the packing and the DTX mode, all keyed by
// that mode and a few profile flags.
#include <cstdio>
#include <cstring>

#include "media/audio_common/audio_coding_types.h"
#include "media/audio_engine/audio_engine_profile.h"
#include "media/audio_engine/audio_engine_wrapper.h"
#include "media/audio_engine/voice_engine/api/ch_e_codec.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "media/video_common/video_engine_globals.h"

namespace kovra {
namespace media {

using KovraRTC::Trace;
namespace profile = kovra::profile;

namespace {

// Devices whose capture needs game sound suppressed through the engine.
const int kGameSoundDevices[] = {1,  9,  11, 13, 14, 20, 21, 23, 46,  47,  48,  49,  51,  57,  60,
                                 61, 62, 63, 64, 65, 69, 70, 71, 72,  75,  92,  93,  94,  98,  131,
                                 134, 135, 136, 139, 151, 152, 170, 179, 180, 201, 202, 203, 300, 308};
// Of those, the ones that keep the communication audio mode.
const int kGameSoundCommunicationDevices[] = {9, 11, 13, 14, 20, 21, 23};

// The array length is deduced from the argument, so a device list can grow or shrink without a
// separate count to update. The scan is linear and does not need the list to be sorted.
template <size_t N>
bool Contains(const int (&set)[N], int value) {
  for (int member : set) {
    if (member == value) return true;
  }
  return false;
}

}  // namespace

// Derives appMode from applicationMode, extendedMode and the role flags; setCodec,
// setMultiFrameInterleave and setDTXStatus read it back from the profile, so a new mode must be
// derived before they are called. Without and with extendedMode, applicationMode 0 gives appMode 0
// or 1, 1 gives 4 or 5 (6 for an audience) and 2 gives 2 or 3. Mode 3 and unknown values leave
// appMode as it was.
void AudioEngineWrapper::setAppModeForEngine() {
  const int application_mode = ProfileInt("applicationMode", 0);
  const bool extended = ProfileBool("extendedMode", false);
  if (application_mode == 0) {
    profile::MergeProfile(extended ? "{\"audioEngine\":{\"appMode\": 1}}" : "{\"audioEngine\":{\"appMode\": 0}}");
  } else if (application_mode == 1) {
    // The audience flag is tested before the extended one: with both set, appMode becomes 6 and
    // not 5.
    if (ProfileBool("audienceMode", false)) {
      profile::MergeProfile("{\"audioEngine\":{\"appMode\": 6 }}");
      profile::MergeProfile("{\"audioEngine\":{\"audioMode\": 0}}");
      profile::MergeProfile("{\"audioEngine\":{\"streamMusic\": true}}");
    } else {
      profile::MergeProfile(extended ? "{\"audioEngine\":{\"appMode\": 5}}" : "{\"audioEngine\":{\"appMode\": 4}}");
    }
    if (ProfileBool("soloMode", false) || ProfileBool("audienceMode", false) ||
        ProfileBool("gameStreamingMode", false)) {
      // With overrideAPM set, the three processing switches keep the values already in the
      // profile, but client_role_ becomes 2 either way.
      if (!ProfileBool("overrideAPM", false)) {
        profile::MergeProfile("{\"audioEngine\":{\"aecOn\": false}}");
        profile::MergeProfile("{\"audioEngine\":{\"agcOn\": false}}");
        profile::MergeProfile("{\"audioEngine\":{\"nsOn\": false}}");
      }
      client_role_ = 2;
    } else if (!ProfileBool("useLivemodeforComm", false)) {
      // Uses the route last stored by setAudioOutputRouting. Routes 0 and 2 turn the flag on; a
      // later route change does not refresh it until this method runs again.
      profile::MergeProfile(audio_output_routing_ == 0 || audio_output_routing_ == 2
                                ? "{\"audioEngine\":{\"headsetQualityMode\": true}}"
                                : "{\"audioEngine\":{\"headsetQualityMode\": false}}");
      if (!ProfileBool("overrideAPM", false)) {
        profile::MergeProfile("{\"audioEngine\":{\"aecOn\": true}}");
        profile::MergeProfile("{\"audioEngine\":{\"nsOn\": true}}");
        profile::MergeProfile("{\"audioEngine\":{\"agcOn\": true}}");
      }
    }
    profile::MergeProfile("{\"audioEngine\":{\"howlingControlOn\": false}}");
  } else if (application_mode == 2) {
    profile::MergeProfile(extended ? "{\"audioEngine\":{\"appMode\": 3}}" : "{\"audioEngine\":{\"appMode\": 2}}");
    profile::MergeProfile("{\"audioEngine\":{\"AESforSpeaker\": false}}");
    profile::MergeProfile("{\"audioEngine\":{\"howlingControlOn\": false}}");
  } else if (application_mode == 3) {
    // Embedded solutions keep whatever audio mode they had.
    profile::MergeProfile("{\"audioEngine\":{\"AESforSpeaker\": false}}");
    profile::MergeProfile("{\"audioEngine\":{\"howlingControlOn\": false}}");
  }

  bool require = true;
  // Acts only in applicationMode 2, where it also settles audioMode and streamMusic, so it has to
  // run before the trace that prints streamType. In the other modes it returns before writing to
  // the argument, and the trace shows the initial true.
  queryGameSoundStatus(require);

  if (application_mode == 0) {
    RaiseEvent(23);
  } else if (application_mode == 1) {
    // Solo is tested first here, unlike in the choice of appMode: with solo and audience both set,
    // appMode is 6 but event 20 is raised. Application modes 2 and 3 raise no event.
    RaiseEvent(ProfileBool("soloMode", false) ? 20 : ProfileBool("audienceMode", false) ? 22 : 21);
  }
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "Set Application Mode in RTC Engine to No. %d",
             ProfileInt("appMode", 0));
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0,
             "Set Application Mode details solo %d, extend %d, audience %d, require %d, br %d, streamType %d",
             ProfileBool("soloMode", false) ? 1 : 0, ProfileBool("extendedMode", false) ? 1 : 0,
             ProfileBool("audienceMode", false) ? 1 : 0, require ? 1 : 0, ProfileInt("audioCodecBitrate", 52000),
             ProfileBool("streamMusic", false) ? 1 : 0);
}

// Derives the mode again only when the role differs from the stored one and useLivemodeforComm is
// off. The result is 0 in both branches, so it does not tell whether anything changed.
int AudioEngineWrapper::setClientRole(int role) {
  if (role != client_role_ && !ProfileBool("useLivemodeforComm", false)) {
    setAppModeForEngine();
    // Stored after the call above, because setAppModeForEngine may itself write 2 to client_role_;
    // in this order the role asked for by the caller is the one that remains.
    client_role_ = role;
    Trace::Add(KovraRTC::kTraceDebugInfo, KovraRTC::kTraceMediaEngine, 0,
               "Set Application Specific Mode to No. %d, audience mode %d, solo mode %d", ProfileInt("appMode", 0),
               ProfileBool("audienceMode", false) ? 1 : 0, ProfileBool("soloMode", false) ? 1 : 0);
  } else {
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0,
               "Set Application Specific Mode already in mode %d", client_role_);
  }
  return 0;
}

// Returns the codec's position in the engine's list, or -1 for a null or empty name, a missing
// codec interface or no match. The comparison is case-sensitive and the first match wins.
int AudioEngineWrapper::findCodecByName(const char* name) {
  if (name == nullptr || name[0] == '\0' || codec_ == nullptr) return -1;
  KovraRTC::CodecInst codec;
  // The list has no separate count here: a non-zero result from GetCodec marks its end.
  for (int index = 0; codec_->GetCodec(index, codec) == 0; ++index) {
    if (std::strcmp(codec.plname, name) == 0) return index;
  }
  return -1;
}

// A result of 0 also covers the cases in which setCodec deliberately keeps the current codec, for
// example in audience mode.
int AudioEngineWrapper::setCodecByName(const char* name) {
  const int index = findCodecByName(name);
  if (index < 0) {
    Trace::Add(KovraRTC::kTraceDebugInfo, KovraRTC::kTraceMediaEngine, 0, "set codec to '%s' %s",
               name != nullptr ? name : "", "failed");
    return -1;
  }
  const int result = setCodec(index);
  Trace::Add(KovraRTC::kTraceDebugInfo, KovraRTC::kTraceMediaEngine, 0, "set codec to '%s' %s", name,
             result == 0 ? "succeeded" : "failed");
  return result;
}

// Looks up the entry at send_codec_index_ and hands it to the engine. The index must therefore be
// stored before the call; a failed lookup is traced and its code returned.
int AudioEngineWrapper::SendCodecFromIndex() {
  KovraRTC::CodecInst codec;
  const int result = codec_ != nullptr ? codec_->GetCodec(send_codec_index_, codec) : -1;
  if (result != 0) {
    Trace::Add(KovraRTC::kTraceError, KovraRTC::kTraceMediaEngine, 0, "SetCodec error : index %d not found",
               send_codec_index_);
    return result;
  }
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "SetCodec by type : No. %d", codec.pltype);
  codec_->SetSendCodec(codec);
  return 0;
}

// Chooses the send codec in three stages: conditions that keep the current codec, explicit choices
// that lock themselves in, and otherwise a default taken from appMode. In the last stage the
// caller's index serves only as a fallback.
int AudioEngineWrapper::setCodec(int index) {
  const bool tovu = ProfileBool("tovu_app", false);
  // Once fallback_switch_ms_ holds anything but -1, codec requests under tovu_app are answered
  // with 0 and change nothing.
  if (tovu && fallback_switch_ms_.load() != -1) return 0;
  const int app_mode = ProfileInt("appMode", 0);
  if (app_mode == 6) {
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "bypass SetCodec in audience mode");
    return 0;
  }
  if (ProfileBool("overrideCodec", false)) {
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "bypass SetCodec if it is already specified");
    return 0;
  }
  // The test for a non-negative index matters because findCodecByName gives -1 for an absent
  // codec; without it, index -1 would count as a match for a missing RUVA.
  if (index >= 0 && index == findCodecByName("RUVA")) {
    if (ProfileInt("applicationMode", 0) == 1 || app_mode == 1) {
      Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "bypass SetCodec (RUVA) in music mode");
      return 0;
    }
    // Locks the choice: the next setCodec finds overrideCodec set and returns early. This call is
    // already past that test, so its own codec is still sent below.
    profile::MergeProfile("{\"audioEngine\":{\"overrideCodec\": true}}");
  } else if ((index >= 0 && (index == findCodecByName("OPUS") || index == findCodecByName("OPUSSWB") ||
                             index == findCodecByName("OPUSFB"))) ||
             ProfileBool("specifyCodec", false)) {
    // The same lock for the three OPUS entries, and for whatever index was passed when
    // specifyCodec is set.
    profile::MergeProfile("{\"audioEngine\":{\"overrideCodec\": true}}");
  } else {
    const char* name = "QERD";
    switch (app_mode) {
      case 0: name = "QERD"; break;
      case 1: name = "HWAAC"; break;
      case 2: name = "SILKWB"; break;
      case 3: name = "RUVA"; break;
      case 4: {
        // Stereo switches codec at 64000 and mono at 48000. The default of 52000 thus gives
        // HEAAC_2ch in stereo, while in mono it is above the limit and gives HWAAC, or AACLC with
        // fullbandAudioCodec.
        const int bitrate = ProfileInt("audioCodecBitrate", 52000);
        if (ProfileBool("stereoAudioCodec", false)) {
          name = bitrate < 64000 ? "HEAAC_2ch" : "AACLC_2ch";
        } else if (bitrate < 48000) {
          name = "HEAAC";
        } else {
          name = ProfileBool("fullbandAudioCodec", false) ? "AACLC" : "HWAAC";
        }
        break;
      }
      case 5: name = "QERD"; break;
      default:
        if (tovu && KovraRTC::gLocalNetworkType.load() == 3) {
          last_network_type_ = 3;
          name = "RUVA";
        }
        break;
    }
    const int found = findCodecByName(name);
    // If the engine lacks the preferred codec, the caller's index stays in force and is looked up
    // instead.
    if (found >= 0) index = found;
  }
  send_codec_index_ = index;
  const int result = SendCodecFromIndex();
  return result != 0 ? result : 0;
}

// Remembers the packing before applying it, since setMultiFrameInterleave falls back on these
// fields for out-of-range arguments. They are updated even when base_ is null and the result is
// -1.
int AudioEngineWrapper::ApplyPacking(int frames, int interleave) {
  frames_per_packet_ = frames;
  frame_interleave_ = interleave;
  Trace::Add(KovraRTC::kTraceDebugInfo, KovraRTC::kTraceMediaEngine, 0, "Codec FrameNum : %d, FrameInterleave : %d",
             frames, interleave);
  return base_ != nullptr ? base_->SetMultiFrameInterleave(frames, interleave) : -1;
}

int AudioEngineWrapper::setMultiFrameInterleave(int frames, int interleave) {
  const int app_mode = ProfileInt("appMode", 0);
  // Modes with a fixed packing ignore both arguments: appMode 3 sends three frames per packet, the
  // music-type modes one, neither interleaved.
  if (app_mode == 3) {
    frames = 3;
    interleave = 0;
  } else if (app_mode == 1 || app_mode == 4 || app_mode == 5 || app_mode == 6 ||
             ProfileInt("applicationMode", 0) == 1) {
    frames = 1;
    interleave = 0;
  } else {
    const bool tovu = ProfileBool("tovu_app", false);
    if (tovu && KovraRTC::gLocalNetworkType.load() == 3) {
      last_network_type_ = 3;
      frames = 8;
      interleave = 0;
    } else if (tovu && fallback_switch_ms_.load() != -1) {
      return 0;
    } else {
      // An out-of-range value means "keep the current one". With 3 and 0 stored, a request of (0,
      // 2) becomes (3, 2) and passes, while (2, 2) is refused because the interleave must stay
      // below the frame count.
      if (frames < 1 || frames > 15) frames = frames_per_packet_;
      if (interleave < 0 || interleave > 7) interleave = frame_interleave_;
      if (interleave >= frames) return -1;
    }
  }
  return ApplyPacking(frames, interleave);
}

int AudioEngineWrapper::setDTXStatus(DTX_MODE requested) {
  int mode = static_cast<int>(requested);
  const int app_mode = ProfileInt("appMode", 0);
  // appMode overrides the request: 3 forces mode 2, and 1, 4, 5 and 6 force 0. In the remaining
  // modes the request stands and must lie between 0 and 2.
  if (app_mode == 3) {
    mode = 2;
  } else if (app_mode == 4 || app_mode == 5 || app_mode == 6 || app_mode == 1) {
    mode = 0;
  }
  Trace::Add(KovraRTC::kTraceDebugInfo, KovraRTC::kTraceMediaEngine, 0, "Codec DTX mode is set to: %d", mode);
  if (codec_ == nullptr || base_ == nullptr) return -1;
  if (mode < 0 || mode > 2) {
    Trace::Add(KovraRTC::kTraceError, KovraRTC::kTraceMediaEngine, 0, "Setting invalid dtx mode: %d", mode);
    return -1;
  }
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0, "Setting dtx mode to %d", mode);
  const int sum = codec_->SetVADStatus(mode != 0, 2, mode == 0) + base_->SetDtxMode(mode) + codec_->SetDtxMode(mode);
  if (sum != 0) return sum;
  // Reached only when the three results add up to 0, so after a reported failure the field keeps
  // the previous mode.
  dtx_mode_ = mode;
  return 0;
}

// Callers must initialise the argument, as it is not written when the result is -1. For
// applicationMode 2, model 4 gives false with audioMode 3, model 9 gives true with audioMode 3,
// and model 92 gives true with audioMode 0, streamMusic true and recordingDevice 1.
int AudioEngineWrapper::queryGameSoundStatus(bool& required) {
  if (engine_ == nullptr) return -1;
  if (ProfileInt("applicationMode", 0) != 2) {
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0,
               "queryGameSoundStatus API is disabled in current mode");
    return -1;
  }
  const int magic_id = ProfileInt("magicId", 0);
  if (!Contains(kGameSoundDevices, magic_id)) {
    required = false;
    profile::MergeProfile("{\"audioEngine\":{\"audioMode\": 3}}");
    profile::MergeProfile("{\"audioEngine\":{\"streamMusic\": false}}");
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0,
               "device %d does not require game sound suppression via audio engine", magic_id);
    return 0;
  }
  required = true;
  if (Contains(kGameSoundCommunicationDevices, magic_id)) {
    profile::MergeProfile("{\"audioEngine\":{\"audioMode\": 3}}");
    profile::MergeProfile("{\"audioEngine\":{\"streamMusic\": false}}");
  } else {
    if (magic_id == 92 || magic_id == 93 || magic_id == 94 || magic_id == 98) {
      profile::MergeProfile("{\"audioEngine\":{\"recordingDevice\":1}}");
    }
    profile::MergeProfile("{\"audioEngine\":{\"audioMode\": 0}}");
    profile::MergeProfile("{\"audioEngine\":{\"streamMusic\": true}}");
  }
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceMediaEngine, 0,
             "device %d require game sound suppression via audio engine", magic_id);
  return 0;
}

}  // namespace media
}  // namespace kovra
