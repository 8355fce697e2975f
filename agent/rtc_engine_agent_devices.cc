// The agent's device commands: "getDevices" lists the engine's cameras,
// speakers and microphones through its device managers, "selectDevice"
// chooses one.
#include "agent/rtc_engine_agent.h"
#include "agent/rtc_engine_agent_codes.h"
#include "engine/commons/json_wrapper.h"
#include "engine/rtc/api/i_device_manager.h"

namespace kovra {
namespace agent {

namespace {

void appendDevice(commons::cjson::JsonWrapper& devices, const char* id, const char* name,
                  const char* kind) {
  commons::cjson::JsonWrapper entry;
  entry.setObjectType();
  entry.setStringValue("deviceId", id);
  entry.setStringValue("label", name);
  entry.setStringValue("kind", kind);
  devices.addItemToArray(entry.release());
}

// Appends one entry per device of the collection with the given kind, then
// releases the collection.
void processDevices(rtc::IAudioDeviceCollection* collection,
                    commons::cjson::JsonWrapper& devices, const char* kind) {
  if (collection == nullptr) return;
  const int count = collection->getCount();
  for (int index = 0; index < count; ++index) {
    char name[rtc::MAX_DEVICE_ID_LENGTH] = {};
    char id[rtc::MAX_DEVICE_ID_LENGTH] = {};
    if (collection->getDevice(index, name, id) == 0) appendDevice(devices, id, name, kind);
  }
  collection->release();
}

}  // namespace

int rtc_engine_agent::api_getDevices(commons::cjson::JsonWrapper& devices) {
  devices.setArrayType();
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  // The camera list needs the video module.
  if (!video_enabled_ && engine_->enableVideo() == 0) video_enabled_ = true;
  printLog(1, "[wa] getDevices");

  rtc::AVideoDeviceManager video(*engine_);
  if (!video) {
    printLog(4, "[wa] unable to enumerate video input devices");
  } else if (rtc::IVideoDeviceCollection* cameras = video->enumerateVideoDevices()) {
    const int count = cameras->getCount();
    for (int index = 0; index < count; ++index) {
      char name[rtc::MAX_DEVICE_ID_LENGTH] = {};
      char id[rtc::MAX_DEVICE_ID_LENGTH] = {};
      if (cameras->getDevice(index, name, id) == 0)
        appendDevice(devices, id, name, "videoinput");
    }
    cameras->release();
  }
  // The video manager is kept until the audio lists are read: outside a
  // call its media engine reference is the only one, and giving it back
  // here would destroy the media engine only to make it again.

  rtc::AAudioDeviceManager audio(*engine_);
  if (!audio) {
    printLog(4, "[wa] unable to enumerate audio devices");
  } else {
    processDevices(audio->enumeratePlaybackDevices(), devices, "audiooutput");
    processDevices(audio->enumerateRecordingDevices(), devices, "audioinput");
  }
  return devices.getArraySize() > 0 ? 0 : kErrFailed;
}

int rtc_engine_agent::api_selectDevices(const std::string& device_id, const std::string& kind) {
  if (device_id.empty()) return kErrInvalidArgument;
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  printLog(1, "[wa] selectDevices for %s, kind=%s", device_id.c_str(), kind.c_str());
  if (kind == "audiooutput" || kind == "audioinput") {
    rtc::AAudioDeviceManager audio(*engine_);
    if (!audio) return kErrNoEngine;
    return kind == "audiooutput" ? audio->setPlaybackDevice(device_id.c_str())
                                 : audio->setRecordingDevice(device_id.c_str());
  }
  if (kind == "videoinput") {
    if (!video_enabled_ && engine_->enableVideo() == 0) video_enabled_ = true;
    rtc::AVideoDeviceManager video(*engine_);
    if (!video) return kErrNoEngine;
    return video->setDevice(device_id.c_str());
  }
  return kErrInvalidArgument;
}

}  // namespace agent
}  // namespace kovra
