// The voice engine's codec view: the codec table, the send codec, voice
// activity detection, discontinuous transmission and redundant coding.
#pragma once

#include "media/audio_common/audio_coding_types.h"

namespace KovraRTC {

class AudioEngine;

class ChECodec {
 public:
  static ChECodec* GetInterface(AudioEngine* engine);

  virtual int Release() = 0;
  virtual int NumOfCodecs() = 0;
  virtual int GetCodec(int index, CodecInst& codec) = 0;
  virtual int SetSendCodec(const CodecInst& codec) = 0;
  virtual int GetSendCodec(CodecInst& codec) = 0;
  virtual int GetRecCodec(CodecInst& codec) = 0;
  virtual int SetVADStatus(bool enable, int mode = 0, bool disable_dtx = false) = 0;
  virtual int GetVADStatus(bool& enabled, int& mode, bool& dtx_disabled) = 0;
  virtual int SetDtxMode(int mode) = 0;
  virtual int SetREDStatus(bool enable) = 0;
  virtual int GetREDStatus(bool& enabled) = 0;
  // Coded-audio file recording of the sent stream.
  virtual int StartAudioFileRecord(const char* path) = 0;
  virtual int StopAudioFileRecord() = 0;

 protected:
  virtual ~ChECodec() {}
};

}  // namespace KovraRTC
