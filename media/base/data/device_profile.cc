/*
 * Keeps one JSON document for the whole process and serialises access to it with the lock in
 * Store. Writers lock, change the document and raise version before unlocking; readers lock and
 * take a copy or a plain value, or run a callback while the lock is held. ProfileVersion reads the
 * counter without the lock, so frequent readers can skip work when nothing changed. findProfile
 * just returns one of the fixed texts; a caller has to pass it to SetProfile or MergeProfile for
 * it to affect the settings.
 */
#include "media/base/data/device_profile.h"

#include <atomic>
#include <cstring>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace kovra {
namespace profile {

namespace {

const char kMacBookProfile[] =
    "{\"audioEngine\":{\"magicId\":4000,  \"hwAPM\": true, \"AESforSpeaker\": false}}";
const char kMacminiProfile[] =
    "{\"audioEngine\":{\"magicId\":4001,  \"hwAPM\": true, \"AESforSpeaker\": false}}";
const char kMacBookProOldProfile[] =
    "{\"audioEngine\":{\"magicId\":4002,  \"hwAPM\": true, \"AESforSpeaker\": false}}";
const char kMacBookAirProfile[] =
    "{\"audioEngine\":{\"magicId\":4003,  \"hwAPM\": true, \"AESforSpeaker\": false}}";

const char kAudioEngine[] = "audioEngine";

// The document and its lock. Never destroyed: media threads that are still
// running while the process exits must not find them freed.
struct Store {
  KovraRTC::CriticalSectionWrapper* lock =
      KovraRTC::CriticalSectionWrapper::CreateCriticalSection();
  KovraRTC::JsonWrapper g_profile;
  // Bumped after every write, so that per-frame readers can keep a snapshot
  // and refresh it only when the document changed.
  std::atomic<uint64_t> version{0};
};

Store& GetStore() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together.
  static Store* store = new Store();
  return *store;
}

}  // namespace

// Order matters only between identical prefixes, since findProfile picks the longest match.
// Several prefixes can share one text.
const ProfileEntry g_profiles[] = {
    {"MacBook", kMacBookProfile},
    {"Macmini", kMacminiProfile},
    {"MacBookPro8", kMacBookProOldProfile},
    {"MacBookPro7", kMacBookProOldProfile},
    {"MacBookPro6", kMacBookProOldProfile},
    {"MacBookPro5", kMacBookProOldProfile},
    {"MacBookAir", kMacBookAirProfile},
};

const size_t g_profile_count = sizeof(g_profiles) / sizeof(g_profiles[0]);

int SetProfile(const char* text) {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  store.g_profile.reset(text);
  // Raised after the change and while still locked, so a reader that sees the new number and then
  // takes the lock gets this document or a later one.
  store.version.fetch_add(1, std::memory_order_release);
  return 0;
}

int SetProfile(cJSON* node) {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  store.g_profile.assign(node);
  store.version.fetch_add(1, std::memory_order_release);
  return 0;
}

int MergeProfile(const char* text) {
  // Parsing happens before the lock is taken, so it does not hold up other threads.
  KovraRTC::JsonWrapper parsed(text);
  return MergeProfile(parsed);
}

int MergeProfile(KovraRTC::JsonWrapper& profile) {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  store.g_profile.merge(profile);
  // A taken-over tree now belongs to the document; the caller must not keep
  // a view into it that a later replacement would free.
  if (profile.isValid() && profile.node() == store.g_profile.node()) profile.release();
  store.version.fetch_add(1, std::memory_order_release);
  return 0;
}

// Callers should load this before taking their snapshot, not after: a write in between then leaves
// the cached number too old and forces another refresh, whereas the reverse order would miss that
// write.
uint64_t ProfileVersion() {
  return GetStore().version.load(std::memory_order_acquire);
}

KovraRTC::JsonWrapper GetProfile() {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  return KovraRTC::JsonWrapper(store.g_profile);
}

// fn runs with the lock held, so slow work in it blocks other users of the profile, and its calls
// back into these functions need a lock that the same thread can take again.
void ReadProfile(const std::function<void(const KovraRTC::JsonWrapper&)>& fn) {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  fn(store.g_profile);
}

void UpdateProfile(const std::function<void(KovraRTC::JsonWrapper&)>& fn) {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  fn(store.g_profile);
  // Raised whether or not fn changed anything, which costs readers at most a needless refresh.
  store.version.fetch_add(1, std::memory_order_release);
}

int GetAudioEngineIntValue(const char* name, int def) {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  return store.g_profile.getObject(kAudioEngine).getIntValue(name, def);
}

double GetAudioEngineDoubleValue(const char* name, double def) {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  return store.g_profile.getObject(kAudioEngine).getDoubleValue(name, def);
}

bool GetAudioEngineBooleanValue(const char* name, bool def) {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  return store.g_profile.getObject(kAudioEngine).getBooleanValue(name, def);
}

std::string GetAudioEngineStringValue(const char* name, const char* def) {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  // Copied under the lock: the member's text may be freed by the next merge.
  const char* value = store.g_profile.getObject(kAudioEngine).getStringValue(name, def);
  // A null def can come back as a null value, and std::string must not be built from null.
  return value != nullptr ? std::string(value) : std::string();
}

void SetAudioEngineIntValue(const char* name, int value) {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  // The true argument asks for a missing "audioEngine" to be created; the getters leave it out.
  store.g_profile.getObject(kAudioEngine, true).setIntValue(name, value);
  store.version.fetch_add(1, std::memory_order_release);
}

void SetAudioEngineStringValue(const char* name, const char* text) {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  store.g_profile.getObject(kAudioEngine, true).setStringValue(name, text);
  store.version.fetch_add(1, std::memory_order_release);
}

void SetAudioEngineBooleanValue(const char* name, bool value) {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  store.g_profile.getObject(kAudioEngine, true).setBooleanValue(name, value);
  store.version.fetch_add(1, std::memory_order_release);
}

const char* findProfile(const char* model) {
  if (model == nullptr || model[0] == '\0') return nullptr;
  const ProfileEntry* best = nullptr;
  size_t best_length = 0;
  for (size_t i = 0; i < g_profile_count; ++i) {
    const size_t length = strlen(g_profiles[i].model_prefix);
    if (strncmp(model, g_profiles[i].model_prefix, length) != 0) continue;
    // MacBookPro8,1 matches both MacBook (7 characters) and MacBookPro8 (11), so the longer one
    // wins, while MacBookPro9,1 matches just MacBook.
    if (best == nullptr || length > best_length) {
      best = &g_profiles[i];
      best_length = length;
    }
  }
  if (best == nullptr) {
    KovraRTC::Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceChatEngine, -1,
                         "found 'NULL' device: '%s'", model);
    return nullptr;
  }
  KovraRTC::Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceChatEngine, -1,
                       "found '%s' for device '%s'", best->model_prefix, model);
  return best->profile;
}

bool canUseHardwareEncoder() {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  KovraRTC::JsonWrapper engine = store.g_profile.getObject(kAudioEngine);
  // A missing applicationMode reads as 0 and rules the encoder out. None of the fixed texts sets
  // it, so loading one of them alone is not enough.
  if (engine.getIntValue("applicationMode", 0) != 1) return false;
  KovraRTC::Trace::Add(KovraRTC::kTraceInfo, KovraRTC::kTraceChatEngine, -1, "Device type: %d",
                       engine.getIntValue("magicId", 0));
  // faultHwEncoder overrules h264HardwareEncoding, which counts as true when absent, so
  // {"audioEngine":{"applicationMode":1}} allows the encoder.
  if (engine.getBooleanValue("faultHwEncoder", false)) return false;
  return engine.getBooleanValue("h264HardwareEncoding", true);
}

bool canUseHardwareDecoder() {
  Store& store = GetStore();
  KovraRTC::CriticalSectionScoped lock(store.lock);
  KovraRTC::JsonWrapper engine = store.g_profile.getObject(kAudioEngine);
  if (engine.getIntValue("applicationMode", 0) != 1) return false;
  // Unlike the encoder, the decoder has to be switched on: with applicationMode 1 and no
  // h264HardwareDecoding the answer is false.
  return engine.getBooleanValue("h264HardwareDecoding", false);
}

}  // namespace profile
}  // namespace kovra
