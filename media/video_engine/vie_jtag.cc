#include "media/video_engine/vie_jtag.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>

#include "media/base/system/clock.h"
#include "media/video_engine/render/video_render_defines.h"

namespace KovraRTC {

namespace {

constexpr int kEntries = 450;
constexpr int kMergeSlot = kJtagUserSlots - 1;

struct Entry {
  int32_t id;
  char name[32];
  int32_t kind;  // 0 register, 1 counter
  int32_t value;
};

struct Table {
  std::recursive_mutex lock;
  std::array<Entry, kEntries> entries{};
  int used = 0;
  bool initialised = false;
  std::map<unsigned, int> last_seq;
  Clock* clock = nullptr;
};

Table& table() {
  static Table* t = new Table();  // lives for the process: writers may run at exit
  return *t;
}

std::atomic<bool> g_enabled{false};

void Add(Table& t, int id, const char* name, int kind) {
  Entry& e = t.entries[static_cast<size_t>(t.used++)];
  e.id = id;
  std::snprintf(e.name, sizeof(e.name), "%s", name);
  e.kind = kind;
  e.value = 0;
}

void InitRegisters(Table& t) {
  t.entries.fill(Entry{});
  t.used = 0;
  Add(t, kJtagLastTimeStampHigh, "LastTimeStampHigh", 0);
  Add(t, kJtagLastTimeStampLow, "LastTimeStampLow", 0);
  char name[32];
  const struct {
    int base;
    const char* prefix;
    int kind;
  } slots[] = {{kJtagUserBase, "User", 0},         {kJtagSdkRxBigBase, "SdkRxBigVidPacks", 1},
               {kJtagSdkRxSmallBase, "SdkRxSmallVidPacks", 1}, {kJtagRxBase, "RxVidPacks", 1},
               {kJtagLostBase, "RxLostVidPacks", 1},   {kJtagDecInBase, "DecIn", 1},
               {kJtagDecOutBase, "DecOut", 1},         {kJtagRenderOutBase, "RenderOut", 1},
               {kJtagRenderSizeBase, "RenderSize", 0}};
  for (const auto& s : slots) {
    for (int n = 0; n < kJtagUserSlots; ++n) {
      std::snprintf(name, sizeof(name), "%s%d", s.prefix, n);
      Add(t, s.base + n, name, s.kind);
    }
  }
  Add(t, kJtagRenderOutLocal, "RenderOutLocal", 1);
  Add(t, kJtagRenderSizeLocal, "RenderSizeLocal", 0);
  Add(t, kJtagPrPFrames, "PrPFrames", 1);
  Add(t, kJtagPrPDuration, "PrPDuration", 1);
  const char* const local[] = {"CamOutFrames",        "EncInFrames",         "EncOutFramesMaster",
                               "EncOutFramesSmall",   "ToSendVPacksMaster",  "ToSendVPacksSmall",
                               "SentVPacksMaster",    "SentVPacksSmall",     "SdkSentVPacksMaster",
                               "SdkSentVPacksSmall"};
  for (int i = 0; i < 10; ++i) Add(t, kJtagCamOutFrames + i, local[i], 1);
  Add(t, kJtagReqCameraSize, "ReqCameraSize", 0);
  Add(t, kJtagReqCameraFps, "ReqCameraFps", 0);
  Add(t, kJtagCameraSize, "CameraSize", 0);
  Add(t, kJtagLocalVideoMuted, "LocalVideoMuted", 0);
  Add(t, kJtagDisableLocalVidTx, "DisableLocalVidTx", 0);
  Add(t, kJtagNoListener, "NoListener", 0);
  Add(t, kJtagMyUid, "myuid", 0);
  Add(t, kJtagZelTimeout, "zeltimeout", 1);
  t.initialised = true;
}

Entry* Find(Table& t, int id) {
  for (int i = 0; i < t.used; ++i)
    if (t.entries[static_cast<size_t>(i)].id == id) return &t.entries[static_cast<size_t>(i)];
  return nullptr;
}

int Read(Table& t, int id) {
  Entry* e = Find(t, id);
  return e ? e->value : -1;
}

void Write(Table& t, int id, int value) {
  if (Entry* e = Find(t, id)) e->value = value;
}

void Increase(Table& t, int id, int by = 1) {
  if (Entry* e = Find(t, id)) e->value += by;
}

int SlotOf(Table& t, unsigned uid) {
  for (int n = 0; n < kMergeSlot; ++n)
    if (static_cast<unsigned>(Read(t, kJtagUserBase + n)) == uid) return n;
  return kMergeSlot;
}

void ZeroSlot(Table& t, int n) {
  for (int base : {kJtagRxBase, kJtagLostBase, kJtagDecInBase, kJtagDecOutBase, kJtagRenderOutBase})
    Write(t, base + n, 0);
}

void Alloc(Table& t, unsigned uid) {
  if (uid == 0) return;
  int free_slot = -1;
  for (int n = 0; n < kMergeSlot; ++n) {
    const unsigned holder = static_cast<unsigned>(Read(t, kJtagUserBase + n));
    if (holder == uid) return;
    if (holder == 0 && free_slot < 0) free_slot = n;
  }
  if (free_slot < 0) return;
  Write(t, kJtagUserBase + free_slot, static_cast<int>(uid));
  ZeroSlot(t, free_slot);
}

int64_t Now(Table& t) {
  Clock* clock = t.clock != nullptr ? t.clock : Clock::GetRealTimeClock();
  return clock->TimeInMilliseconds();
}

int Hi(int v) { return static_cast<int>(static_cast<uint32_t>(v) >> 16); }
int Lo(int v) { return static_cast<int>(static_cast<uint32_t>(v) & 0xFFFF); }
int Pack(int width, int height) {
  return static_cast<int>((static_cast<uint32_t>(width) << 16) |
                          (static_cast<uint32_t>(height) & 0xFFFF));
}

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  out += line;
}

}  // namespace

void jtagEnable() {
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  if (!t.initialised) InitRegisters(t);
  g_enabled.store(true);
}

void jtagLockedWriteRegister(int id, unsigned value) {
  if (!g_enabled.load()) return;
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  Write(t, id, static_cast<int>(value));
}

void jtagLockedIncreaseCounter(int id) {
  if (!g_enabled.load()) return;
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  Increase(t, id);
}

int jtagReadRegister(int id) {
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  return Read(t, id);
}

void jtagAllocUserCounters(unsigned uid) {
  if (!g_enabled.load()) return;
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  Alloc(t, uid);
}

void jtagReleaseUserCounters(unsigned uid) {
  if (!g_enabled.load() || uid == 0) return;
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  // The uid's sequence memory goes with it, so uids that come and go do not
  // pile up.
  t.last_seq.erase(uid);
  for (int n = 0; n < kMergeSlot; ++n) {
    if (static_cast<unsigned>(Read(t, kJtagUserBase + n)) != uid) continue;
    Write(t, kJtagUserBase + n, 0);
    ZeroSlot(t, n);
    return;
  }
}

void jtagRecvVideoPacket(unsigned uid, const uint8_t* packet, unsigned length, int, unsigned) {
  if (!g_enabled.load() || packet == nullptr || length <= 15) return;
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  Alloc(t, uid);
  const int seq = packet[2] * 256 + packet[3];
  int& last = t.last_seq[uid];
  const int prev = last;
  last = seq;
  const int n = SlotOf(t, uid);
  Increase(t, kJtagRxBase + n);
  if (prev != 0 && prev + 1 < seq) Increase(t, kJtagLostBase + n, seq - prev - 1);
}

void jtagDecoderInputOneFrame(unsigned uid) {
  if (!g_enabled.load()) return;
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  Alloc(t, uid);
  Increase(t, kJtagDecInBase + SlotOf(t, uid));
}

void jtagDecoderOutputOneFrame(unsigned uid) {
  if (!g_enabled.load()) return;
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  Alloc(t, uid);
  Increase(t, kJtagDecOutBase + SlotOf(t, uid));
}

void jtagRenderInputOneFrame(const RenderStreamKey& stream, int width, int height) {
  if (!g_enabled.load()) return;
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  if (stream.preview() || stream.id == 0) {
    Increase(t, kJtagRenderOutLocal);
    Write(t, kJtagRenderSizeLocal, Pack(width, height));
    return;
  }
  Alloc(t, stream.id);
  const int n = SlotOf(t, stream.id);
  Increase(t, kJtagRenderOutBase + n);
  Write(t, kJtagRenderSizeBase + n, Pack(width, height));
}

void jtagPrPProcessedOneFrame(int milliseconds) {
  if (!g_enabled.load()) return;
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  Increase(t, kJtagPrPFrames);
  Increase(t, kJtagPrPDuration, milliseconds);
}

std::string jtagScan(int) {
  jtagEnable();
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  const int64_t now = Now(t);
  const int64_t last =
      static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(Read(t, kJtagLastTimeStampHigh))) << 32) |
                           static_cast<uint32_t>(Read(t, kJtagLastTimeStampLow)));
  std::string out;
  Append(out, "Period: %d ms (%lld - %lld)\n", static_cast<int>(static_cast<uint32_t>(now - last)),
         static_cast<long long>(last), static_cast<long long>(now));
  Append(out, "uid: %u zelTimeout: %d\n", static_cast<unsigned>(Read(t, kJtagMyUid)),
         Read(t, kJtagZelTimeout));
  auto slot_line = [&](int n) {
    const int size = Read(t, kJtagRenderSizeBase + n);
    Append(out,
           "  sdkRxBig=%d sdkRxSmall=%d Rx=%d lost=%d decInFrms=%d decOutFrms=%d "
           "renderInFrms=%d renderOutSize=%dx%d\n",
           Read(t, kJtagSdkRxBigBase + n), Read(t, kJtagSdkRxSmallBase + n),
           Read(t, kJtagRxBase + n), Read(t, kJtagLostBase + n), Read(t, kJtagDecInBase + n),
           Read(t, kJtagDecOutBase + n), Read(t, kJtagRenderOutBase + n), Hi(size), Lo(size));
  };
  for (int n = 0; n < kMergeSlot; ++n) {
    const int uid = Read(t, kJtagUserBase + n);
    if (uid == 0) continue;
    Append(out, "\n++++++++Remote: uid=%u\n", static_cast<unsigned>(uid));
    slot_line(n);
  }
  out += "\n++++++++Remote: merge all unknown users\n";
  slot_line(kMergeSlot);
  out += "\n";
  const int req = Read(t, kJtagReqCameraSize);
  const int cam = Read(t, kJtagCameraSize);
  const int local_size = Read(t, kJtagRenderSizeLocal);
  const int prp_frames = Read(t, kJtagPrPFrames);
  const int prp_ms = Read(t, kJtagPrPDuration);
  const double prp = prp_ms == 0 ? 0.0 : prp_frames * 1000.0 / prp_ms;
  Append(out,
         "++++++++local:\n  setCam=%dx%d@%dfps camOut=%dx%d videoMuted=%d stopVidSent=%d "
         "camOutFrms=%d\n",
         Hi(req), Lo(req), Read(t, kJtagReqCameraFps), Hi(cam), Lo(cam),
         Read(t, kJtagLocalVideoMuted), Read(t, kJtagDisableLocalVidTx),
         Read(t, kJtagCamOutFrames));
  Append(out,
         "  encInFrms=%d encOutFrmsMaster=%d encOutFrmsSmall=%d willTxMaster=%d willTxSmall=%d "
         "TxMaster=%d TxSmall=%d sdkTxMaster=%d sdkTxSmall=%d\n",
         Read(t, kJtagEncInFrames), Read(t, kJtagEncOutFramesMaster),
         Read(t, kJtagEncOutFramesSmall), Read(t, kJtagToSendVPacksMaster),
         Read(t, kJtagToSendVPacksSmall), Read(t, kJtagSentVPacksMaster),
         Read(t, kJtagSentVPacksSmall), Read(t, kJtagSdkSentVPacksMaster),
         Read(t, kJtagSdkSentVPacksSmall));
  Append(out, "  renderInFrms=%d renderOutSize=%dx%d prp=%.1ffps\n", Read(t, kJtagRenderOutLocal),
         Hi(local_size), Lo(local_size), prp);
  Append(out, "nolistener=%d\n", Read(t, kJtagNoListener));
  for (int i = 2; i < kEntries; ++i) {
    Entry& e = t.entries[static_cast<size_t>(i)];
    if (e.kind == 1) e.value = 0;
  }
  Write(t, kJtagLastTimeStampHigh, static_cast<int>(static_cast<uint64_t>(now) >> 32));
  Write(t, kJtagLastTimeStampLow, static_cast<int>(static_cast<uint32_t>(now)));
  return out;
}

void jtagSetClockForTesting(Clock* clock) {
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  t.clock = clock;
}

void jtagResetForTesting() {
  Table& t = table();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  g_enabled.store(false);
  t.entries.fill(Entry{});
  t.used = 0;
  t.initialised = false;
  t.last_seq.clear();
}

}  // namespace KovraRTC
