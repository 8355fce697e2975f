// The outside hook that may watch the coded audio of the engine: a
// process-wide observer, registered by the application and never owned or
// released by the media stack, that hands out per-user file sinks.
#pragma once

#include <cstdint>

#include "media/audio_common/audio_coding_module_typedefs.h"

namespace kovra {
namespace media {

// A sink the coding module feeds with its 10 ms blocks; recording into it
// is started and stopped through the codec view.
class IAudioFileSink : public KovraRTC::ACMAudioFileCallback {
 public:
  virtual int startRecording() = 0;
  virtual int stopRecording() = 0;
  // A remote user's player took the sink (it is registered with the
  // player's coding module) and, later, let it go (the coding module is
  // gone). The sink belongs to the observer's owner, who may release it then.
  virtual void attachedToPlayer(unsigned int uid) = 0;
  virtual void detachedFromPlayer(unsigned int uid) = 0;
};

class ICMFileObserver {
 public:
  // A sink for user uid (0: the local sender), or none.
  virtual IAudioFileSink* getFileSink(unsigned int uid) = 0;
  virtual int onAudioPacket(unsigned int uid, const uint8_t* payload, uint16_t length, int payload_type,
                            uint32_t timestamp, uint16_t sequence_number) = 0;

 protected:
  virtual ~ICMFileObserver() {}
};

// Stores the process-wide observer (null removes it); 0.
int RegisterICMFileObserver(ICMFileObserver* observer);
ICMFileObserver* CodingModuleFileObserver();

}  // namespace media
}  // namespace kovra
