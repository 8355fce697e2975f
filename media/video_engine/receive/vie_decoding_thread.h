// A remote user's decoding thread of the standard RTP mode: calls the
// user's coding module to decode one frame per turn. The live loop pumps
// frames as they are due and rests 30 ms when none is ready; the plain loop
// waits up to 200 ms for a decodable frame.
#pragma once

#include <atomic>
#include <memory>

namespace KovraRTC {
class ThreadWrapper;
class VideoCodingModule;
}  // namespace KovraRTC

namespace kovra {
namespace media {

class VideoDecodingThread {
 public:
  static constexpr const char* kThreadName = "VideoDecodingThread";
  // PumpFrame's answer when no frame is ready yet.
  static constexpr int kPumpNoFrame = 3;
  static constexpr int kPumpWaitMs = 50;
  static constexpr int kPumpRestMs = 30;
  static constexpr int kDecodeWaitMs = 200;

  // module is not owned; it must outlive the thread or be cleared first.
  VideoDecodingThread(KovraRTC::VideoCodingModule* module, bool live);
  ~VideoDecodingThread();

  // False when the thread could not be created or started.
  bool Start();
  // True once the thread has ended (at once when it never ran).
  bool Stop();
  // A null module ends the loop at its next turn.
  void SetModule(KovraRTC::VideoCodingModule* module) { module_.store(module); }
  int turns() const { return turns_.load(); }

 private:
  static bool Run(void* self);
  bool Turn();

  std::atomic<KovraRTC::VideoCodingModule*> module_;
  const bool live_;
  std::atomic<int> turns_{0};
  std::unique_ptr<KovraRTC::ThreadWrapper> thread_;
};

}  // namespace media
}  // namespace kovra
