/*
 * Stores calls as text of the form operation(arguments) and answers them with results a test has
 * set by operation name, or 0. One object plays the chat engine, the audio engine and the video
 * engine, so their calls share one list and keep their order. Received media packets go to typed
 * lists instead, with the payload copied and the delivering thread noted. Two locks divide the
 * state: mutex_ guards the records of one engine, g_entryLock guards the installed engine and the
 * entry calls shared by the process. Neither lock is recursive, so helpers that lock are called
 * with the lock free.
 */
#include "tests/fakes/recording_chat_engine.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace kovra {
namespace fakes {

namespace {

// Text handed out by getParameter.
class FakeString final : public media::util::IString {
 public:
  // Takes its own copy of the text, so the string outlives the map entry it came from.
  explicit FakeString(std::string text) : text_(std::move(text)) {}
  bool empty() const override { return text_.empty(); }
  const char* c_str() const override { return text_.c_str(); }
  const char* data() const override { return text_.data(); }
  size_t length() const override { return text_.size(); }
  // The object deletes itself, so it has to be created with new and must not be touched after this
  // call.
  void release() override { delete this; }

 private:
  // Being private, it stops the object from being placed on the stack or deleted from outside;
  // release is the way to end it.
  ~FakeString() = default;
  std::string text_;
};

// Makes a null string printable and keeps it distinct from an empty one, which leaves nothing
// between the commas.
std::string text(const char* s) { return s != nullptr ? s : "<null>"; }
std::string flag(bool b) { return b ? "true" : "false"; }
// Addresses differ from run to run, so a pointer is reduced to whether it is set. That keeps the
// recorded text stable enough to compare.
std::string pointer(const void* p) { return p != nullptr ? "ptr" : "null"; }

// Guards the three globals below, which exist once per process and carry over from test to test
// unless cleared.
std::mutex g_entryLock;
// Not owned: the test that installs an engine also destroys it.
RecordingChatEngine* g_installed = nullptr;
std::vector<std::string> g_profiles;
std::vector<std::string> g_entryCalls;

// Locks by itself, so it must not be called while g_entryLock is held. create, which already holds
// the lock, appends to the list directly.
void recordEntry(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_entryLock);
  g_entryCalls.push_back(line);
}

}  // namespace

RecordingChatEngine::~RecordingChatEngine() {
  std::lock_guard<std::mutex> guard(g_entryLock);
  // The check matters when engines overlap: destroying an older engine must not remove a newer one
  // that has been installed since.
  if (g_installed == this) g_installed = nullptr;
}

// ---------------------------------------------------------------- inspection

std::vector<std::string> RecordingChatEngine::calls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return calls_;
}

// Compares the start of the recorded text. "setCodec" also finds setCodecResolution(640,360),
// while "setCodec(" finds setCodec alone. An empty prefix matches everything.
std::vector<std::string> RecordingChatEngine::callsStartingWith(const std::string& prefix) const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> out;
  for (const auto& c : calls_)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

// Relies on the locking inside callsStartingWith, so it takes no lock here. The same prefix rule
// applies.
size_t RecordingChatEngine::count(const std::string& prefix) const {
  return callsStartingWith(prefix).size();
}

// Empties the records but keeps the scripted results, the parameter texts, the registered pointers
// and the released state, so a test can clear between two phases without setting up again.
void RecordingChatEngine::clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  calls_.clear();
  audio_.clear();
  video_.clear();
  rtcp_.clear();
}

// Returns a copy, so the test can walk through it while other threads go on delivering packets.
std::vector<RecordingChatEngine::ReceivedAudio> RecordingChatEngine::receivedAudio() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return audio_;
}

std::vector<RecordingChatEngine::ReceivedVideo> RecordingChatEngine::receivedVideo() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return video_;
}

std::vector<RecordingChatEngine::ReceivedRtcp> RecordingChatEngine::receivedRtcp() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return rtcp_;
}

// The key is the recorded name without arguments. Overloads recorded under one name share the
// entry: a result for "init" applies both to init() and to init(observer).
void RecordingChatEngine::setResult(const std::string& operation, int result) {
  std::lock_guard<std::mutex> guard(mutex_);
  results_[operation] = result;
}

// Keyed by the parameter name alone, so one entry covers the bool, int, number, string and object
// setters.
void RecordingChatEngine::setParameterResult(const std::string& key, int result) {
  std::lock_guard<std::mutex> guard(mutex_);
  parameterResults_[key] = result;
}

void RecordingChatEngine::setParameterText(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(mutex_);
  parameterTexts_[key] = value;
}

// The lock covers reading the pointer, not using it. The caller must know that the observer is
// still alive.
media::IChatEngineObserver* RecordingChatEngine::observer() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return observer_;
}

media::IAudioTransport* RecordingChatEngine::transport() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return transport_;
}

media::IJitterStatistics* RecordingChatEngine::statistics() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return statistics_;
}

media::IVideoListener* RecordingChatEngine::listener() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return listener_;
}

// Lets a test check that release was called, since the engine object survives that call.
bool RecordingChatEngine::released() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return released_;
}

// Adds the text and looks up the answer under one lock: record("setCodec", "2") stores setCodec(2)
// and returns the result set for "setCodec", or 0 when there is none. Callers must have let go of
// mutex_ first.
int RecordingChatEngine::record(const std::string& operation, const std::string& arguments) {
  std::lock_guard<std::mutex> guard(mutex_);
  calls_.push_back(operation + "(" + arguments + ")");
  auto it = results_.find(operation);
  return it != results_.end() ? it->second : 0;
}

// A result set for the key wins over one set for the operation. With -1 for "setIntParameter" and
// -3 for the key "a", setting "a" returns -3 and setting "b" returns -1.
int RecordingChatEngine::recordParameter(const std::string& operation, const char* key,
                                         const std::string& value) {
  // Has to come before the lock below, because record takes the same mutex.
  const int result = record(operation, text(key) + "," + value);
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = parameterResults_.find(text(key));
  return it != parameterResults_.end() ? it->second : result;
}

// ---------------------------------------------------------------- entries

void RecordingChatEngine::install(RecordingChatEngine* engine) {
  // Passing null removes the installed engine, after which create returns null.
  std::lock_guard<std::mutex> guard(g_entryLock);
  g_installed = engine;
}

// Hands out the installed engine and constructs nothing, so repeated calls return the same object
// until another is installed.
media::IChatEngine* RecordingChatEngine::create(const char* profile,
                                                rtc::che::chat_engine_context_t* context) {
  std::lock_guard<std::mutex> guard(g_entryLock);
  // The profile text goes to a list of its own; the entry call shows just whether a context was
  // given.
  g_profiles.push_back(text(profile));
  g_entryCalls.push_back("createChatEngine(" + pointer(context) + ")");
  return g_installed;
}

std::vector<std::string> RecordingChatEngine::createdProfiles() {
  std::lock_guard<std::mutex> guard(g_entryLock);
  return g_profiles;
}

// Leaves the installed engine in place.
void RecordingChatEngine::clearEntryCalls() {
  std::lock_guard<std::mutex> guard(g_entryLock);
  g_profiles.clear();
  g_entryCalls.clear();
}

std::vector<std::string> RecordingChatEngine::entryCalls() {
  std::lock_guard<std::mutex> guard(g_entryLock);
  return g_entryCalls;
}

// This and the following entry points record into the process-wide list, so their calls show up in
// entryCalls and not in the calls of an engine.
void RecordingChatEngine::pendingView(void* privateData, void* view, unsigned int uid) {
  recordEntry("userManagerPendingView(" + pointer(privateData) + "," + pointer(view) + "," +
              std::to_string(uid) + ")");
}

void RecordingChatEngine::clearViews(void* view) {
  recordEntry("userManagerClearUserViews(" + pointer(view) + ")");
}

void RecordingChatEngine::bindView(unsigned int uid, void* view, int renderMode,
                                   void* privateData) {
  recordEntry("userManagerBindUserView(" + std::to_string(uid) + "," + pointer(view) + "," +
              std::to_string(renderMode) + "," + pointer(privateData) + ")");
}

// The 0 is fixed: results set with setResult are not consulted for the register calls.
int RecordingChatEngine::registerRenderFactory(media::IExternalVideoRenderFactory* factory) {
  recordEntry("registerVideoRenderFactory(" + pointer(factory) + ")");
  return 0;
}

// The recorded name is registerAudioFrameObserver, not the name of this method; tests have to
// search for the recorded one.
int RecordingChatEngine::registerAudioObserver(media::IAudioFrameObserver* observer) {
  recordEntry("registerAudioFrameObserver(" + pointer(observer) + ")");
  return 0;
}

int RecordingChatEngine::registerVideoObserver(media::IVideoFrameObserver* observer) {
  recordEntry("registerVideoFrameObserver(" + pointer(observer) + ")");
  return 0;
}

// Answers the same text for every model. It is a string literal, so the pointer stays valid for
// the whole run and the caller has nothing to free.
const char* RecordingChatEngine::findProfile(const char* deviceModel) {
  recordEntry("findChatEngineProfile(" + text(deviceModel) + ")");
  return "{\"audioEngine\":{\"test\":true}}";
}

// ---------------------------------------------------------------- IChatEngine

void RecordingChatEngine::release() {
  // Recorded before the lock is taken, as record locks mutex_ itself. The object is not deleted,
  // so a test can still inspect it afterwards.
  record("release", "");
  std::lock_guard<std::mutex> guard(mutex_);
  released_ = true;
}

int RecordingChatEngine::init(media::IChatEngineObserver* observer) {
  {
    // The inner block ends the lock before record takes it again. Storing first means that a
    // thread which sees init in calls() can already fetch the observer. It is stored even when the
    // scripted result is a failure.
    std::lock_guard<std::mutex> guard(mutex_);
    observer_ = observer;
  }
  return record("init", pointer(observer));
}

int RecordingChatEngine::initVideo() { return record("initVideo", ""); }
int RecordingChatEngine::terminate() { return record("terminate", ""); }

// A scripted failure leaves calling as it was: after setResult("startCall", -1) the call is
// recorded but isCalling does not turn true.
int RecordingChatEngine::startCall() {
  const int result = record("startCall", "");
  if (result == 0) calling = true;
  return result;
}

// Clears calling whatever result is scripted for stopCall.
int RecordingChatEngine::stopCall() {
  calling = false;
  return record("stopCall", "");
}

bool RecordingChatEngine::isCalling() { return calling; }

int RecordingChatEngine::setParameters(const char* parameters) {
  return record("setParameters", text(parameters));
}

// The output buffer and its size are left untouched; the request text is all that is recorded.
int RecordingChatEngine::getParameters(const char* request, char*, size_t*) {
  return record("getParameters", text(request));
}

// The engine is its own audio engine, so calls through the returned pointer land in the same list.
// With provideAudioEngine false a test sees how a missing audio engine is handled. A result
// scripted for this name has no effect.
media::IAudioEngine* RecordingChatEngine::getAudioEngine() {
  record("getAudioEngine", "");
  return provideAudioEngine ? this : nullptr;
}

media::IVideoEngine* RecordingChatEngine::getVideoEngine() {
  record("getVideoEngine", "");
  return provideVideoEngine ? this : nullptr;
}

// Copies the events under the lock, as addEngineEvents may change them from another thread.
// Reading does not reset them, so the counts keep growing over repeated reads.
int RecordingChatEngine::getEngineEvents(media::ChatEngineEventData& data) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    data = events;
  }
  return record("getEngineEvents", "");
}

// Adds to the stored count: 2 and then 3 on the same index read back as 5 more than before. An
// index outside the field range is ignored.
void RecordingChatEngine::addEngineEvents(int index, int32_t count) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (index >= 0 && index < media::ChatEngineEventData::kFieldCount) events.fields[index] += count;
}

int RecordingChatEngine::setBoolParameter(const char* key, bool value) {
  return recordParameter("setBoolParameter", key, flag(value));
}

int RecordingChatEngine::setIntParameter(const char* key, int value) {
  return recordParameter("setIntParameter", key, std::to_string(value));
}

// The stream writes six significant digits by default: 0.5 becomes 0.5, 3.0 becomes 3 and
// 1234567.0 becomes 1.23457e+06. Expected texts must use that form.
int RecordingChatEngine::setNumberParameter(const char* key, double value) {
  std::ostringstream os;
  os << value;
  return recordParameter("setNumberParameter", key, os.str());
}

int RecordingChatEngine::setStringParameter(const char* key, const char* value) {
  return recordParameter("setStringParameter", key, text(value));
}

int RecordingChatEngine::setObjectParameter(const char* key, const char* json) {
  return recordParameter("setObjectParameter", key, text(json));
}

// A scripted nonzero result ends the call first, then a key without a stored text gives -22. In
// both cases result is left alone. Arguments are recorded but do not affect which text is found.
int RecordingChatEngine::getParameter(const char* key, const char* args,
                                      media::util::AutoPtr<media::util::IString>& result) {
  const int code = record("getParameter", text(key) + "," + text(args));
  if (code != 0) return code;
  std::string value;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = parameterTexts_.find(text(key));
    if (it == parameterTexts_.end()) return -22;
    // Copied so that the string object can be built after the lock is released.
    value = it->second;
  }
  result.reset(new FakeString(value));
  return 0;
}

// ---------------------------------------------------------------- IAudioEngine

int RecordingChatEngine::init() { return record("init", ""); }

// Remembers the transport for transport(), through which a test can play the engine's sending
// side. The pointer is stored before the call is recorded, as in init.
int RecordingChatEngine::registerTransport(media::IAudioTransport* transport) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    transport_ = transport;
  }
  return record("registerTransport", pointer(transport));
}

int RecordingChatEngine::deRegisterTransport() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Cleared even when a failure is scripted for the deregistration.
    transport_ = nullptr;
  }
  return record("deRegisterTransport", "");
}

int RecordingChatEngine::receiveNetPacket(unsigned int uid, const uint8_t* payload,
                                          uint16_t length, int payloadType, uint32_t timestamp,
                                          uint16_t sequenceNumber) {
  // The packet is put together before the lock is taken, so the lock covers just the append and
  // the lookup.
  ReceivedAudio packet;
  packet.uid = uid;
  // The bytes are copied because the buffer belongs to the caller. A null payload leaves the text
  // empty, whatever the length says.
  if (payload != nullptr) packet.payload.assign(reinterpret_cast<const char*>(payload), length);
  packet.payloadType = payloadType;
  packet.timestamp = timestamp;
  packet.seq = sequenceNumber;
  // Notes the delivering thread, so a test can check which thread the packets arrive on.
  packet.thread = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(mutex_);
  audio_.push_back(packet);
  // Looks up the result here instead of through record, which would lock mutex_ a second time and
  // add a line to calls for each packet.
  auto it = results_.find("receiveNetPacket");
  return it != results_.end() ? it->second : 0;
}

int RecordingChatEngine::registerNetEQStatistics(media::IJitterStatistics* statistics) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    statistics_ = statistics;
  }
  return record("registerNetEQStatistics", pointer(statistics));
}

int RecordingChatEngine::deRegisterNetEQStatistics() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // From here on statistics() returns null, so a test can tell that the registration was undone.
    statistics_ = nullptr;
  }
  return record("deRegisterNetEQStatistics", "");
}

// Recorded only: observer() keeps returning the one given to init.
int RecordingChatEngine::registerChatEngineObserver(media::IChatEngineObserver* observer) {
  return record("registerChatEngineObserver", pointer(observer));
}

int RecordingChatEngine::deRegisterChatEngineObserver() {
  return record("deRegisterChatEngineObserver", "");
}

// A fixed answer that is not recorded, so polling it leaves no trace in calls.
bool RecordingChatEngine::isCallInterrupted() { return false; }

int RecordingChatEngine::startPlayoutNearendAudioFile(const char* path, int loopCount) {
  return record("startPlayoutNearendAudioFile", text(path) + "," + std::to_string(loopCount));
}

int RecordingChatEngine::numOfCodecs() { return record("numOfCodecs", ""); }

// Gives back an empty text for any index, so the caller's buffer is terminated even when it
// ignores the result.
int RecordingChatEngine::getCodecInfo(int index, char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return record("getCodecInfo", std::to_string(index));
}

// Recorded as setAudioCodec, because the video overload of setCodec uses the plain name. Scripted
// results and searches need the same spelling.
int RecordingChatEngine::setCodec(int index) {
  return record("setAudioCodec", std::to_string(index));
}

int RecordingChatEngine::setMultiFrameInterleave(int frames, int interleave) {
  return record("setMultiFrameInterleave", std::to_string(frames) + "," + std::to_string(interleave));
}

int RecordingChatEngine::setREDStatus(bool enable) { return record("setREDStatus", flag(enable)); }

// Enum arguments are recorded by their number, here and in the calls below, so renumbering an enum
// changes the expected texts.
int RecordingChatEngine::setDTXStatus(media::DTX_MODE mode) {
  return record("setDTXStatus", std::to_string(static_cast<int>(mode)));
}

int RecordingChatEngine::setAecType(media::AEC_TYPE type) {
  return record("setAecType", std::to_string(static_cast<int>(type)));
}

int RecordingChatEngine::setAudioOutputRouting(media::AUDIO_OUTPUT_ROUTING routing) {
  return record("setAudioOutputRouting", std::to_string(static_cast<int>(routing)));
}

int RecordingChatEngine::setAgcStatus(bool enable) { return record("setAgcStatus", flag(enable)); }
int RecordingChatEngine::setNsStatus(bool enable) { return record("setNsStatus", flag(enable)); }
// Fixed at 15 and not recorded; a scripted result does not change it.
int RecordingChatEngine::getJitterBufferMaxMetric() { return 15; }

int RecordingChatEngine::startDebugRecording(const char* path) {
  return record("startDebugRecording", text(path));
}

int RecordingChatEngine::stopDebugRecording() { return record("stopDebugRecording", ""); }
int RecordingChatEngine::startRecapPlaying() { return record("startRecapPlaying", ""); }

int RecordingChatEngine::setRecapStatus(int interval) {
  return record("setRecapStatus", std::to_string(interval));
}

int RecordingChatEngine::setNetEQMaximumPlayoutDelay(int delayMs) {
  return record("setNetEQMaximumPlayoutDelay", std::to_string(delayMs));
}

int RecordingChatEngine::setNetEQMinimumPlayoutDelay(int delayMs) {
  return record("setNetEQMinimumPlayoutDelay", std::to_string(delayMs));
}

int RecordingChatEngine::setNetEQMaxPlayoutDelayWithUid(unsigned int uid, int delayMs) {
  return record("setNetEQMaxPlayoutDelayWithUid", std::to_string(uid) + "," + std::to_string(delayMs));
}

int RecordingChatEngine::setNetEQMinPlayoutDelayWithUid(unsigned int uid, int delayMs) {
  return record("setNetEQMinPlayoutDelayWithUid", std::to_string(uid) + "," + std::to_string(delayMs));
}

int RecordingChatEngine::setSpeakerStatus(bool on) { return record("setSpeakerStatus", flag(on)); }

int RecordingChatEngine::getPlayoutTS(unsigned int uid, int* ts) {
  if (ts != nullptr) *ts = 0;
  return record("getPlayoutTS", std::to_string(uid));
}

// Reports false in any case; the scripted result changes the return code alone.
int RecordingChatEngine::queryGameSoundStatus(bool& required) {
  required = false;
  return record("queryGameSoundStatus", "");
}

int RecordingChatEngine::setSpeakersReportStatus(int interval, int smooth) {
  return record("setSpeakersReportStatus", std::to_string(interval) + "," + std::to_string(smooth));
}

int RecordingChatEngine::startCallRecording(const char* path) {
  return record("startCallRecording", text(path));
}

int RecordingChatEngine::stopCallRecording() { return record("stopCallRecording", ""); }

int RecordingChatEngine::startDecodeRecording(const char* path, int rate) {
  return record("startDecodeRecording", text(path) + "," + std::to_string(rate));
}

int RecordingChatEngine::stopDecodeRecording() { return record("stopDecodeRecording", ""); }
int RecordingChatEngine::setMuteStatus(bool mute) { return record("setMuteStatus", flag(mute)); }

int RecordingChatEngine::setAudioDeviceLayer(media::AUDIO_LAYERS layer) {
  return record("setAudioDeviceLayer", std::to_string(static_cast<int>(layer)));
}

int RecordingChatEngine::getNumOfRecordingDevices(int& count) {
  // The count is 0 even with a scripted result, so a caller that loops over the devices finds
  // none.
  count = 0;
  return record("getNumOfRecordingDevices", "");
}

int RecordingChatEngine::getNumOfPlayoutDevices(int& count) {
  count = 0;
  return record("getNumOfPlayoutDevices", "");
}

// Clears whichever buffers are given, so a caller does not read stale names.
int RecordingChatEngine::getRecordingDeviceName(int index, char* name, char* id) {
  if (name != nullptr) name[0] = '\0';
  if (id != nullptr) id[0] = '\0';
  return record("getRecordingDeviceName", std::to_string(index));
}

int RecordingChatEngine::getPlayoutDeviceName(int index, char* name, char* id) {
  if (name != nullptr) name[0] = '\0';
  if (id != nullptr) id[0] = '\0';
  return record("getPlayoutDeviceName", std::to_string(index));
}

int RecordingChatEngine::getRecordingDeviceStatus(bool& ok) {
  // The status stays true when a failure is scripted, so a test can check that the return code is
  // looked at first.
  ok = true;
  return record("getRecordingDeviceStatus", "");
}

int RecordingChatEngine::getPlayoutDeviceStatus(bool& ok) {
  ok = true;
  return record("getPlayoutDeviceStatus", "");
}

int RecordingChatEngine::setRecordingDevice(int index) {
  return record("setRecordingDevice", std::to_string(index));
}

// The id is written without quotes, so index 1 and the id "1" both read setRecordingDevice(1). The
// two overloads also share one scripted result. The playout pair below behaves the same way.
int RecordingChatEngine::setRecordingDevice(const char* id) {
  return record("setRecordingDevice", text(id));
}

int RecordingChatEngine::setPlayoutDevice(int index) {
  return record("setPlayoutDevice", std::to_string(index));
}

int RecordingChatEngine::setPlayoutDevice(const char* id) {
  return record("setPlayoutDevice", text(id));
}

int RecordingChatEngine::getCurrentRecordingDevice(char* id) {
  if (id != nullptr) id[0] = '\0';
  return record("getCurrentRecordingDevice", "");
}

int RecordingChatEngine::getCurrentPlayoutDevice(char* id) {
  if (id != nullptr) id[0] = '\0';
  return record("getCurrentPlayoutDevice", "");
}

// ---------------------------------------------------------------- IVideoEngine

int RecordingChatEngine::receiveNetPacket(unsigned int uid,
                                          const media::IVideoListener::PacketInfo& packet) {
  // The video counterpart of the audio receive path: copied payload, delivering thread, and no
  // line in calls.
  ReceivedVideo received;
  received.uid = uid;
  if (packet.buffer != nullptr)
    received.payload.assign(static_cast<const char*>(packet.buffer), packet.length);
  received.info = packet;
  // The packet description was copied with the caller's buffer pointer in it. Resetting it keeps a
  // test from reading memory that may be gone; the bytes are in payload.
  received.info.buffer = nullptr;
  received.thread = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(mutex_);
  video_.push_back(received);
  // A fixed 0: unlike the audio overload, a result scripted for receiveNetPacket does not apply
  // here.
  return 0;
}

// The parameter flag hides the helper function of that name inside this body, so the value is
// stored as it is and not turned into text.
int RecordingChatEngine::receiveRtcpPacket(unsigned int uid, const void* data, unsigned int length,
                                           bool flag) {
  ReceivedRtcp received;
  received.uid = uid;
  if (data != nullptr) received.bytes.assign(static_cast<const char*>(data), length);
  received.flag = flag;
  received.thread = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(mutex_);
  rtcp_.push_back(received);
  // A scripted result applies here, but the call itself shows up in receivedRtcp and not in calls.
  auto it = results_.find("receiveRtcpPacket");
  return it != results_.end() ? it->second : 0;
}

int RecordingChatEngine::setListener(media::IVideoListener* listener) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    listener_ = listener;
  }
  return record("setListener", pointer(listener));
}

// Differs from deRegisterTransport by one capital letter. This one drops the video listener; the
// other drops the audio transport. Tests must search for the exact spelling.
int RecordingChatEngine::deregisterTransport() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    listener_ = nullptr;
  }
  return record("deregisterTransport", "");
}

void RecordingChatEngine::checkUserOffline() { record("checkUserOffline", ""); }

// Capturing starts when the result is 0 and captureStarts is set. With captureStarts false a test
// gets a start that reports success while isCapturing stays as it was.
int RecordingChatEngine::startCapture(const CaptureCapability* capability) {
  const int result = record("startCapture", pointer(capability));
  if (result == 0 && captureStarts) capturing = true;
  return result;
}

int RecordingChatEngine::stopCapture() {
  // Takes effect even when stopCapture is scripted to fail.
  capturing = false;
  return record("stopCapture", "");
}

bool RecordingChatEngine::isCapturing() { return capturing; }

int RecordingChatEngine::setRotateCapturedFrames(int rotation, int mode) {
  return record("setRotateCapturedFrames", std::to_string(rotation) + "," + std::to_string(mode));
}

int RecordingChatEngine::startRemoteRender(unsigned int uid) {
  return record("startRemoteRender", std::to_string(uid));
}

int RecordingChatEngine::stopRemoteRender() { return record("stopRemoteRender", ""); }
// Set by the test alone; startRemoteRender and stopRemoteRender do not change it.
bool RecordingChatEngine::isRemoteRendering() { return remoteRendering; }
int RecordingChatEngine::startLocalRender() { return record("startLocalRender", ""); }
int RecordingChatEngine::stopLocalRender() { return record("stopLocalRender", ""); }
int RecordingChatEngine::numOfCodecSizes() { return record("numOfCodecSizes", ""); }

int RecordingChatEngine::getCodecSizeInfo(int index, char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return record("getCodecSizeInfo", std::to_string(index));
}

// The video codec keeps the plain name: codec number 2 is recorded as setCodec(2).
int RecordingChatEngine::setCodec(VideoCodecType codec) {
  return record("setCodec", std::to_string(static_cast<int>(codec)));
}

int RecordingChatEngine::setCodecResolution(uint16_t width, uint16_t height) {
  return record("setCodecResolution", std::to_string(width) + "," + std::to_string(height));
}

int RecordingChatEngine::setMaxVideoBitrate(unsigned int bitrate) {
  return record("setMaxVideoBitrate", std::to_string(bitrate));
}

// Returns the field, not a scripted result, and records the query.
unsigned int RecordingChatEngine::getSendTargetBitRate() {
  record("getSendTargetBitRate", "");
  return sendTargetBitRate;
}

int RecordingChatEngine::RequestEncodeKeyFrame() { return record("RequestEncodeKeyFrame", ""); }

int RecordingChatEngine::setCodecRates(unsigned int bitrate, unsigned int frameRate) {
  return record("setCodecRates", std::to_string(bitrate) + "," + std::to_string(frameRate));
}

int RecordingChatEngine::RequestSendKeyFrame(unsigned int uid) {
  return record("RequestSendKeyFrame", std::to_string(uid));
}

// The count is the scripted result: setResult("numberOfCaptureDevices", 2) announces two cameras.
// getCaptureDevice then gives empty names for both.
int RecordingChatEngine::numberOfCaptureDevices() { return record("numberOfCaptureDevices", ""); }

int RecordingChatEngine::getCaptureDevice(unsigned int index, char* name, unsigned int nameLength,
                                          char* uniqueId, unsigned int idLength) {
  // Each buffer is cleared when it is present and has room for the terminator; a length of 0
  // leaves it untouched.
  if (name != nullptr && nameLength > 0) name[0] = '\0';
  if (uniqueId != nullptr && idLength > 0) uniqueId[0] = '\0';
  return record("getCaptureDevice", std::to_string(index));
}

int RecordingChatEngine::setCaptureDevice(int device) {
  return record("setCaptureDevice", std::to_string(device));
}

// Shares its name with the index overload, so device 0 and the id "0" look the same in calls.
int RecordingChatEngine::setCaptureDevice(const char* uniqueId) {
  return record("setCaptureDevice", text(uniqueId));
}

int RecordingChatEngine::requestEncodeStreamByUser(unsigned int uid, media::VideoStreamType stream) {
  return record("requestEncodeStreamByUser",
                std::to_string(uid) + "," + std::to_string(static_cast<int>(stream)));
}

int RecordingChatEngine::setVideoMinimumPlayout(unsigned int uid, int delayMs) {
  return record("setVideoMinimumPlayout", std::to_string(uid) + "," + std::to_string(delayMs));
}

// The two bitrates stand in argument order: 500 and 40 give setActualSendBitrate(500,40), without
// a space after the comma.
int RecordingChatEngine::setActualSendBitrate(int bitrate, int rexferBitrate) {
  return record("setActualSendBitrate", std::to_string(bitrate) + "," + std::to_string(rexferBitrate));
}

int RecordingChatEngine::notifyNetworkType(unsigned int uid, int networkType) {
  return record("notifyNetworkType", std::to_string(uid) + "," + std::to_string(networkType));
}

}  // namespace fakes
}  // namespace kovra
