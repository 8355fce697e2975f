// The hardware test mode of the base: the device module is brought up with
// the test transport as its audio callback, so captured audio drives the
// level meter or the intro recording and playout comes from a test file.
#include <string>

#include "media/audio_device/audio_device.h"
#include "media/audio_engine/voice_engine/ch_e_base_impl.h"
#include "media/audio_engine/voice_engine/ch_e_base_test_impl.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

// Prepares one direction per call: the speaker when the flag is true, the microphone otherwise.
// The test transport is created on the first call and reused by later ones; the start methods and
// StopRecordIntro refuse with 8026 until it exists. Only a failing Init of the device module ends
// the call with -1. Errors in choosing or preparing the speaker or microphone are stored as last
// error while the method still returns 0, so a caller has to look there to learn of them.
int ChEBaseImpl::InitHWTest(bool speaker) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "InitHWTest(speaker=%d)", speaker);
  CriticalSectionScoped lock(api_critsect_.get());
  if (test_transport_ == nullptr) test_transport_ = new ChEBaseTestImpl(instance_id_, near_apm_.get());
  if (audio_device_->RegisterAudioCallback(test_transport_) != 0) {
    statistics_.SetLastError(10028, kTraceWarning,
                             "ChEBaseImpl::InitTestADM() failed to register audio callback for the ADM");
  }
  if (audio_device_->Init() != 0) {
    statistics_.SetLastError(10028, kTraceError, "ChEBaseImpl::InitTestADM() failed to initialize the ADM");
    return -1;
  }
  bool available = false;
  if (speaker) {
    // The cast picks the overload that takes an index, since a bare 0 also converts to a null
    // const char*. An empty stored name means the device at index 0.
    const int32_t r = playout_device_name_.empty() ? audio_device_->SetPlayoutDevice(static_cast<uint16_t>(0))
                                                   : audio_device_->SetPlayoutDevice(playout_device_name_.c_str());
    if (r != 0) {
      statistics_.SetLastError(10028, kTraceDebugInfo, "ChEBaseImpl::InitADM() failed to set the testing output device");
    }
    // Neither a failed query nor an unavailable speaker ends the attempt: InitSpeaker runs in
    // every case. The microphone branch below follows the same pattern.
    if (audio_device_->SpeakerIsAvailable(&available) != 0) {
      statistics_.SetLastError(9005, kTraceDebugInfo,
                               "ChEBaseImpl::InitADM() failed to check speaker availability, trying to initialize "
                               "speaker anyway");
    } else if (!available) {
      statistics_.SetLastError(9005, kTraceDebugInfo,
                               "ChEBaseImpl::InitADM() speaker not available, trying to initialize speaker anyway");
    }
    if (audio_device_->InitSpeaker() != 0) {
      statistics_.SetLastError(9005, kTraceDebugInfo, "ChEBaseImpl::InitADM() failed to initialize the speaker");
    }
  } else {
    const int32_t r = recording_device_name_.empty()
                          ? audio_device_->SetRecordingDevice(static_cast<uint16_t>(0))
                          : audio_device_->SetRecordingDevice(recording_device_name_.c_str());
    if (r != 0) {
      statistics_.SetLastError(8090, kTraceDebugInfo, "ChEBaseImpl::InitADM() failed to set the testing input device");
    }
    if (audio_device_->MicrophoneIsAvailable(&available) != 0) {
      statistics_.SetLastError(9004, kTraceDebugInfo,
                               "ChEBaseImpl::InitADM() failed to check microphone availability, trying to "
                               "initialize microphone anyway");
    } else if (!available) {
      statistics_.SetLastError(9004, kTraceDebugInfo,
                               "ChEBaseImpl::InitADM() microphone not available, trying to initialize microphone "
                               "anyway");
    }
    if (audio_device_->InitMicrophone() != 0) {
      statistics_.SetLastError(9004, kTraceDebugInfo, "ChEBaseImpl::InitADM() failed to initialize the microphone");
    }
  }
  // Marked initialised so that TerminateTest takes the device down (and
  // removes the test transport as its callback) like Terminate does.
  statistics_.SetInitialized();
  return 0;
}

int ChEBaseImpl::TerminateTest() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "TerminateTest()");
  CriticalSectionScoped lock(api_critsect_.get());
  TerminateInternal();
  return 0;
}

int ChEBaseImpl::StartTestSend(int interval_ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartTestSend");
  CriticalSectionScoped lock(api_critsect_.get());
  if (test_transport_ == nullptr) {
    return Fail(8026, kTraceError, "StartTestSend() the hardware test is not initialised");
  }
  test_transport_->SetReportInterval(interval_ms);
  // While capture runs, another call only changes the report interval set above.
  if (audio_device_->Recording()) return 0;
  if (audio_device_->InitRecording() != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartSend() failed to initialize recording");
    return -1;
  }
  if (audio_device_->StartRecording() != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartSend() failed to start recording");
    return -1;
  }
  // The pointer is copied inside its own short scope, so callback_critsect_ is free again before
  // the transport is called. Only api_critsect_ is still held at that point.
  ChENetEQ* statistics = nullptr;
  {
    CriticalSectionScoped cs(callback_critsect_.get());
    statistics = neteq_statistics_;
  }
  test_transport_->SetLevelStatistics(statistics);
  return 0;
}

int ChEBaseImpl::StopTestSend() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopTestSend");
  CriticalSectionScoped lock(api_critsect_.get());
  // Capture stops before the statistics pointer is taken away. When stopping fails, the pointer
  // stays in place, because blocks may still arrive. The transport may be null here, so this also
  // works without a prior InitHWTest.
  if (audio_device_->StopRecording() != 0) {
    return Fail(10030, kTraceError, "StopTestSend() failed to stop recording");
  }
  if (test_transport_ != nullptr) test_transport_->SetLevelStatistics(nullptr);
  return 0;
}

// Opens the source first and starts the device second, so a file that cannot be opened never
// starts playout. A decode_rate of -1 selects a plain file, and every other value, 0 included,
// goes to the coded recording path as its rate.
int ChEBaseImpl::StartTestPlayout(const char* path, int decode_rate) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartTestPlayout(decodeRate=%d)", decode_rate);
  if (test_transport_ == nullptr) {
    return Fail(8026, kTraceError, "StartTestPlayout() the hardware test is not initialised");
  }
  const int opened =
      decode_rate == -1 ? test_transport_->OpenPlayoutFile(path) : test_transport_->StartMeetingDecode(path, decode_rate);
  // The transport's code is passed on unchanged: 1 for a plain file that did not open, 10036 or -1
  // for a coded recording.
  if (opened != 0) return opened;
  // With playout already running, the newly opened source is all that changes. If only the device
  // reports that it is playing, playing_ is brought in line with it so that StopTestPlayout will
  // stop it.
  if (playing_) return 0;
  if (audio_device_->Playing()) {
    playing_ = true;
    return 0;
  }
  if (audio_device_->InitPlayout() != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartTestPlayout() failed to initialize playout");
    return -1;
  }
  if (audio_device_->StartPlayout() != 0) {
    Trace::Add(kTraceError, kTraceVoice, TraceId(), "StartTestPlayout() failed to start playout");
    return -1;
  }
  playing_ = true;
  return 0;
}

// The decode flag must match the way playout was started, because only that one source is closed
// here. The source goes first and the device second, so callbacks that arrive in between find it
// already closed.
int ChEBaseImpl::StopTestPlayout(bool decode) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopTestPlayout(decode=%d)", decode);
  if (test_transport_ != nullptr) {
    if (decode) {
      test_transport_->StopMeetingDecode();
    } else {
      test_transport_->ClosePlayoutFile();
    }
  }
  if (!playing_) return 0;
  // The flag and the level are reset before the device is asked to stop, so both are cleared even
  // when StopPlayout fails and 10031 is returned.
  playing_ = false;
  audio_level_.Clear();
  if (audio_device_->StopPlayout() != 0) {
    return Fail(10031, kTraceError, "StopPlayout() failed to stop playout");
  }
  return 0;
}

// Only arms the recording in the transport. No capture is started here, so the device has to be
// recording, for instance through StartTestSend, before any audio reaches the file.
int ChEBaseImpl::StartRecordIntro(const char* path, int sample_rate, int duration_ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StartRecordIntro(rate=%d, durationMs=%d)", sample_rate,
             duration_ms);
  CriticalSectionScoped lock(api_critsect_.get());
  if (test_transport_ == nullptr) {
    return Fail(8026, kTraceError, "StartRecordIntro() the hardware test is not initialised");
  }
  return test_transport_->StartRecordIntro(path, sample_rate, duration_ms);
}

int ChEBaseImpl::StopRecordIntro() {
  Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "StopRecordIntro()");
  CriticalSectionScoped lock(api_critsect_.get());
  if (test_transport_ == nullptr) {
    return Fail(8026, kTraceError, "StopRecordIntro() the hardware test is not initialised");
  }
  return test_transport_->StopRecordIntro();
}

// The name is only stored; it takes effect at the next InitHWTest for the speaker. Null is
// replaced first because a std::string must not be assigned from a null pointer.
int ChEBaseImpl::NotifyPlayoutDevice(const char* name) {
  playout_device_name_ = name != nullptr ? name : "";
  return 0;
}

int ChEBaseImpl::NotifyRecordingDevice(const char* name) {
  recording_device_name_ = name != nullptr ? name : "";
  return 0;
}

// The device module was handed this raw pointer as its callback, so it must have stopped using it
// before this runs. Setting the member to null lets InitHWTest build a new transport and makes the
// start methods refuse again.
void ChEBaseImpl::DestroyTestTransport() {
  delete test_transport_;
  test_transport_ = nullptr;
}

}  // namespace KovraRTC
