// The large-group stream choice: scores the remote users of the video
// engine's per-user report, gives the high stream to the best nine and the
// low stream to the rest, and lowers the local user's encoding size, frame
// rate and bitrate as the number of connected remote users grows. When the
// group shrinks below four connected remote users after it had lowered them,
// the original settings are put back once.
//
// Only "StreamingModuleThread" calls it; it takes no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovra {
namespace media {

class IGroupStreamingVideo;

class RenderingAlgorithm {
 public:
  // What MakeDecision decided for a user.
  enum Decision : int32_t { kNone = 0, kCandidate = 1, kNotCandidate = 2, kHighStream = 3 };

  struct UserRecord {
    uint32_t uid = 0;
    int32_t renderedFrames = 0;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    bool onHighStream = false;
    float sizeRatio = 0.0f;
    int32_t decision = kNone;
    float score = 0.0f;
  };

  static constexpr int kMaxSignificantUsers = 9;
  static constexpr float kFpsFactor = 1.0f;
  static constexpr float kSizeFactor = 2.0f;
  // Rendered frames per second below which a user is no candidate, and
  // above which it counts as fluent.
  static constexpr float kThresholdS = 1.0f;
  static constexpr float kThresholdP = 3.0f;
  // Total send bitrate (bps) shared by the connected remote users.
  static constexpr int32_t kBitrateBudget = 400000;
  static constexpr int32_t kMediumCapWidth = 320;
  static constexpr int32_t kMediumCapHeight = 320;
  static constexpr int32_t kSmallCapWidth = 240;
  static constexpr int32_t kSmallCapHeight = 240;
  static constexpr int32_t kMinFrameRate = 8;

  RenderingAlgorithm() = default;
  virtual ~RenderingAlgorithm() = default;
  RenderingAlgorithm(const RenderingAlgorithm&) = delete;
  RenderingAlgorithm& operator=(const RenderingAlgorithm&) = delete;

  // Reads the engine's report; 0, or -1 when there is nothing to decide on
  // (no engine, no report, no users, a line missing).
  int CollectVideoStatusData(IGroupStreamingVideo* engine, int durationMs);
  // 0, or -1 when no decision is made (fewer than four connected remote
  // users and nothing to put back).
  int MakeDecision();
  // Applies the decision; 0, or -1 for a null engine.
  int Execution(IGroupStreamingVideo* engine);

  // ---- read-outs (tests, logs) ----
  const std::vector<UserRecord>& users() const { return users_; }
  int32_t userCount() const { return userCount_; }
  int32_t connectedCount() const { return connectedCount_; }
  int32_t bps() const { return bps_; }
  int32_t fps() const { return fps_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t origBps() const { return origBps_; }
  int32_t origFps() const { return origFps_; }
  int32_t origWidth() const { return origWidth_; }
  int32_t origHeight() const { return origHeight_; }
  bool sizeChanged() const { return sizeChanged_; }
  bool fpsChanged() const { return fpsChanged_; }
  bool bpsChanged() const { return bpsChanged_; }
  // True while settings lowered by an earlier run are in force.
  bool lowered() const { return lowered_; }

 private:
  void Score();
  void Select();
  void LowerSendSettings();
  void RestoreSendSettings();
  bool OriginalsKnown() const;

  // Rebuilt on every run.
  std::vector<UserRecord> users_;
  int32_t userCount_ = 0;
  int32_t connectedCount_ = 0;
  int32_t bps_ = 0;
  int32_t fps_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool sizeChanged_ = false;
  bool fpsChanged_ = false;
  bool bpsChanged_ = false;
  int32_t durationMs_ = 0;
  // This run only puts the original send settings back: streams stay.
  bool restoring_ = false;
  // Kept across runs.
  int32_t origBps_ = 0;
  int32_t origFps_ = 0;
  int32_t origWidth_ = 0;
  int32_t origHeight_ = 0;
  bool lowered_ = false;
};

}  // namespace media
}  // namespace kovra
