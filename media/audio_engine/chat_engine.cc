/*
 * Owns the audio wrapper, the control that parameter keys use on it, the video engine and the
 * streaming object, and forwards the interface calls to them. init makes the audio side, initVideo
 * builds the video engine on top of it, and terminate takes both down again. Each parameter call
 * builds a short-lived ChatEngineParameterHelper from the current pointers, null ones included, so
 * a key acts on whatever engines exist at that moment. The device profile behind DeviceProfile()
 * is shared by the whole process, not held per engine.
 */
#include "media/audio_engine/chat_engine.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "media/audio_engine/audio_engine_wrapper.h"
#include "media/audio_engine/chat_audio_control.h"
#include "media/audio_engine/chat_engine_parameter_helper.h"
#include "media/audio_engine/chat_engine_profile.h"
#include "media/audio_engine/chat_video_engine_factory.h"
#include "media/video_engine/group_conf_streaming.h"
#include "media/audio_engine/voice_engine/engine_event_data.h"

namespace kovra {
namespace media {

namespace {

// Process-wide. It is read each time an audio engine is made, so a change affects later engines
// and leaves an existing one alone.
ChatEngine::AudioEngineFactory g_audio_factory = nullptr;

// The format must hold exactly one %d. The longest one used here gives 55 characters with an
// eleven-character number, well within the buffer.
void MergeOriginal(const char* format, int value) {
  char text[96];
  std::snprintf(text, sizeof(text), format, value);
  DeviceProfile().merge(text);
}

}  // namespace

// The streaming object exists from construction on, because createChatEngine configures it before
// init is called.
ChatEngine::ChatEngine() : streaming_(new GroupConfStreaming(this)) {}

ChatEngine::~ChatEngine() = default;

void ChatEngine::SetAudioEngineFactoryForTesting(AudioEngineFactory factory) {
  g_audio_factory = factory;
}

// The destructor is private, so this is how an owner ends the object. terminate has to come first
// because it still calls the streaming object, and no member may be touched after the last line.
void ChatEngine::release() {
  terminate();
  delete streaming_;
  streaming_ = nullptr;
  delete this;
}

bool ChatEngine::createAudioEngine() {
  audio_ = g_audio_factory != nullptr ? g_audio_factory(observer_)
                                      : media::createAudioEngine(observer_);
  if (audio_ == nullptr) return false;
  audio_control_ = CreateWrapperAudioControl(audio_);
  return true;
}

// The control points at the wrapper without owning it, so it goes before the wrapper does.
// Clearing both pointers makes a second call return at once and lets createAudioEngine start
// afresh.
void ChatEngine::destroyAudioEngine() {
  if (audio_ == nullptr) return;
  audio_->terminate();
  delete audio_control_;
  audio_control_ = nullptr;
  delete audio_;
  audio_ = nullptr;
}

int ChatEngine::init(IChatEngineObserver* observer) {
  ChatEngineProfile& profile = DeviceProfile();
  // Kept for whoever reads the profile later; nothing here reads them back.
  MergeOriginal("{\"audioEngine\":{\"originalAudioSampleRate\":%d}}",
                profile.getAudioEngineInt("audioSampleRate", 0));
  MergeOriginal("{\"audioEngine\":{\"originalRecordingDevice\":%d}}",
                profile.getAudioEngineInt("recordingDevice", 7));
  MergeOriginal("{\"audioEngine\":{\"originalAudioMode\":%d}}",
                profile.getAudioEngineInt("audioMode", 3));
  observer_ = observer;
  // A wrapper left from an earlier init is kept and only initialised again.
  if (audio_ == nullptr && !createAudioEngine()) return -1;
  return audio_->init();
}

int ChatEngine::initVideo() {
  if (video_initialised_) return -1;
  // The video engine needs the audio engine's synchronisation view and
  // marks the audio engine as carrying video: without init there is
  // neither, so refuse and let a later call (after init) go ahead.
  if (audio_ == nullptr) return -1;
  video_initialised_ = true;

  if (DeviceProfile().getAudioEngineBool("bssOn", false)) {
    destroyAudioEngine();
    if (!createAudioEngine()) return -1;
    setBoolParameter("che.audio.stereo_recording", true);
    audio_->init();
  }
  // This comes after the block above, which may have replaced the wrapper: the synchronisation
  // interface must come from the wrapper that stays.
  if (video_ == nullptr) {
    video_ = createChatVideoEngine(observer_, queryVideoSyncInterface(audio_));
    if (video_ == nullptr) return -2;
  }
  setEnableVideoInAudio(audio_);
  streaming_->videoEngineWillStart();
  const int result = video_->init();
  streaming_->engineStarted();
  return result;
}

// The streaming object hears of the end while both engines still exist. Video goes before audio
// because it was made with the audio engine's synchronisation interface. Null checks allow a call
// before init or a repeated one.
int ChatEngine::terminate() {
  if (streaming_ != nullptr) streaming_->willTerminate();
  if (video_ != nullptr) {
    video_->terminate();
    delete video_;
    video_ = nullptr;
  }
  destroyAudioEngine();
  return 0;
}

int ChatEngine::startCall() { return audio_ != nullptr ? audio_->startCall() : -1; }

int ChatEngine::stopCall() { return audio_ != nullptr ? audio_->stopCall() : -1; }

bool ChatEngine::isCalling() { return audio_ != nullptr && audio_->isCalling(); }

int ChatEngine::setParameters(const char* /*parameters*/) { return -1; }

int ChatEngine::getParameters(const char* request, char* out, size_t* length) {
  return ChatEngineParameterHelper(audio_control_, video_, DeviceProfile())
      .getParameters(request, out, length);
}

IAudioEngine* ChatEngine::getAudioEngine() { return audio_; }

IVideoEngine* ChatEngine::getVideoEngine() {
  return video_ != nullptr ? video_->videoEngine() : nullptr;
}

int ChatEngine::getEngineEvents(ChatEngineEventData& data) {
  data = GetEngineEventData();
  return 0;
}

int ChatEngine::setBoolParameter(const char* key, bool value) {
  return ChatEngineParameterHelper(audio_control_, video_, DeviceProfile())
      .setBoolParameter(key, value);
}

int ChatEngine::setIntParameter(const char* key, int value) {
  return ChatEngineParameterHelper(audio_control_, video_, DeviceProfile())
      .setIntParameter(key, value);
}

int ChatEngine::setNumberParameter(const char* key, double value) {
  return ChatEngineParameterHelper(audio_control_, video_, DeviceProfile())
      .setNumberParameter(key, value);
}

int ChatEngine::setStringParameter(const char* key, const char* value) {
  return ChatEngineParameterHelper(audio_control_, video_, DeviceProfile())
      .setStringParameter(key, value);
}

int ChatEngine::setObjectParameter(const char* key, const char* json) {
  return ChatEngineParameterHelper(audio_control_, video_, DeviceProfile())
      .setObjectParameter(key, json);
}

// The result is set only for code 0; on failure the caller's pointer keeps what it held.
int ChatEngine::getParameter(const char* key, const char* args,
                             util::AutoPtr<util::IString>& result) {
  std::string text;
  const int code = ChatEngineParameterHelper(audio_control_, video_, DeviceProfile())
                       .getParameter(key, args, text);
  if (code == 0) result.reset(new util::CheString(std::move(text)));
  return code;
}

}  // namespace media
}  // namespace kovra
