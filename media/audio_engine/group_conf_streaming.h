// The large-group streaming object of the video side. Its stream choices
// need a video engine, which this program cannot build yet; until then it
// keeps the mode and the lifecycle flags the facade sets, so the facade's
// order of calls is visible and the mode is in place when video lands.
#pragma once

namespace kovra {
namespace media {

class IChatEngine;

class GroupConfStreaming {
 public:
  explicit GroupConfStreaming(IChatEngine* engine) : engine_(engine) {}
  virtual ~GroupConfStreaming() {}

  void enableLargeGroupCall(bool on) { large_group_ = on; }
  void videoEngineWillStart() {
    video_starting_ = true;
    terminating_ = false;
  }
  void engineStarted() {
    video_starting_ = false;
    started_ = true;
  }
  void willTerminate() {
    terminating_ = true;
    started_ = false;
  }

  IChatEngine* engine() const { return engine_; }
  bool largeGroupCall() const { return large_group_; }
  bool videoStarting() const { return video_starting_; }
  bool started() const { return started_; }
  bool terminating() const { return terminating_; }

 private:
  IChatEngine* const engine_;
  bool large_group_ = false;
  bool video_starting_ = false;
  bool started_ = false;
  bool terminating_ = false;
};

}  // namespace media
}  // namespace kovra
