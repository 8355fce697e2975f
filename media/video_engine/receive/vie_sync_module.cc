#include "media/video_engine/receive/vie_sync_module.h"

#include <algorithm>
#include <queue>

#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"
#include "media/video_engine/receive/vie_delay_sync_callback.h"
#include "media/video_engine/receive/vie_voice_sync.h"

namespace KovraRTC {

namespace {
constexpr int kLeadUpStepMs = 100;
constexpr int kLeadDownStepMs = 20;
constexpr int kMinFrameIntervalMs = 25;
constexpr int kPaceSlackMs = 20;

// Rises faster than it falls; single precision, truncated toward zero.
int Smooth(int value, int previous) {
  if (value > previous) return static_cast<int>(0.3f * value + 0.7f * previous);
  return static_cast<int>(0.2f * value + 0.8f * previous);
}
}  // namespace

ViESyncModule::ViESyncModule(ViEDelaySyncCallback* callback, VoEVideoSync* voiceSync,
                             bool standardRtp, Clock* clock)
    : voice_sync_(voiceSync),
      clock_(clock != nullptr ? clock : Clock::GetRealTimeClock()),
      last_process_time_(clock_->TimeInMilliseconds()),
      callback_(callback),
      standard_rtp_(standardRtp) {}

ViESyncModule::~ViESyncModule() = default;

ViESyncModule::UserSync* ViESyncModule::Find(uint32_t uid) {
  for (UserSync& u : users_)
    if (u.uid == uid) return &u;
  return nullptr;
}

int ViESyncModule::ConfigureSync(uint32_t uid, VoEVideoSync* sync) {
  std::lock_guard<std::mutex> lock(lock_);
  voice_sync_ = sync;
  if (Find(uid) == nullptr) {
    UserSync u;
    u.uid = uid;
    users_.push_back(u);
  }
  return 0;
}

int ViESyncModule::RemoveUser(uint32_t uid) {
  std::lock_guard<std::mutex> lock(lock_);
  users_.remove_if([uid](const UserSync& u) { return u.uid == uid; });
  return 0;
}

int ViESyncModule::EnableAvSync(bool enable) {
  std::lock_guard<std::mutex> lock(lock_);
  av_sync_enabled_ = enable;
  return 0;
}

void ViESyncModule::SetStandardRtp(bool standardRtp) {
  std::lock_guard<std::mutex> lock(lock_);
  standard_rtp_ = standardRtp;
}

bool ViESyncModule::StandardRtp() {
  std::lock_guard<std::mutex> lock(lock_);
  return standard_rtp_;
}

int32_t ViESyncModule::TimeUntilNextProcess() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int32_t>(kProcessIntervalMs -
                              (clock_->TimeInMilliseconds() - last_process_time_));
}

int32_t ViESyncModule::Process() {
  std::unique_lock<std::mutex> lock(lock_);
  last_process_time_ = clock_->TimeInMilliseconds();
  if (voice_sync_ == nullptr || callback_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, -1,
               "Sync module process alive but sync interface or callback not registered");
    return 0;
  }
  lock.unlock();
  std::queue<uint32_t> uids;
  callback_->GetRemoteUserListForSync(uids);
  lock.lock();
  while (!uids.empty()) {
    const uint32_t uid = uids.front();
    uids.pop();
    if (Find(uid) == nullptr) {
      UserSync u;
      u.uid = uid;
      users_.push_back(u);
    }
  }
  for (UserSync& u : users_) ProcessOneUserSync(u);
  return 0;
}

void ViESyncModule::ProcessOneUserSync(UserSync& user) {
  if (!av_sync_enabled_) {
    if (!standard_rtp_) callback_->SetVideoMinimumDelay(user.uid, 0);
    return;
  }
  const int video_delay = callback_->GetVideoDelayInMs(user.uid);
  Trace::Add(kTraceInfo, kTraceVideo, -1, "Video delay (JB + decoder) is %d ms", video_delay);
  int jitter = 0;
  int playout = 0;
  if (voice_sync_->GetDelayEstimate(user.uid, &jitter, &playout) != 0) {
    Trace::Add(kTraceStream, kTraceVideo, -1, "%s: VE_GetDelayEstimate error for user %d",
               "ProcessOneUserSync", static_cast<int>(user.uid));
    return;
  }
  if (jitter == 0 && standard_rtp_) return;
  if (jitter != 0) {
    user.zeroReports = 0;
  } else {
    ++user.zeroReports;
    // A silent jitter buffer may be a pause: wait two rounds, then use the
    // playout delay alone, then nothing.
    if (user.zeroReports <= 2) return;
    if (user.zeroReports >= 5) playout = 0;
  }
  const int total = jitter + playout;
  playout_delay_ = playout;
  if (!standard_rtp_) {
    user.smoothedAudioDelay = Smooth(total, user.smoothedAudioDelay);
    callback_->SetVideoMinimumDelay(user.uid, user.smoothedAudioDelay);
    user.smoothedJitterDelay = Smooth(jitter, user.smoothedJitterDelay);
    return;
  }
  const int rel = video_delay - total;
  const int target = video_delay - rel / 8;
  Trace::Add(kTraceInfo, kTraceVideo, -1, "Set delay current(a=%d v=%d rel=%d) target(a=%d v=%d)",
             total, video_delay, rel, -1, target);
  if (target != -1) {
    user.targetVideoDelay = target;
    callback_->SetVideoMinimumDelay(user.uid, target);
  }
}

int64_t ViESyncModule::GetRenderTimeMs(uint32_t uid, uint32_t rtpTimestamp) {
  const int64_t now = clock_->TimeInMilliseconds();
  std::lock_guard<std::mutex> lock(lock_);
  if (standard_rtp_) return now - playout_delay_;
  UserSync* user = Find(uid);
  if (user == nullptr) return now;
  if (user->lastRenderTime == -1) {
    user->lastTimestamp = rtpTimestamp;
    user->lastRenderTime = now;
    user->renderLead = 0;
    return now;
  }
  const int lead = user->renderLead;
  const int jitter = user->smoothedJitterDelay;
  const int d = jitter > lead ? std::min(jitter, lead + kLeadUpStepMs)
                              : std::max(jitter, lead - kLeadDownStepMs);
  const uint32_t gap_ms = (rtpTimestamp - user->lastTimestamp) / 90u;
  const int64_t interval = std::max<int64_t>(gap_ms, kMinFrameIntervalMs);
  const int64_t paced = user->lastRenderTime + interval - kPaceSlackMs;
  int64_t render = 0;
  int64_t new_lead = 0;
  if (now + d >= paced) {
    render = now + d;
    new_lead = d;
  } else {
    render = paced;
    new_lead = paced - now;
  }
  user->lastTimestamp = rtpTimestamp;
  user->lastRenderTime = render;
  user->renderLead = static_cast<int>(std::max<int64_t>(new_lead, 0));
  return render;
}

bool ViESyncModule::GetUser(uint32_t uid, UserSync* out) {
  std::lock_guard<std::mutex> lock(lock_);
  UserSync* u = Find(uid);
  if (u == nullptr) return false;
  if (out != nullptr) *out = *u;
  return true;
}

}  // namespace KovraRTC
