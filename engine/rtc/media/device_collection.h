// The device lists the device managers hand out: snapshots of the media
// engine's audio or video device list, parsed from its [index, id, name]
// JSON array.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/rtc/api/i_device_manager.h"

namespace kovra {
namespace rtc {

class AudioDeviceManager;
class VideoDeviceManager;

struct DeviceEntry {
  // The position in the media engine's list.
  int index = 0;
  std::string name;
  std::string id;
};

// Parses a media engine device list. false for text that is not a JSON
// array or an empty array. Elements without an id string are skipped, and
// with requireId those with an empty id too; a missing name becomes "".
bool parseDeviceList(const char* text, bool requireId, std::vector<DeviceEntry>& entries);

// Copies text into a buffer of `size` bytes, always terminated. A longer
// text is cut before the character that would not fit whole, so the result
// stays valid UTF-8 (a page's JSON parser drops the connection on a broken
// character). Returns the number of bytes copied.
std::size_t copyDeviceText(const std::string& text, char* out, std::size_t size);

class AudioDeviceCollection final : public IAudioDeviceCollection {
 public:
  AudioDeviceCollection(AudioDeviceManager* manager, bool playback,
                        std::vector<DeviceEntry> entries);

  int getCount() override;
  int getDevice(int index, char* name, char* id) override;
  int setDevice(const char* id) override;
  void release() override;

  bool isPlayback() const { return playback_; }

 private:
  ~AudioDeviceCollection() = default;

  AudioDeviceManager* manager_;  // not owned
  bool playback_;
  std::vector<DeviceEntry> entries_;
};

class VideoDeviceCollection final : public IVideoDeviceCollection {
 public:
  VideoDeviceCollection(VideoDeviceManager* manager, std::vector<DeviceEntry> entries);

  int getCount() override;
  int getDevice(int index, char* name, char* id) override;
  int setDevice(const char* id) override;
  void release() override;

 private:
  ~VideoDeviceCollection() = default;

  VideoDeviceManager* manager_;  // not owned
  std::vector<DeviceEntry> entries_;
};

}  // namespace rtc
}  // namespace kovra
