// The codec view over the engine's own (encoding) coding module.
#pragma once

#include "media/audio_engine/voice_engine/api/ch_e_codec.h"

namespace KovraRTC {

class SharedData;

class ChECodecImpl : public ChECodec {
 public:
  int NumOfCodecs() override;
  int GetCodec(int index, CodecInst& codec) override;
  int SetSendCodec(const CodecInst& codec) override;
  int GetSendCodec(CodecInst& codec) override;
  int GetRecCodec(CodecInst& codec) override;
  int SetVADStatus(bool enable, int mode = 0, bool disable_dtx = false) override;
  int GetVADStatus(bool& enabled, int& mode, bool& dtx_disabled) override;
  int SetDtxMode(int mode) override;
  int SetREDStatus(bool enable) override;
  int GetREDStatus(bool& enabled) override;
  int StartAudioFileRecord(const char* path) override;
  int StopAudioFileRecord() override;

  // The SILK packet sizes differ between the outside and the coding module.
  static void ExternalToACM(CodecInst& codec);
  static void ACMToExternal(CodecInst& codec);

 protected:
  explicit ChECodecImpl(SharedData* shared);
  ~ChECodecImpl() override;

 private:
  SharedData* shared_;
};

}  // namespace KovraRTC
