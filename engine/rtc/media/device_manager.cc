/*
 * Carries out device enumeration, selection, volume and test calls as reads and writes of engine
 * parameters. Constructing a manager takes a reference on the media engine and reports the outcome
 * through result; only a manager whose result is 0 is fit for use, since the methods dereference
 * the engine pointer without a check. Lists are read as JSON text, parsed into entries and handed
 * out as a collection that points back to its manager. Destroying the manager gives the reference
 * back, so the engine has to be alive at that point.
 */
#include "engine/rtc/media/device_manager.h"

#include <utility>
#include <vector>

#include "engine/commons/json_wrapper.h"
#include "engine/rtc/api/i_rtc_engine_parameter.h"
#include "engine/rtc/api/rtc_error_code.h"
#include "engine/rtc/media/device_collection.h"

namespace kovra {
namespace rtc {

namespace {

// The engine is not started: it hands out no parameter interface.
constexpr int kNotStarted = -7;

// Reads a device list key; false when the read fails or the list is empty.
bool readDeviceList(IRtcEngine* engine, const char* key, bool requireId,
                    std::vector<DeviceEntry>& entries) {
  AParameter parameter(*engine);
  if (!parameter) return false;
  util::AutoPtr<util::IString> text;
  if (parameter->getArray(key, text) != 0 || !text) return false;
  // A list whose elements were all skipped parses as true, so emptiness is tested again; the
  // enumerate methods then answer null instead of an empty collection.
  return parseDeviceList(text->c_str(), requireId, entries) && !entries.empty();
}

// A non-empty id read from key into a MAX_DEVICE_ID_LENGTH buffer.
int readDeviceId(IRtcEngine* engine, const char* key, char* id) {
  AParameter parameter(*engine);
  if (!parameter) return kNotStarted;
  util::AutoPtr<util::IString> text;
  const int result = parameter->getString(key, text);
  // The buffer is written only for a successful read of a non-empty id. In the other cases it
  // keeps its old content, even though an empty id still returns 0, so a caller should not take 0
  // as proof that id was filled.
  if (result == 0 && text && !text->empty() && id != nullptr)
    copyDeviceText(std::string(text->data(), text->length()), id, MAX_DEVICE_ID_LENGTH);
  return result;
}

}  // namespace

// --- media engine reference ---

MediaEngineReference::MediaEngineReference(IRtcEngine* engine, int& result) : engine_(engine) {
  // Starts at a non-zero value so that a read which succeeds without storing anything does not
  // pass for a reference taken.
  result = 1;
  if (engine_ == nullptr) {
    result = -RTC_ERR_INVALID_ARGUMENT;
    return;
  }
  AParameter parameter(*engine_);
  if (!parameter) {
    result = kNotStarted;
    return;
  }
  // Two outcomes arrive here: the return value says whether the read worked, and result receives
  // the media engine's own answer. The reference counts as held only when both are 0; a failed
  // read replaces whatever was stored in result.
  const int read = parameter->getInt("rtc.addref_media_engine", result);
  if (read != 0) {
    result = read;
    return;
  }
  holdsReference_ = result == 0;
}

MediaEngineReference::~MediaEngineReference() {
  // Only a reference that was really taken is given back, which keeps the count balanced for a
  // manager discarded after a failed construction. It also keeps a null engine from being
  // dereferenced below.
  if (!holdsReference_) return;
  AParameter parameter(*engine_);
  if (!parameter) return;
  int ignored = 0;
  parameter->getInt("rtc.delref_media_engine", ignored);
}

// --- audio ---

AudioDeviceManager::AudioDeviceManager(IRtcEngine* engine, int& result)
    : reference_(engine, result) {}

IAudioDeviceCollection* AudioDeviceManager::enumerate(bool playback) {
  std::vector<DeviceEntry> entries;
  // An audio device with an empty id is kept: it names the system default.
  if (!readDeviceList(reference_.engine(),
                      playback ? "che.audio.enum_playback" : "che.audio.enum_recording",
                      false, entries))
    return nullptr;
  // The caller owns the collection and frees it with release(). The collection stores this
  // manager's pointer, so it must not select a device after the manager is released.
  return new AudioDeviceCollection(this, playback, std::move(entries));
}

IAudioDeviceCollection* AudioDeviceManager::enumeratePlaybackDevices() { return enumerate(true); }

IAudioDeviceCollection* AudioDeviceManager::enumerateRecordingDevices() {
  return enumerate(false);
}

// Makes two writes in a fixed order: first the profile that keeps the choice, then the key that
// switches the device. Only the second write's result is returned.
int AudioDeviceManager::setDevice(const char* profileKey, const char* key, const char* id) {
  if (id == nullptr) return -RTC_ERR_INVALID_ARGUMENT;
  AParameter parameter(*reference_.engine());
  if (!parameter) return kNotStarted;
  // The id comes from the application (a page, through the agent): the
  // profile is built as a tree so that quotes or braces in it stay text.
  commons::cjson::JsonWrapper device;
  // For playback and the id a"b the profile text becomes {"audioEngine":{"playoutDevice":"a\"b"}},
  // with the quote escaped.
  device.setObjectType();
  device.setStringValue(profileKey, id);
  commons::cjson::JsonWrapper profile;
  profile.setObjectType();
  profile.setObjectValue("audioEngine", device);
  parameter->setProfile(profile.toString().c_str(), true);
  return parameter->setString(key, id);
}

int AudioDeviceManager::setPlaybackDevice(const char* id) {
  return setDevice("playoutDevice", "che.audio.set_playback_device", id);
}

int AudioDeviceManager::setRecordingDevice(const char* id) {
  return setDevice("recordingDevice", "che.audio.set_recording_device", id);
}

int AudioDeviceManager::getPlaybackDevice(char* id) {
  return readDeviceId(reference_.engine(), "che.audio.get_playback_device", id);
}

int AudioDeviceManager::getRecordingDevice(char* id) {
  return readDeviceId(reference_.engine(), "che.audio.get_recording_device", id);
}

int AudioDeviceManager::getVolume(const char* key, int* volume) {
  AParameter parameter(*reference_.engine());
  // Read into a local first, so the caller's volume is 0 after a failure and never a half-finished
  // value. A null volume still returns the result code.
  int value = 0;
  const int result = parameter ? parameter->getInt(key, value) : kNotStarted;
  if (volume != nullptr) *volume = result == 0 ? value : 0;
  return result;
}

int AudioDeviceManager::setPlaybackDeviceVolume(int volume) {
  AParameter parameter(*reference_.engine());
  return parameter ? parameter->setInt("che.audio.output.volume", volume) : kNotStarted;
}

int AudioDeviceManager::getPlaybackDeviceVolume(int* volume) {
  return getVolume("che.audio.output.volume", volume);
}

int AudioDeviceManager::setRecordingDeviceVolume(int volume) {
  AParameter parameter(*reference_.engine());
  return parameter ? parameter->setInt("che.audio.input.volume", volume) : kNotStarted;
}

int AudioDeviceManager::getRecordingDeviceVolume(int* volume) {
  return getVolume("che.audio.input.volume", volume);
}

int AudioDeviceManager::startPlaybackDeviceTest(const char* testAudioFilePath) {
  AParameter parameter(*reference_.engine());
  return parameter ? parameter->setString("che.audio.test.start_playback_device",
                                          testAudioFilePath)
                   : kNotStarted;
}

int AudioDeviceManager::stopPlaybackDeviceTest() {
  AParameter parameter(*reference_.engine());
  // The stop keys are triggers: true is the one value written here, and the matching start uses a
  // key of its own.
  return parameter ? parameter->setBool("che.audio.test.stop_playback_device", true)
                   : kNotStarted;
}

int AudioDeviceManager::startRecordingDeviceTest(int indicationInterval) {
  AParameter parameter(*reference_.engine());
  return parameter ? parameter->setInt("che.audio.test.start_recording_device",
                                       indicationInterval)
                   : kNotStarted;
}

int AudioDeviceManager::stopRecordingDeviceTest() {
  AParameter parameter(*reference_.engine());
  return parameter ? parameter->setBool("che.audio.test.stop_recording_device", true)
                   : kNotStarted;
}

// The destructor is private, so a manager ends here or in discard(). Deleting it also runs the
// reference's destructor, which reads a parameter from the engine.
void AudioDeviceManager::release() { delete this; }

// --- video ---

VideoDeviceManager::VideoDeviceManager(IRtcEngine* engine, int& result)
    : reference_(engine, result) {}

IVideoDeviceCollection* VideoDeviceManager::enumerateVideoDevices() {
  std::vector<DeviceEntry> entries;
  // A camera is chosen by id: one without an id could never be chosen.
  if (!readDeviceList(reference_.engine(), "che.video.local.enum_camera", true, entries))
    return nullptr;
  return new VideoDeviceCollection(this, std::move(entries));
}

int VideoDeviceManager::setDevice(const char* id) {
  if (id == nullptr) return -RTC_ERR_INVALID_ARGUMENT;
  AParameter parameter(*reference_.engine());
  // Unlike the audio path, this writes the key alone and keeps no choice in the profile.
  return parameter ? parameter->setString("che.video.local.camera_id", id) : kNotStarted;
}

int VideoDeviceManager::getDevice(char* id) {
  // The read's result is dropped: id stays as it was when no camera id could be read, and the
  // answer is 0 either way. Terminate the buffer beforehand to recognise that case.
  readDeviceId(reference_.engine(), "che.video.local.get_camera_id", id);
  return 0;
}

int VideoDeviceManager::startDeviceTest(void* view) {
  IRtcEngine* engine = reference_.engine();
  // Video is enabled and the view bound as the local user's (uid 0) before the preview starts.
  // Only the preview's result is returned, and stopDeviceTest undoes only the preview: video stays
  // enabled and the view stays bound.
  engine->enableVideo();
  VideoCanvas canvas;
  canvas.view = view;
  canvas.renderMode = 1;
  canvas.uid = 0;
  engine->setupLocalVideo(canvas);
  return engine->startPreview();
}

int VideoDeviceManager::stopDeviceTest() { return reference_.engine()->stopPreview(); }

void VideoDeviceManager::release() { delete this; }

}  // namespace rtc
}  // namespace kovra
