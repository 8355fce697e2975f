/*
 * Builds the one reference-counted voice engine object and hands out references to it. The factory
 * functions construct the engine with a count of zero and take the first reference themselves.
 * Each GetInterface here casts the AudioEngine pointer back to the implementation, adds a
 * reference and returns the matching base, so every successful call needs its own Release. The
 * object destroys itself when the last reference goes. The trace functions touch no engine object,
 * just the global Trace settings.
 */
#include "media/audio_engine/voice_engine/audio_engine_impl.h"

#include "media/base/data/config.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

int32_t gChatEngineInstanceCounter = 0;

namespace {
// Trace id of engine-level lines: the number of engines created so far.
Atomic32 g_engine_counter;
}  // namespace

// config is dereferenced at once and so must not be null. ChEBaseImpl comes first because the
// views are handed this as their access to the shared data. The count starts at zero, so whoever
// constructs the engine must call AddRef.
AudioEngineImpl::AudioEngineImpl(const Config* config, bool owns_config)
    : ChEBaseImpl(*config),
      ChEAudioProcessingImpl(this),
      ChECodecImpl(this),
      ChEHardwareImpl(this),
      ChENetworkImpl(this),
      ChEVolumeControlImpl(this),
      VoEVideoSyncImpl(this),
      ref_count_(0),
      own_config_(owns_config ? config : nullptr) {
  ++g_engine_counter;
}

// own_config_ is null when the caller kept ownership, and deleting null does nothing.
AudioEngineImpl::~AudioEngineImpl() { delete own_config_; }

int32_t AudioEngineImpl::AddRef() { return ++ref_count_; }

int AudioEngineImpl::Release() {
  const int32_t remaining = --ref_count_;
  if (remaining == 0) {
    Trace::Add(kTraceApiCall, kTraceVoice, -1, "AudioEngineImpl self deleting (audioEngine=0x%p)",
               static_cast<void*>(this));
    delete this;
  }
  // remaining is a local copy, so it can still be returned after the object has deleted itself.
  return remaining;
}

// ---------------------------------------------------------------- creation

AudioEngine* AudioEngine::Create() {
  AudioEngineImpl* engine = new AudioEngineImpl(new Config(), true);
  engine->AddRef();
  return engine;
}

AudioEngine* AudioEngine::Create(const Config& config) {
  AudioEngineImpl* engine = new AudioEngineImpl(&config, false);
  engine->AddRef();
  return engine;
}

// Gives back the creator's reference and clears the caller's pointer even if views still hold the
// engine. After Create and one GetInterface the count is 2: Delete leaves 1, logs the warning and
// still returns true, and the view's own Release destroys the engine.
bool AudioEngine::Delete(AudioEngine*& engine) {
  if (engine == nullptr) return false;
  AudioEngineImpl* impl = static_cast<AudioEngineImpl*>(engine);
  const int remaining = impl->Release();
  engine = nullptr;
  if (remaining != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, -1,
               "AudioEngine::Delete did not release the very last reference.  %d references remain.", remaining);
  }
  return true;
}

int AudioEngine::SetTraceFilter(unsigned int filter) {
  Trace::Add(kTraceApiCall, kTraceVoice, g_engine_counter.Value(), "SetTraceFilter(filter=0x%x)", filter);
  // The old level has to be read before it is replaced, because it decides whether the line is
  // written a second time.
  const uint32_t previous = Trace::level_filter();
  Trace::set_level_filter(filter);
  // Written again so that the line passes the new filter.
  if (previous == kTraceNone) {
    Trace::Add(kTraceApiCall, kTraceVoice, g_engine_counter.Value(), "SetTraceFilter(filter=0x%x)", filter);
  }
  return 0;
}

int AudioEngine::SetTraceFile(const char* path, bool add_file_counter) {
  const int result = Trace::SetTraceFile(path, add_file_counter ? 1 : 0);
  Trace::Add(kTraceApiCall, kTraceVoice, g_engine_counter.Value(), "SetTraceFile(fileNameUTF8=%s, addFileCounter=%d)",
             path != nullptr ? path : "", add_file_counter ? 1 : 0);
  return result;
}

int AudioEngine::SetTraceCallback(TraceCallback* callback) {
  Trace::Add(kTraceApiCall, kTraceVoice, g_engine_counter.Value(), "SetTraceCallback(callback=0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback)));
  return Trace::SetTraceCallback(callback);
}

// With a null config the engine gets a default one that it owns; otherwise the caller's config is
// never deleted here. The instance counter moves for engines made through this function, not for
// those from Create.
AudioEngine* GetAudioEngine(const Config* config, bool /*flag*/) {
  AudioEngineImpl* engine = config != nullptr ? new AudioEngineImpl(config, false)
                                              : new AudioEngineImpl(new Config(), true);
  engine->AddRef();
  ++gChatEngineInstanceCounter;
  return engine;
}

// ----------------------------------------------------------- the views

ChEBase* ChEBase::GetInterface(AudioEngine* engine) {
  if (engine == nullptr) return nullptr;
  AudioEngineImpl* impl = static_cast<AudioEngineImpl*>(engine);
  impl->AddRef();
  return impl;
}

ChECodec* ChECodec::GetInterface(AudioEngine* engine) {
  if (engine == nullptr) return nullptr;
  AudioEngineImpl* impl = static_cast<AudioEngineImpl*>(engine);
  impl->AddRef();
  return impl;
}

ChENetwork* ChENetwork::GetInterface(AudioEngine* engine) {
  if (engine == nullptr) return nullptr;
  AudioEngineImpl* impl = static_cast<AudioEngineImpl*>(engine);
  impl->AddRef();
  return impl;
}

}  // namespace KovraRTC
