// Which media this client wants from its server, and which of a peer's video
// streams.
#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/transport/link_context.h"
#include "engine/transport/link_signals.h"
#include "engine/transport/zel_client.h"
#include "engine/transport/zel_packets.h"

namespace kovra {
namespace rtc {

using commons::LOG_DEBUG;
using commons::log;
using commons::ip::sockaddr_t;

namespace {

// The numbers leave this class as the first argument of switchVideoStreamReport, so changing one
// changes what its listeners receive.
enum SwitchReportKind : int { kSwitchRequested = 1, kSwitchAnswered = 2, kSwitchNoAnswer = 3 };
// A peer manager's expected stream type that asks for nothing.
constexpr int kNoStreamWanted = 255;

}  // namespace

// Audio with low video gives "+A+VL". Without video the text ends in "-V" and the low and high
// marks are left out.
std::string ZelClient::formatStreamType(uint32_t flags) {
  std::string text = (flags & kStreamAudio) != 0 ? "+A" : "-A";
  if ((flags & kStreamVideo) == 0) return text + "-V";
  text += "+V";
  if ((flags & kStreamVideoLow) != 0) text += "L";
  if ((flags & kStreamVideoHigh) != 0) text += "H";
  return text;
}

// Enabling adds only the high stream and leaves the other flags alone, while disabling clears what
// kStreamVideo covers. The server is told only if the flags really changed.
void ZelClient::onEnableVideo(bool enabled) {
  const uint32_t old = streamFlags_;
  if (enabled) {
    streamFlags_ |= kStreamVideoHigh;
  } else {
    streamFlags_ &= ~kStreamVideo;
  }
  if (streamFlags_ != old) resyncStreamType();
}

void ZelClient::resyncStreamType() {
  if (liveBroadcasting()) {
    log(LOG_DEBUG, "[ch%d] omit sync stream, for live broadcasting", linkId_);
    return;
  }
  const uint64_t now = commons::steady_ms();
  // A call that comes too early is dropped, not postponed; the next one that gets through sends
  // the flags as they are by then.
  if (now - lastSubscriptionTick_ < kSubscriptionIntervalMs) return;
  context_.reportStreamFlags(streamFlags_);
  log(LOG_DEBUG, "[ch%d] sync stream type to %s", linkId_, formatStreamType(streamFlags_).c_str());
  protocol::PStreamSubscriptionReq req;
  req.cid = cid();
  req.uid = uid();
  req.reserved = 0;
  req.streamFlags = streamFlags_;
  send(req);
  // Set whatever the send returned, so a failed send also waits out the interval.
  lastSubscriptionTick_ = now;
}

// In live broadcasting a new switch is opened first: a fresh id, its start time and an answer tick
// of 0, which means not yet answered. This has to come before switchVideoStream, which puts the id
// into the request and reads both ticks.
void ZelClient::onSwitchVideoStream(uint32_t peerUid, int32_t streamType) {
  if (liveBroadcasting()) {
    const uint64_t now = commons::steady_ms();
    ++switchRequestId_;
    switchRequestTick_ = now;
    switchAnswerTick_ = 0;
    reportSwitch(kSwitchRequested, peerUid, streamType, switchRequestId_, now, 0);
  }
  switchVideoStream(peerUid, streamType);
}

int ZelClient::switchVideoStream(uint32_t peerUid, int streamType) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  const uint64_t now = commons::steady_ms();
  // One limit for all peers: a switch for one peer holds back a switch for another within the
  // interval.
  if (now - lastSwitchTick_ < kStreamRequestIntervalMs) return kZelErrTooSoon;
  int r = 0;
  if (liveBroadcasting()) {
    r = requestLiveVideoStream(peerUid, streamType);
    // Reports a missing answer once per opened switch. Storing now as the answer tick closes it,
    // so a later response is ignored by onVideoStreamSwitchRes and no second report follows.
    if (now - switchRequestTick_ > kSwitchAnswerTimeoutMs && switchAnswerTick_ == 0) {
      reportSwitch(kSwitchNoAnswer, peerUid, streamType, switchRequestId_, switchRequestTick_,
                   now);
      switchAnswerTick_ = now;
    }
  } else {
    protocol::PVideoBitrateReq req;
    req.cid = cid();
    req.uid = uid();
    req.peerUid = peerUid;
    req.streamType = static_cast<uint32_t>(streamType);
    log(LOG_DEBUG, "[ch%d] request video stream %d for user %u", linkId_, streamType, peerUid);
    r = send(req);
  }
  // A failed send leaves lastSwitchTick_ alone, so the caller may try again at once.
  if (r != 0) return r;
  lastSwitchTick_ = now;
  return 0;
}

int ZelClient::requestLiveVideoStream(uint32_t peerUid, int streamType) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  protocol::PVideoStreamSwitchReq req;
  req.cid = cid();
  req.uid = uid();
  req.peerUid = peerUid;
  req.requestId = switchRequestId_;
  req.streamType = static_cast<uint8_t>(streamType);
  log(LOG_DEBUG, "[ch%d] request live video stream %d request id %d for user %u", linkId_,
      streamType, switchRequestId_, peerUid);
  return send(req);
}

// Asks again for the expected stream when the given type differs from it. Nothing is remembered
// here, so it can be called repeatedly; switchVideoStream limits the requests.
void ZelClient::checkVideoStream(uint32_t peerUid, int streamType) {
  LinkPeers* peers = link().linkPeers();
  if (peers == nullptr) return;
  int expected = 0;
  if (!peers->getPeerExpectedVideoStreamType(peerUid, expected)) return;
  if (expected == kNoStreamWanted || expected == streamType) return;
  switchVideoStream(peerUid, expected);
}

void ZelClient::onVideoStreamSwitchRes(protocol::PVideoStreamSwitchRes& res, const sockaddr_t*) {
  log(LOG_DEBUG, "[ch%d] switch live video stream response code %d", linkId_,
      static_cast<int>(res.code));
  // A response with an error code leaves the switch open, so the time-out in switchVideoStream can
  // still report it.
  if (res.code != 0 || switchAnswerTick_ != 0) return;
  const uint64_t now = commons::steady_ms();
  reportSwitch(kSwitchAnswered, res.peerUid, res.streamType, res.requestId, switchRequestTick_,
               now);
  switchAnswerTick_ = now;
}

void ZelClient::onVideoSwitchStream(protocol::PVideoSwitchStreamReq& req, const sockaddr_t*) {
  // Requests meant for another user are ignored without a log line.
  if (req.targetUid != uid()) return;
  log(LOG_DEBUG, "[ch%d] receive key frame request from user %u to %u", linkId_, req.requesterUid,
      req.targetUid);
  context_.requestLocalVideoStream(req.requesterUid, static_cast<int>(req.streamType));
}

void ZelClient::reportSwitch(int kind, uint32_t peerUid, int streamType, uint16_t requestId,
                             uint64_t requestMs, uint64_t answerMs) {
  // An answerMs of 0 goes with kSwitchRequested, where no answer time exists yet.
  context_.linkSignals().switchVideoStreamReport.emit(static_cast<uint32_t>(kind), peerUid,
                                                      streamType, requestId, requestMs, answerMs);
}

}  // namespace rtc
}  // namespace kovra
