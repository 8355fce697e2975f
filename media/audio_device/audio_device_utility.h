// Small helpers the audio device module keeps beside its platform device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace KovraRTC {

class CriticalSectionWrapper;

class AudioDeviceUtility {
 public:
  // Milliseconds of the monotonic tick clock (the media stack's fake clock in
  // tests), truncated to 32 bits: it wraps about every 49.7 days, so callers
  // compare times by unsigned difference only.
  static uint32_t GetTimeInMS();
  // Puts standard input in non-canonical mode without echo, reads one
  // character (a second one after a newline) and restores the terminal.
  static void WaitForKey();
  // The engine's data directory, where raw recordings may go:
  // $XDG_DATA_HOME/Kovrant (by default ~/.local/share/Kovrant); on Windows
  // <LocalAppData>\Kovra\<the program's name>. Empty when unknown.
  static std::string DataDirectory();
  // True when the first n characters of a and b are equal ignoring case.
  static bool StringCompare(const char* str1, const char* str2, uint32_t length);

  virtual int32_t Init() = 0;
  virtual ~AudioDeviceUtility() {}
};

// The utility of the sound-server device.
class AudioDeviceUtilityLinux : public AudioDeviceUtility {
 public:
  explicit AudioDeviceUtilityLinux(int32_t id);
  ~AudioDeviceUtilityLinux() override;
  int32_t Init() override;

 private:
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int32_t id_;
};

class AudioDeviceUtilityDummy : public AudioDeviceUtility {
 public:
  explicit AudioDeviceUtilityDummy(int32_t) {}
  int32_t Init() override { return 0; }
};

}  // namespace KovraRTC
