// The video engine's statistics period and user liveness: checkUserOffline
// closes the period, reports it to the listener, runs the network analysis
// and the bitrate check, asks for periodic key frames when recording, and
// tears down remote users that went silent. The counting callbacks of the
// coding layer and the render module land here too.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <queue>

#include "media/chat_engine_api/i_chat_engine.h"
#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_engine/video_engine_internal.h"
#include "media/video_engine/send/vie_capturer.h"
#include "media/video_engine/send/vie_input_manager.h"
#include "media/video_engine/receive/vie_unpacker.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace kovra {
namespace media {

namespace {
using KovraRTC::Trace;
constexpr int64_t kPeriodicKeyFrameMs = 30000;

}  // namespace

void VideoEngine::checkUserOffline() {
  const int64_t now = clock_->TimeInMilliseconds();
  if (stats_->lastCheckMs() <= 0) {
    // The first call starts the period; the encoder's own period too.
    VideoPeriodReport ignored;
    stats_->TakeReport(now, EncoderStatValues(), 0, 0, 0, 0, &ignored);
    KovraRTC::EncoderStats scratch;
    memset(&scratch, 0, sizeof(scratch));
    if (codingModule_ != nullptr) codingModule_->GetEncoderStatistics(&scratch);
    return;
  }
  onLocalVideoSendStat();
  if (!KovraRTC::g_tv_fec) return;

  if (KovraRTC::gVideoRecording && codecIndex_ == 1 && lastDecoderInitMs_ != 0 &&
      now - lastDecoderInitMs_ >= kPeriodicKeyFrameMs) {
    lastDecoderInitMs_ = now;
    std::queue<unsigned> uids;
    gParticipantsManager().GetRemoteParticipantList(uids);
    Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1,
               "Request Periodic KeyFrame from %d users", static_cast<int>(uids.size()));
    for (; !uids.empty(); uids.pop()) RequestKeyFrame(uids.front());
  }

  const LivenessResult liveness = CheckUserLiveness(gParticipantsManager(), now);
  for (uint32_t uid : liveness.offline) {
    stopRemoteRenderWithUid(uid);
    EndUserPipeline(uid);
    stats_->RemoveUser(uid);
  }
  IVideoListener* listener = Listener();
  for (const auto& entry : liveness.interrupted) {
    if (listener != nullptr) listener->onRemoteVideoInterrupted(entry.first, entry.second);
  }
}

void VideoEngine::onLocalVideoSendStat() {
  const int64_t now = clock_->TimeInMilliseconds();
  int captureWidth = 0;
  int captureHeight = 0;
  const bool liveAudience = KovraRTC::gApplicationMode == 1 && gAudienceMode;
  if (!liveAudience && captureId_ > 0 && sendEnabled_) {
    KovraRTC::ViEInputManagerScoped scoped(*inputManager_);
    KovraRTC::ViECapturer* capturer = scoped.Capture(captureId_);
    if (capturer != nullptr) capturer->GetIncomingSize(&captureWidth, &captureHeight);
  }

  EncoderStatValues encoder;
  if (codingModule_ != nullptr) {
    KovraRTC::EncoderStats raw;
    memset(&raw, 0, sizeof(raw));
    if (codingModule_->GetEncoderStatistics(&raw) == 0) encoder = EncoderStatValuesFrom(raw);
  }
  int freezeMs = 0;
  int freezeCount = 0;
  if (KovraRTC::gApplicationMode == 1) {
    KovraRTC::BcManager* bc = KovraRTC::BcManager::Instance();
    freezeMs = static_cast<int>(bc->GetUplinkFreezeTime());
    freezeCount = bc->GetUplinkFreezeCount();
  }

  VideoPeriodReport report;
  if (!stats_->TakeReport(now, encoder, captureWidth, captureHeight, freezeMs, freezeCount,
                          &report))
    return;
  if (report.encoderError != 0 && observer_ != nullptr)
    observer_->OnChatEngineError(report.encoderError);
  gVideoBandwidthEst = report.local.targetBitrate;

  IVideoListener* listener = Listener();
  if (listener != nullptr) {
    listener->onVideoStat(report.local, report.remotes.empty() ? nullptr : report.remotes.data(),
                          static_cast<int>(report.remotes.size()));
  }
  if (qosTraceEnabled_) TraceQosReport(report, qosTraceEvery_, &qosTraceCounter_);
  Selector(streams_.get(), Listener())->AnalyseNetwork(report.remotes, now);

  if (!report.bitrateInControl) {
    Trace::Add(KovraRTC::kTraceWarning, KovraRTC::kTraceVideo, -1,
               "%s: bit rate out of control: target=%d, actual=%d", __FUNCTION__,
               report.local.targetBitrate, report.actualKbps);
  }
  bitrateInControl_ = report.bitrateInControl;
  sender_->settings().bitrateInControl.store(report.bitrateInControl);
}

int VideoEngine::SetVideoQosInterval(int seconds) {
  if (seconds > 0) {
    qosTraceEnabled_ = true;
    qosTraceEvery_ = (seconds + 1) / 2;
  } else {
    qosTraceEnabled_ = false;
  }
  qosTraceCounter_ = 0;
  return 0;
}

void VideoEngine::onRemoteVideoRenderStat(uint32_t uid, int width, int height, int delay) {
  stats_->onRemoteVideoRenderStat(uid, width, height, delay);
}

void VideoEngine::onRemoteVideoRenderRecvStat(uint32_t uid) {
  stats_->onRemoteVideoRenderRecvStat(uid);
}

void VideoEngine::onParserStat(uint32_t uid, bool ok) { stats_->onParserStat(uid, ok); }

void VideoEngine::onDecoderStat(uint32_t uid, bool ok, uint32_t value, int decodeMs, bool flag) {
  stats_->onDecoderStat(uid, ok, value, decodeMs, flag);
}

void VideoEngine::onDecoderIn(uint32_t uid) { stats_->onDecoderIn(uid); }

void VideoEngine::onReportVideoFile() {
  // The flag beside the voice engine's video-sync interface: a video file is
  // being written, so audio and video are kept together for it.
  videoFileReported_ = true;
}

}  // namespace media
}  // namespace kovra
