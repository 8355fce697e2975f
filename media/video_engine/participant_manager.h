// One record per user of the call (uid 0 the local user) with the user's
// view binding and the render data the video engine reads and reports. A
// view is parked on the API thread (PendingView) and bound on the engine
// thread (BindUserView).
//
// Locks: tableLock (recursive) -> pendingLock. Renderers are started and
// stopped by the engine after it has let go of tableLock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <queue>

#include "media/video_common/external_video_render.h"
#include "media/video_processing/i420_video_frame.h"

namespace KovraRTC {
class VideoCodingModule;
}

namespace kovra {

// A view as a record or a pending entry holds it: whether it was retained
// is recorded with the reference, so it is released exactly as it was taken
// even if a render factory comes or goes in between.
struct ViewRef {
  void* view = nullptr;
  bool retained = false;
  explicit operator bool() const { return view != nullptr; }
};

// Stands in for the platform's retain and release of native views: counts
// the references held on each view, so a view's last release is known.
class ViewHandleRegistry {
 public:
  void Retain(void* view);
  // False when the view was not retained.
  bool Release(void* view);
  int Count(void* view);

 private:
  std::mutex mutex_;
  std::map<void*, int> counts_;
};

struct Participant {
  explicit Participant(uint32_t uid);
  ~Participant();
  // Ends the decode pipeline's state; the view binding, render mode, stream
  // fields and last frame stay.
  void deletePipeline();

  uint32_t uid;
  bool enabled = true;
  int renderedWidth = 0;
  int renderedHeight = 0;
  int64_t lastDecodeRequestMs = 0;
  int64_t lastPacketMs = 0;
  bool decoderReady = false;
  int codecType = 0;
  bool connected = false;
  void* renderedView = nullptr;
  ViewRef view;
  int viewWidth = 0;
  int viewHeight = 0;
  int renderedFrames = 0;
  KovraRTC::I420VideoFrame lastFrame;
  int renderMode = 3;
  int rotation = 0;
  int currentStreamType = 0;
  int requestedStreamType = -1;
  int requestedStreamCount = 0;
  int requestedEncodeStream = 0;
  int64_t fallbackSinceMs = -1;
  std::list<int> netHistory;
  bool pipelineReset = false;
  int videoWidth = 0;
  int videoHeight = 0;
  int videoRotation = 0;
  // The user's own video coding module (owned by the video engine, which
  // destroys it before the pipeline ends).
  KovraRTC::VideoCodingModule* codingModule = nullptr;
};

class ParticipantManager {
 public:
  class PendingViewManager {
   public:
    virtual ~PendingViewManager() = default;
    struct PendingView {
      uint32_t uid = 0;
      void* view = nullptr;
      ViewRef viewRef;
    };
    std::map<uint32_t, PendingView> pendingViews;  // pendingLock
    std::mutex pendingLock;
  };

  // A record held under tableLock; the hold ends with the guard, whatever
  // happened to the record meanwhile.
  class ParametersGuard {
   public:
    ParametersGuard(ParticipantManager* manager, Participant* record)
        : manager_(manager), record_(record) {}
    ParametersGuard(ParametersGuard&& other) noexcept
        : manager_(other.manager_), record_(other.record_) {
      other.record_ = nullptr;
    }
    ParametersGuard(const ParametersGuard&) = delete;
    ParametersGuard& operator=(const ParametersGuard&) = delete;
    ParametersGuard& operator=(ParametersGuard&&) = delete;
    ~ParametersGuard();
    Participant* get() const { return record_; }
    Participant* operator->() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }

   private:
    ParticipantManager* manager_;
    Participant* record_;
  };

  explicit ParticipantManager(ViewHandleRegistry* views = nullptr);
  virtual ~ParticipantManager();

  // API thread.
  void PendingView(void* priv, void* view, unsigned uid);
  // Engine thread.
  void BindUserView(unsigned uid, void* view, int mode, void* priv);
  void UnBindUserView(unsigned uid);
  void CreateUser(unsigned uid);
  Participant* GetParameters(unsigned uid);
  // The record with tableLock held until the guard ends; empty when absent.
  ParametersGuard LockParameters(unsigned uid);
  int SetEnabled(unsigned uid, int on);
  int SetRenderMode(unsigned uid, int mode);
  void SetWindowSize(unsigned uid, int width, int height);
  int GetWindowSize(unsigned uid, int& width, int& height);
  void SetLastFrame(unsigned uid, const KovraRTC::I420VideoFrame& frame);
  void GetLastFrame(unsigned uid, KovraRTC::I420VideoFrame& frame);
  int GetCurrentStreamType(unsigned uid);
  int GetLastRequestedStreamType(unsigned uid, int& count);
  void SetRequestedStreamType(unsigned uid, int type);
  void SetLayoutType(int type);
  int GetLayoutType();
  bool isNewViewBound(unsigned uid);
  bool GetVideoSize(unsigned uid, int& width, int& height, int& rotation);
  void SetVideoSize(unsigned uid, int width, int height, int rotation);
  int getRemoteParticipants();
  void GetRemoteParticipantList(std::queue<unsigned>& uids);
  void GetOnlineRemoteParticipantList(std::queue<unsigned>& uids);
  void GetInvisibleParticipantList(std::queue<unsigned>& uids);
  void SetEngine(bool present);
  // Waits until no video engine exists, then drops every record.
  void Clear(void* priv);

  size_t pendingCount();
  size_t size();
  ViewHandleRegistry& views() { return *views_; }

 private:
  ViewRef TakeRef(void* view);
  void ReleaseRef(const ViewRef& ref);
  // Under tableLock.
  void SetView(unsigned uid, ViewRef ref, int mode);
  Participant* findParticipantByView(void* view);
  void DestroyRecord(std::unique_ptr<Participant> record);

  std::unique_ptr<ViewHandleRegistry> owned_views_;
  ViewHandleRegistry* views_;
  PendingViewManager pending_;
  std::map<unsigned, std::unique_ptr<Participant>> participants_;  // tableLock
  int layout_type_ = 0;                                           // tableLock
  std::recursive_mutex tableLock_;
  std::atomic<bool> engineActive_{false};
  std::mutex engine_mutex_;
  std::condition_variable engine_gone_;
};

}  // namespace kovra

namespace kovra {
namespace media {
// The process's participant table.
ParticipantManager& gParticipantsManager();
}  // namespace media
}  // namespace kovra

// The entries the engine core binds by address.
extern "C" {
void userManagerPendingView(void* priv, void* view, unsigned uid);
void userManagerBindUserView(unsigned uid, void* view, int mode, void* priv);
void userManagerClearUserViews(void* priv);
int registerVideoRenderFactory(kovra::media::IExternalVideoRenderFactory* factory);
}
