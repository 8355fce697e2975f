#include "media/video_engine/receive/vie_decoding_thread.h"

#include "media/base/system/sleep.h"
#include "media/base/system/thread_wrapper.h"
#include "media/video_coding/video_coding_module.h"

namespace kovra {
namespace media {

VideoDecodingThread::VideoDecodingThread(KovraRTC::VideoCodingModule* module, bool live)
    : module_(module), live_(live) {}

VideoDecodingThread::~VideoDecodingThread() { Stop(); }

bool VideoDecodingThread::Start() {
  if (thread_) return true;
  // Decoding is latency-bound: real-time scheduling is asked for; without
  // the right to it the thread runs at normal priority.
  thread_.reset(KovraRTC::ThreadWrapper::CreateThread(&VideoDecodingThread::Run, this,
                                                      KovraRTC::kHighestPriority, kThreadName));
  if (!thread_) return false;
  unsigned int id = 0;
  if (!thread_->Start(id)) {
    thread_.reset();
    return false;
  }
  return true;
}

bool VideoDecodingThread::Stop() {
  if (!thread_) return true;
  thread_->SetNotAlive();
  if (!thread_->Stop()) return false;
  thread_.reset();
  return true;
}

bool VideoDecodingThread::Run(void* self) { return static_cast<VideoDecodingThread*>(self)->Turn(); }

bool VideoDecodingThread::Turn() {
  KovraRTC::VideoCodingModule* module = module_.load();
  if (module == nullptr) return false;
  turns_.fetch_add(1);
  if (live_) {
    if (module->PumpFrame(kPumpWaitMs) == kPumpNoFrame) KovraRTC::SleepMs(kPumpRestMs);
  } else {
    module->Decode(kDecodeWaitMs);
  }
  return true;
}

}  // namespace media
}  // namespace kovra
