// What the video engine counts between two periodic reports: per remote
// user (received packets, decoded and rendered frames, freezes) and for the
// send side (packets and frames of both streams). A period is closed by
// TakeReport; the periodic work of the engine passes the report on. The
// liveness rules of the same period (a silent user is torn down, a user
// whose video stopped while its back channel goes on is reported as
// interrupted) sit beside it.
//
// statsLock guards every entry; nothing outside is called under it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "media/video_engine/i_video_listener.h"

namespace KovraRTC {
class Clock;
struct EncoderStats;
}

namespace kovra {

class ParticipantManager;

namespace media {

// The sixteen values of the encoder statistics record.
struct EncoderStatValues {
  bool ok = false;
  int32_t values[16] = {};
};

// Slots of EncoderStatValues by what they hold.
enum EncoderStatSlot {
  kEncoderSlotRtt = 0,
  kEncoderSlotLoss = 1,
  kEncoderSlotQp = 2,
  kEncoderSlotTargetKbps = 3,
  kEncoderSlotTotalEncodeMs = 4,
  kEncoderSlotMinEncodeMs = 5,
  kEncoderSlotMaxEncodeMs = 6,
  kEncoderSlotFramesIn = 7,
  kEncoderSlotFramesOut = 8,
  kEncoderSlotFailedEncodes = 9,
  kEncoderSlotFramesSkipped = 10,
  kEncoderSlotMinFecLevel = 11,
  kEncoderSlotMaxBandwidthKbps = 12,
  kEncoderSlotMaxGapMs = 13,
  kEncoderSlotErrorCode = 14,
};

// The coding layer's record, field by field into its slot. The record's
// layout is not the slots' (it has no error code, and its last field is the
// largest frame gap), so a byte copy would move a gap into the error slot
// and raise a false encoder error; the error slot stays 0 because the
// coding layer reports no error code (failed encodes are counted in their
// own slot).
EncoderStatValues EncoderStatValuesFrom(const KovraRTC::EncoderStats& record);

struct VideoPeriodReport {
  IVideoListener::LocalVideoStat local;
  std::vector<IVideoListener::RemoteVideoStat> remotes;
  // Observer error from encoder value 14 (1600 + 1..3, else 1600); 0 none.
  int encoderError = 0;
  // Sent kbps over the 2-second period.
  int actualKbps = 0;
  bool bitrateInControl = true;
};

// A render interval above this counts as a freeze.
constexpr uint32_t kFreezeIntervalMs = 600;
// Sending more than target + this many kbps is out of control.
constexpr int kOutOfControlMarginKbps = 500;
// A remote user silent for longer than this is offline (or, with only its
// back channel arriving, interrupted).
constexpr int64_t kUserOfflineMs = 4000;

class VideoStatistics {
 public:
  explicit VideoStatistics(KovraRTC::Clock* clock);

  // Per received packet: creates the entry on the uid's first packet.
  void OnPacketReceived(uint32_t uid, uint32_t length, int streamType, uint32_t frameNumber,
                        int lossAfterFec);
  void OnFrameDecoded(uint32_t uid, int width, int height);
  void onDecoderIn(uint32_t uid);
  void onDecoderStat(uint32_t uid, bool ok, uint32_t a, int b, bool flag);
  void onParserStat(uint32_t uid, bool ok);
  void onRemoteVideoRenderStat(uint32_t uid, int width, int height, int delay);
  void onRemoteVideoRenderRecvStat(uint32_t uid);
  void RemoveUser(uint32_t uid);
  bool HasUser(uint32_t uid);

  // Send side.
  void OnPacketSent(int stream, uint32_t length, uint32_t frameNumber);
  void SetEncodeSize(int width, int height);

  // Closes the period that ends at nowMs. The first call only starts a
  // period and returns false (no report).
  bool TakeReport(int64_t nowMs, const EncoderStatValues& encoder, int captureWidth,
                  int captureHeight, int uplinkFreezeMs, int uplinkFreezeCount,
                  VideoPeriodReport* report);
  int64_t lastCheckMs();

  // The entry as it stands (for tests and diagnostics); false when absent.
  bool GetRemote(uint32_t uid, IVideoListener::RemoteVideoStat* stat);
  IVideoListener::LocalVideoStat GetLocal();

 private:
  static void ResetRemote(IVideoListener::RemoteVideoStat* stat, uint32_t lastRenderMs);
  static void ResetLocal(IVideoListener::LocalVideoStat* stat);

  KovraRTC::Clock* clock_;
  std::mutex statsLock_;
  std::map<uint32_t, IVideoListener::RemoteVideoStat> remoteStats_;  // statsLock_
  IVideoListener::LocalVideoStat localStat_;                          // statsLock_
  int64_t lastCheckMs_ = 0;                                           // statsLock_
  uint32_t lowLastFrameSeen_ = 0xFFFFFFFFu;                           // statsLock_
  uint32_t highLastFrameSeen_ = 0xFFFFFFFFu;                          // statsLock_
};

// The QoS trace of a period report, every `every`-th period (counted by
// *counter, which it advances): the send side and each remote user, as
// per-second values of the 2-second period. True when it traced.
bool TraceQosReport(const VideoPeriodReport& report, int every, int* counter);

// What the liveness check found in one period.
struct LivenessResult {
  // Users to tear down, ascending.
  std::vector<uint32_t> offline;
  // Users whose video stopped while their back channel goes on, with the
  // time since their last video packet.
  std::vector<std::pair<uint32_t, uint32_t>> interrupted;
};

// Looks at every remote user under its lock: one without a decoder request
// for more than kUserOfflineMs is offline; otherwise one without a video
// packet for that long loses `connected` and is interrupted. Logs the
// disconnect line of each offline user.
LivenessResult CheckUserLiveness(ParticipantManager& participants, int64_t nowMs);

// After the teardown calls: marks the user's pipeline for a rebuild and
// ends it. Nothing when the record has gone.
void FinishUserTeardown(ParticipantManager& participants, uint32_t uid);

}  // namespace media
}  // namespace kovra
