/*
 * Turns the media engine's JSON device list into a snapshot that the application walks by
 * position. parseDeviceList fills the entries, a device manager moves them into a collection, and
 * getDevice copies one entry's strings into the caller's buffers. A collection keeps a bare
 * pointer to its manager and sends setDevice back through it, so the manager has to outlive such
 * calls.
 */
#include "engine/rtc/media/device_collection.h"

#include <cstring>
#include <utility>

#include "engine/commons/json_wrapper.h"
#include "engine/rtc/media/device_manager.h"
#include "media/base/data/utf8_text.h"

namespace kovra {
namespace rtc {

namespace {

constexpr int kInvalidIndex = -2;

}  // namespace

bool parseDeviceList(const char* text, bool requireId, std::vector<DeviceEntry>& entries) {
  entries.clear();
  if (text == nullptr) return false;
  const commons::cjson::JsonWrapper list(text);
  if (!list.isValid() || !list.isArray() || list.getArraySize() == 0) return false;
  const int count = list.getArraySize();
  for (int i = 0; i < count; ++i) {
    const commons::cjson::JsonWrapper element = list.getArray(i);
    // Slot 0 of an element is not read: the index is the element's position. In a list of three
    // whose first element has no id string, the kept entries get index 1 and 2.
    if (!element.isValid() || !element.isArray() || !element.isString(1)) continue;
    const char* id = element.getStringValue(1, "");
    if (requireId && *id == '\0') continue;
    DeviceEntry entry;
    entry.index = i;
    entry.id = id;
    entry.name = element.isString(2) ? element.getStringValue(2, "") : "";
    entries.push_back(std::move(entry));
  }
  // Also true when every element was skipped, so a caller that needs a device must check entries
  // too.
  return true;
}

std::size_t copyDeviceText(const std::string& text, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return 0;
  // One byte is kept back for the terminator: with size 4, two 2-byte characters are cut to one,
  // as only 3 bytes are free.
  const std::size_t length = KovraRTC::Utf8PrefixLength(text.data(), text.size(), size - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
  return length;
}

namespace {

int copyEntry(const std::vector<DeviceEntry>& entries, int index, char* name, char* id) {
  // index counts the kept entries and is not DeviceEntry::index. Past this check both buffers must
  // hold MAX_DEVICE_ID_LENGTH bytes; a null one is skipped.
  if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) return kInvalidIndex;
  const DeviceEntry& entry = entries[static_cast<std::size_t>(index)];
  copyDeviceText(entry.name, name, MAX_DEVICE_ID_LENGTH);
  copyDeviceText(entry.id, id, MAX_DEVICE_ID_LENGTH);
  return 0;
}

}  // namespace

AudioDeviceCollection::AudioDeviceCollection(AudioDeviceManager* manager, bool playback,
                                             std::vector<DeviceEntry> entries)
    : manager_(manager), playback_(playback), entries_(std::move(entries)) {}

int AudioDeviceCollection::getCount() { return static_cast<int>(entries_.size()); }

int AudioDeviceCollection::getDevice(int index, char* name, char* id) {
  return copyEntry(entries_, index, name, id);
}

int AudioDeviceCollection::setDevice(const char* id) {
  return playback_ ? manager_->setPlaybackDevice(id) : manager_->setRecordingDevice(id);
}

void AudioDeviceCollection::release() { delete this; }

VideoDeviceCollection::VideoDeviceCollection(VideoDeviceManager* manager,
                                             std::vector<DeviceEntry> entries)
    : manager_(manager), entries_(std::move(entries)) {}

int VideoDeviceCollection::getCount() { return static_cast<int>(entries_.size()); }

int VideoDeviceCollection::getDevice(int index, char* name, char* id) {
  return copyEntry(entries_, index, name, id);
}

int VideoDeviceCollection::setDevice(const char* id) { return manager_->setDevice(id); }

void VideoDeviceCollection::release() { delete this; }

}  // namespace rtc
}  // namespace kovra
