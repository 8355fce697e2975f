// The one concrete voice engine object: the base and its companion views
// in a single reference-counted allocation.
#pragma once

#include <cstdint>

#include "media/audio_engine/voice_engine/ch_e_audio_processing_impl.h"
#include "media/audio_engine/voice_engine/ch_e_base_impl.h"
#include "media/audio_engine/voice_engine/ch_e_codec_impl.h"
#include "media/audio_engine/voice_engine/ch_e_hardware_impl.h"
#include "media/audio_engine/voice_engine/ch_e_network_impl.h"
#include "media/audio_engine/voice_engine/ch_e_volume_control_impl.h"
#include "media/audio_engine/voice_engine/voe_video_sync_impl.h"
#include "media/base/system/atomic32.h"

namespace KovraRTC {

// The companion views, in base order after ChEBaseImpl. Each is built on
// the engine's shared data and drops its reference through Release.
class AudioEngineImpl : public ChEBaseImpl,
                        public ChEAudioProcessingImpl,
                        public ChECodecImpl,
                        public ChEHardwareImpl,
                        public ChENetworkImpl,
                        public ChEVolumeControlImpl,
                        public VoEVideoSyncImpl,
                        public AudioEngine {
 public:
  // owns_config: config is deleted with the engine (Create without one).
  AudioEngineImpl(const Config* config, bool owns_config);
  ~AudioEngineImpl() override;

  int32_t AddRef();
  // One Release for every view; destroys the object at zero.
  int Release() override;

  int32_t ReferenceCount() const { return ref_count_.Value(); }

 private:
  Atomic32 ref_count_;
  const Config* own_config_;
};

}  // namespace KovraRTC
