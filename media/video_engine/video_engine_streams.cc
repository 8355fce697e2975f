// Stream selection of the video engine: which stream each remote user
// sends us, whether we send the low stream too, the low stream's settings
// and the uplink quality level.
#include <queue>

#include "media/base/system/trace/trace.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_engine/video_engine_internal.h"
#include "media/video_engine/receive/vie_unpacker.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace kovra {
namespace media {

using KovraRTC::Trace;

int VideoEngine::requestEncodeStreamByUser(unsigned int uid, VideoStreamType stream) {
  GetUserCodingModule(uid, false, -1, -1);
  {
    auto record = gParticipantsManager().LockParameters(uid);
    if (!record) return -1;
    record->requestedEncodeStream = stream;
  }
  unpacker_->SetRequestedStreamType2Bcm(uid, stream);
  if (!largeGroup_) {
    if (stream != kVideoStreamHigh) {
      Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1,
                 "low bit rate stream requested - send Multi Streams");
      singleStream_ = false;
      sender_->settings().singleStream.store(false);
      KovraRTC::BcManager::SetCodingScheme(1);
    } else {
      // Dual sending, once on, stays on until capture restarts or the
      // application turns it off: a later request may want the low stream
      // again at once.
      std::queue<unsigned> uids;
      gParticipantsManager().GetRemoteParticipantList(uids);
      for (; !uids.empty(); uids.pop()) {
        auto other = gParticipantsManager().LockParameters(uids.front());
        if (other && other->requestedEncodeStream != kVideoStreamHigh) break;
      }
    }
  }
  if (!(stream != kVideoStreamHigh && codecIndex_ == 1)) ForceQuickKeyFrame();
  return 0;
}

int VideoEngine::EnableLowBitRateStream(bool enable) {
  singleStream_ = !enable;
  sender_->settings().singleStream.store(!enable);
  KovraRTC::BcManager::SetCodingScheme(enable ? 1 : 0);
  dualStream_ = enable;
  Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceVideo, -1, "%s: dual streams enabled %d",
             __FUNCTION__, enable ? 1 : 0);
  return 0;
}

int VideoEngine::setCodecResolutionLow(int width, int height) {
  const int result = streams_->setCodecResolutionLow(width, height);
  if (result == 0) {
    lowWidth_ = static_cast<uint16_t>(width);
    lowHeight_ = static_cast<uint16_t>(height);
  }
  return result;
}

int VideoEngine::setCodecFramerateLow(int frameRate) {
  const int result = streams_->setCodecFramerateLow(frameRate);
  if (result == 0) lowFrameRate_ = static_cast<uint16_t>(frameRate);
  return result;
}

int VideoEngine::setMaxVideoBitrateLow(int kbps) {
  const int result = streams_->setMaxVideoBitrateLow(kbps);
  if (result == 0) lowBitrate_ = static_cast<uint16_t>(kbps);
  return result;
}

void VideoEngine::SetUserStream(unsigned int uid, int type) {
  if (type != kVideoStreamHigh && type != kVideoStreamLow) return;
  layoutStreamChoice_ = false;
  Selector(streams_.get(), Listener())->SetUserStream(uid, type);
}

int VideoEngine::setViewLayoutType(int layoutType) {
  gParticipantsManager().SetLayoutType(layoutType);
  return 0;
}

void VideoEngine::onLocalVideoQualityStat(int quality) {
  Selector(streams_.get(), Listener())->onLocalVideoQualityStat(quality);
  bandwidthLevel_ = streams_->bandwidthLevel();
}

bool VideoEngine::onViewSizeChanged(uint32_t uid, int width, int height) {
  gParticipantsManager().SetWindowSize(uid, width, height);
  if (uid != 0) Selector(streams_.get(), Listener())->AssignStreamsByLayout(layoutStreamChoice_);
  return true;
}

void VideoEngine::onNewPicRendered(uint32_t uid, int width, int height) {
  auto record = gParticipantsManager().LockParameters(uid);
  if (!record) return;
  record->renderedFrames += 1;
  record->renderedWidth = width;
  record->renderedHeight = height;
}

}  // namespace media
}  // namespace kovra
