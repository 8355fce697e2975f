#include "media/video_engine/participant_manager.h"

#include <vector>

#include "media/base/system/trace/trace.h"
#include "media/video_engine/receive/external_render_factory.h"
#include "media/video_engine/vie_jtag.h"

namespace kovra {

using KovraRTC::Trace;

namespace {
const KovraRTC::TraceModule kParticipantModule = static_cast<KovraRTC::TraceModule>(19);
}  // namespace

void ViewHandleRegistry::Retain(void* view) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_[view];
}

bool ViewHandleRegistry::Release(void* view) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(view);
  if (it == counts_.end()) return false;
  if (--it->second == 0) counts_.erase(it);
  return true;
}

int ViewHandleRegistry::Count(void* view) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(view);
  return it == counts_.end() ? 0 : it->second;
}

Participant::Participant(uint32_t id) : uid(id) {
  Trace::Add(KovraRTC::kTraceInfo, kParticipantModule, -1, "Create participant %u", uid);
}

Participant::~Participant() {
  Trace::Add(KovraRTC::kTraceInfo, kParticipantModule, -1, "Delete participant %u", uid);
  deletePipeline();
}

void Participant::deletePipeline() {
  decoderReady = false;
  lastPacketMs = 0;
  lastDecodeRequestMs = 0;
  codecType = 0;
  connected = false;
  renderedWidth = 0;
  renderedHeight = 0;
  rotation = 0;
  videoWidth = 0;
  videoHeight = 0;
  videoRotation = 0;
}

ParticipantManager::ParametersGuard::~ParametersGuard() {
  if (record_ != nullptr) manager_->tableLock_.unlock();
}

ParticipantManager::ParticipantManager(ViewHandleRegistry* views)
    : owned_views_(views == nullptr ? new ViewHandleRegistry() : nullptr),
      views_(views == nullptr ? owned_views_.get() : views) {}

ParticipantManager::~ParticipantManager() {
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  for (auto& entry : participants_) ReleaseRef(entry.second->view);
  participants_.clear();
  std::lock_guard<std::mutex> pending(pending_.pendingLock);
  for (auto& entry : pending_.pendingViews) ReleaseRef(entry.second.viewRef);
  pending_.pendingViews.clear();
}

ViewRef ParticipantManager::TakeRef(void* view) {
  ViewRef ref;
  ref.view = view;
  // With a render factory a view is the factory's opaque handle.
  ref.retained = media::getExternalVideoRenderFactory() == nullptr;
  if (ref.retained) views_->Retain(view);
  return ref;
}

void ParticipantManager::ReleaseRef(const ViewRef& ref) {
  if (ref.view != nullptr && ref.retained) views_->Release(ref.view);
}

void ParticipantManager::PendingView(void* priv, void* view, unsigned uid) {
  (void)priv;
  Trace::Add(KovraRTC::kTraceInfo, kParticipantModule, -1, "[API] %s: user %d window %lld",
             "userManagerPendingView", static_cast<int>(uid),
             static_cast<long long>(reinterpret_cast<intptr_t>(view)));
  if (view == nullptr) return;
  ViewRef ref = TakeRef(view);
  ViewRef replaced;
  {
    // Replaced and stored in one step, so two API calls can't both keep a
    // pending view for the uid.
    std::lock_guard<std::mutex> lock(pending_.pendingLock);
    auto it = pending_.pendingViews.find(uid);
    if (it != pending_.pendingViews.end()) replaced = it->second.viewRef;
    pending_.pendingViews[uid] = PendingViewManager::PendingView{uid, view, ref};
  }
  ReleaseRef(replaced);
}

void ParticipantManager::BindUserView(unsigned uid, void* view, int mode, void* priv) {
  (void)priv;
  Trace::Add(KovraRTC::kTraceInfo, kParticipantModule, -1, "[API] %s: user %d mode %d window %lld",
             "userManagerBindUserView", static_cast<int>(uid), mode,
             static_cast<long long>(reinterpret_cast<intptr_t>(view)));
  if (view == nullptr) {
    UnBindUserView(uid);
    return;
  }
  PendingViewManager::PendingView pending;
  {
    std::lock_guard<std::mutex> lock(pending_.pendingLock);
    auto it = pending_.pendingViews.find(uid);
    if (it == pending_.pendingViews.end()) {
      Trace::Add(KovraRTC::kTraceError, KovraRTC::kTraceVideoRenderer, -1,
                 "Empty pending queue! Bind new view failed.");
      return;
    }
    pending = it->second;
    pending_.pendingViews.erase(it);
  }
  if (pending.uid != uid || pending.view != view) {
    Trace::Add(KovraRTC::kTraceError, KovraRTC::kTraceVideoRenderer, -1,
               "Mismatched binding and pending commands! Use pending view instead.");
  }
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  if (Participant* bound = findParticipantByView(pending.viewRef.view)) {
    if (bound->uid == uid) {
      ReleaseRef(pending.viewRef);
      return;
    }
    UnBindUserView(bound->uid);
  }
  CreateUser(uid);
  SetView(uid, pending.viewRef, mode);
}

void ParticipantManager::UnBindUserView(unsigned uid) {
  KovraRTC::jtagReleaseUserCounters(uid);
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  if (participants_.count(uid)) SetView(uid, ViewRef(), -1);
}

void ParticipantManager::CreateUser(unsigned uid) {
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  if (participants_.count(uid)) return;
  KovraRTC::jtagAllocUserCounters(uid);
  participants_[uid] = std::make_unique<Participant>(uid);
}

void ParticipantManager::SetView(unsigned uid, ViewRef ref, int mode) {
  auto it = participants_.find(uid);
  if (it == participants_.end()) {
    ReleaseRef(ref);
    return;
  }
  ReleaseRef(it->second->view);
  it->second->view = ref;
  it->second->renderMode = mode == -1 ? 0 : mode;
}

Participant* ParticipantManager::findParticipantByView(void* view) {
  for (auto& entry : participants_)
    if (entry.second->view.view == view) return entry.second.get();
  return nullptr;
}

Participant* ParticipantManager::GetParameters(unsigned uid) {
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  auto it = participants_.find(uid);
  return it == participants_.end() ? nullptr : it->second.get();
}

ParticipantManager::ParametersGuard ParticipantManager::LockParameters(unsigned uid) {
  tableLock_.lock();
  Participant* record = GetParameters(uid);
  if (record == nullptr) {
    tableLock_.unlock();
    return ParametersGuard(this, nullptr);
  }
  return ParametersGuard(this, record);
}

int ParticipantManager::SetEnabled(unsigned uid, int on) {
  ParametersGuard p = LockParameters(uid);
  if (!p) return -1;
  p->enabled = on != 0;
  return 0;
}

int ParticipantManager::SetRenderMode(unsigned uid, int mode) {
  ParametersGuard p = LockParameters(uid);
  if (!p) return -1;
  p->renderMode = mode;
  return 0;
}

void ParticipantManager::SetWindowSize(unsigned uid, int width, int height) {
  ParametersGuard p = LockParameters(uid);
  if (!p) return;
  p->viewWidth = width;
  p->viewHeight = height;
}

int ParticipantManager::GetWindowSize(unsigned uid, int& width, int& height) {
  ParametersGuard p = LockParameters(uid);
  if (!p) return -1;
  width = p->viewWidth;
  height = p->viewHeight;
  return 0;
}

void ParticipantManager::SetLastFrame(unsigned uid, const KovraRTC::I420VideoFrame& frame) {
  ParametersGuard p = LockParameters(uid);
  if (p) p->lastFrame.CopyFrame(frame);
}

void ParticipantManager::GetLastFrame(unsigned uid, KovraRTC::I420VideoFrame& frame) {
  ParametersGuard p = LockParameters(uid);
  if (p && !p->lastFrame.IsZeroSize()) frame.CopyFrame(p->lastFrame);
}

int ParticipantManager::GetCurrentStreamType(unsigned uid) {
  ParametersGuard p = LockParameters(uid);
  return p ? p->currentStreamType : -1;
}

int ParticipantManager::GetLastRequestedStreamType(unsigned uid, int& count) {
  ParametersGuard p = LockParameters(uid);
  if (!p) {
    count = 0;
    return -1;
  }
  count = p->requestedStreamCount;
  return p->requestedStreamType;
}

void ParticipantManager::SetRequestedStreamType(unsigned uid, int type) {
  ParametersGuard p = LockParameters(uid);
  if (!p) return;
  if (p->requestedStreamType == type) {
    ++p->requestedStreamCount;
    return;
  }
  p->requestedStreamType = type;
  p->requestedStreamCount = 1;
  Trace::Add(KovraRTC::kTraceWarning, KovraRTC::kTraceVideo, -1,
             "[MYDEBUG] set wanted stream %s for %u", type == 0 ? "master" : "small", uid);
}

void ParticipantManager::SetLayoutType(int type) {
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  layout_type_ = type;
}

int ParticipantManager::GetLayoutType() {
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  return layout_type_;
}

bool ParticipantManager::isNewViewBound(unsigned uid) {
  ParametersGuard p = LockParameters(uid);
  if (!p) {
    Trace::Add(KovraRTC::kTraceError, kParticipantModule, -1, "%s: cannot find participant %u",
               "isNewViewBound", uid);
    return false;
  }
  return p->renderedView != p->view.view;
}

bool ParticipantManager::GetVideoSize(unsigned uid, int& width, int& height, int& rotation) {
  ParametersGuard p = LockParameters(uid);
  if (!p) return false;
  width = p->videoWidth;
  height = p->videoHeight;
  rotation = p->videoRotation;
  return true;
}

void ParticipantManager::SetVideoSize(unsigned uid, int width, int height, int rotation) {
  ParametersGuard p = LockParameters(uid);
  if (!p) return;
  p->videoWidth = width;
  p->videoHeight = height;
  p->videoRotation = rotation;
}

int ParticipantManager::getRemoteParticipants() {
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  const int n = static_cast<int>(participants_.size());
  return participants_.count(0) ? n - 1 : n;
}

void ParticipantManager::GetRemoteParticipantList(std::queue<unsigned>& uids) {
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  for (auto& entry : participants_)
    if (entry.first != 0) uids.push(entry.first);
}

void ParticipantManager::GetOnlineRemoteParticipantList(std::queue<unsigned>& uids) {
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  for (auto& entry : participants_)
    if (entry.first != 0 && entry.second->lastPacketMs != 0) uids.push(entry.first);
}

void ParticipantManager::GetInvisibleParticipantList(std::queue<unsigned>& uids) {
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  for (auto& entry : participants_)
    if (!entry.second->view) uids.push(entry.first);
}

void ParticipantManager::DestroyRecord(std::unique_ptr<Participant> record) {
  ReleaseRef(record->view);
  record->view = ViewRef();
  record.reset();
}

void ParticipantManager::SetEngine(bool present) {
  if (present) {
    engineActive_.store(true);
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(tableLock_);
    std::unique_ptr<Participant> local;
    auto it = participants_.find(0);
    if (it != participants_.end()) local = std::move(it->second);
    participants_.erase(0);
    for (auto& entry : participants_) DestroyRecord(std::move(entry.second));
    participants_.clear();
    // The local user keeps its view across video engines.
    if (local) participants_[0] = std::move(local);
    size_t pending = 0;
    {
      std::lock_guard<std::mutex> plock(pending_.pendingLock);
      pending = pending_.pendingViews.size();
    }
    if (pending > 0) {
      Trace::Add(KovraRTC::kTraceError, KovraRTC::kTraceVideoRenderer, -1,
                 "%d pending views exists. Possible causes memory leak.",
                 static_cast<int>(pending));
    }
  }
  {
    std::lock_guard<std::mutex> lock(engine_mutex_);
    engineActive_.store(false);
  }
  engine_gone_.notify_all();
}

void ParticipantManager::Clear(void* priv) {
  (void)priv;
  Trace::Add(KovraRTC::kTraceInfo, kParticipantModule, -1, "[API] %s", "userManagerClearUserViews");
  {
    // Woken when the engine goes, instead of polling.
    std::unique_lock<std::mutex> lock(engine_mutex_);
    engine_gone_.wait(lock, [this] { return !engineActive_.load(); });
  }
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  for (auto& entry : participants_) DestroyRecord(std::move(entry.second));
  participants_.clear();
}

size_t ParticipantManager::pendingCount() {
  std::lock_guard<std::mutex> lock(pending_.pendingLock);
  return pending_.pendingViews.size();
}

size_t ParticipantManager::size() {
  std::lock_guard<std::recursive_mutex> lock(tableLock_);
  return participants_.size();
}

}  // namespace kovra

namespace kovra {
namespace media {
ParticipantManager& gParticipantsManager() {
  // Lives until process exit: render callbacks may still look users up.
  static ParticipantManager* manager = new ParticipantManager();
  return *manager;
}
}  // namespace media
}  // namespace kovra

extern "C" {
void userManagerPendingView(void* priv, void* view, unsigned uid) {
  kovra::media::gParticipantsManager().PendingView(priv, view, uid);
}
void userManagerBindUserView(unsigned uid, void* view, int mode, void* priv) {
  kovra::media::gParticipantsManager().BindUserView(uid, view, mode, priv);
}
void userManagerClearUserViews(void* priv) { kovra::media::gParticipantsManager().Clear(priv); }
int registerVideoRenderFactory(kovra::media::IExternalVideoRenderFactory* factory) {
  kovra::media::setExternalVideoRenderFactory(factory);
  return 0;
}
}
