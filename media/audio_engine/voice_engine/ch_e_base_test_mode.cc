// The hardware test mode of the base. Until the test transport exists the
// test operations refuse with "not initialised"; the device names are kept
// for the next test.
#include "media/audio_engine/voice_engine/ch_e_base_impl.h"

namespace KovraRTC {

int ChEBaseImpl::InitHWTest(bool /*enable*/) { return Fail(8026, kTraceError, "InitHWTest"); }

int ChEBaseImpl::TerminateTest() { return Fail(8026, kTraceError, "TerminateTest"); }

int ChEBaseImpl::StartTestSend(int /*mode*/) { return Fail(8026, kTraceError, "StartTestSend"); }

int ChEBaseImpl::StopTestSend() { return Fail(8026, kTraceError, "StopTestSend"); }

int ChEBaseImpl::StartTestPlayout(const char* /*path*/, int /*mode*/) {
  return Fail(8026, kTraceError, "StartTestPlayout");
}

int ChEBaseImpl::StopTestPlayout(bool /*flag*/) { return Fail(8026, kTraceError, "StopTestPlayout"); }

int ChEBaseImpl::StartRecordIntro(const char* /*path*/, int /*a*/, int /*b*/) {
  return Fail(8026, kTraceError, "StartRecordIntro");
}

int ChEBaseImpl::StopRecordIntro() { return Fail(8026, kTraceError, "StopRecordIntro"); }

int ChEBaseImpl::NotifyPlayoutDevice(const char* name) {
  playout_device_name_ = name != nullptr ? name : "";
  return 0;
}

int ChEBaseImpl::NotifyRecordingDevice(const char* name) {
  recording_device_name_ = name != nullptr ? name : "";
  return 0;
}

// Nothing is created here, so there is nothing to destroy.
void ChEBaseImpl::DestroyTestTransport() { test_transport_ = nullptr; }

}  // namespace KovraRTC
