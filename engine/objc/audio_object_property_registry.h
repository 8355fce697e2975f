// The kit's watcher of the system's audio devices: listeners registered for
// an audio object's property are called when it changes. Linux has no such
// system service, so the registry follows the sound server instead: while a
// listener is registered it holds a PulseAudio subscription to sink and
// source events and reports every sink or source that comes or goes as a
// change of kAudioHardwarePropertyDevices of the system object, on the
// registry's own thread. Without a reachable sound server it says so once
// on stderr and reports nothing (fire still works); the next listener
// added tries the server again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kovra {
namespace objc {

using AudioObjectID = uint32_t;
using AudioObjectPropertySelector = uint32_t;
using AudioObjectPropertyScope = uint32_t;
using AudioObjectPropertyElement = uint32_t;

struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};

constexpr uint32_t fourCharCode(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
         (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

constexpr AudioObjectID kAudioObjectSystemObject = 1;
constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = fourCharCode("dev#");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDataSource = fourCharCode("ssrc");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
constexpr AudioObjectPropertyScope kAudioDevicePropertyScopeOutput = fourCharCode("outp");
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMaster = 0;
// The internal speaker's data source code.
constexpr uint32_t kAudioDataSourceInternalSpeaker = fourCharCode("ispk");

// Called with the changed addresses; returns 0.
using AudioObjectPropertyListenerProc = int (*)(AudioObjectID object, uint32_t numberAddresses,
                                                const AudioObjectPropertyAddress* addresses,
                                                void* clientData);

class AudioObjectPropertyRegistry {
 public:
  static AudioObjectPropertyRegistry& instance();

  // 0; -2 for a null proc or a listener already registered.
  int addListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                  AudioObjectPropertyListenerProc proc, void* clientData);
  // 0; -1 when no such listener is registered. Returns only once no call
  // of that listener runs any more.
  int removeListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                     AudioObjectPropertyListenerProc proc, void* clientData);
  // Calls, on this thread, the listeners of object registered for one of
  // the addresses' selectors, with all the addresses.
  void fire(AudioObjectID object, uint32_t numberAddresses,
            const AudioObjectPropertyAddress* addresses);
  // A value of a property (the data source of an output, for example), 0
  // when none is known. set stores one, for the sound server's watcher and
  // for tests.
  uint32_t propertyValue(AudioObjectID object, const AudioObjectPropertyAddress& address);
  void setPropertyValue(AudioObjectID object, const AudioObjectPropertyAddress& address,
                        uint32_t value);
  // Reports received from the sound server so far.
  uint64_t serverReports() const;

  class ServerWatcher;

 private:
  AudioObjectPropertyRegistry();
  ~AudioObjectPropertyRegistry();

  struct Listener {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    AudioObjectPropertyListenerProc proc;
    void* clientData;
  };
  struct Value {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    uint32_t value;
  };

  void serverChanged();

  std::mutex lock_;
  // Held while listeners run, so that removal waits for them.
  std::recursive_mutex dispatchLock_;
  std::vector<Listener> listeners_;
  std::vector<Value> values_;
  std::unique_ptr<ServerWatcher> watcher_;
};

}  // namespace objc
}  // namespace kovra
