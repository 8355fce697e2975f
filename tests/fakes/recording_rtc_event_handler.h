// An application event handler that writes every callback it receives as one
// line of text ("onUserJoined(7,120)"), so tests compare what arrived with a
// table of expected lines. Texts are quoted or "null", byte buffers are hex,
// records are their fields in order. The raw onEvent of the extended
// interface is kept apart, with a copy of its payload, and consumes the event
// when told to. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/rtc/api/i_rtc_engine_event_handler.h"

namespace kovra {
namespace fakes {

// Turns engine callbacks into lines of text and keeps raw events as records in a second list, so a
// test can read back what arrived. A typed callback formats its strings, buffers and records with
// text, hex or stats, then goes through add, which joins the arguments and appends the line.
// onEvent bypasses add and stores an id with its payload. One mutex guards both lists, and the
// readers return copies, so a test can look while callbacks still come in. The order of a raw
// event relative to a typed callback is not kept.
struct RecordedRawEvent {
  int id = 0;
  bool hasPayload = false;
  std::string payload;
};

class RecordingRtcEventHandler : public rtc::IRtcEngineEventHandlerEx {
 public:
  // consumeRawEvents: what the raw onEvent answers.
  explicit RecordingRtcEventHandler(bool consumeRawEvents = false)
      : consumeRawEvents_(consumeRawEvents) {}

  // Returns a copy made under the lock, so the caller can walk it while other threads add lines;
  // later calls do not show up in it.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<RecordedRawEvent> rawEvents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rawEvents_;
  }
  // Empties both lists under one lock, so no reader finds one cleared and the other still full.
  // The answer given by onEvent stays as constructed.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    rawEvents_.clear();
  }

  // The null check must come first, because building a std::string from a null pointer is
  // undefined. Quotes keep a null pointer (null) apart from the four-letter text ("null"), and an
  // empty string shows as a bare pair of quotes.
  static std::string text(const char* s) {
    return s ? "\"" + std::string(s) + "\"" : std::string("null");
  }
  // Null data gives null, while an empty buffer gives <>, so a table of expected lines can tell
  // them apart. Zero bytes inside the data are kept, since length and not a terminator ends the
  // loop.
  static std::string hex(const char* data, size_t length) {
    if (!data) return "null";
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
      // Where char is signed, a byte such as 0xaf would be negative and index outside kDigits. As
      // unsigned it splits into 10 and 15 and prints af.
      const unsigned char c = static_cast<unsigned char>(data[i]);
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
    return "<" + out + ">";
  }
  // Expected lines must follow this order exactly: the byte and total bitrate pairs put tx before
  // rx, but the audio and video bitrate pairs put rx before tx.
  static std::string stats(const rtc::RtcStats& s) {
    std::ostringstream os;
    os << "{" << s.duration << "," << s.txBytes << "," << s.rxBytes << "," << s.txKBitrate
       << "," << s.rxKBitrate << "," << s.rxAudioKBitrate << "," << s.txAudioKBitrate << ","
       << s.rxVideoKBitrate << "," << s.txVideoKBitrate << "," << s.users << ","
       << s.cpuAppUsage << "," << s.cpuTotalUsage << "}";
    return os.str();
  }

  void onJoinChannelSuccess(const char* channel, uint32_t uid, int elapsed) override {
    add("onJoinChannelSuccess", text(channel), uid, elapsed);
  }
  void onRejoinChannelSuccess(const char* channel, uint32_t uid, int elapsed) override {
    add("onRejoinChannelSuccess", text(channel), uid, elapsed);
  }
  void onWarning(int warn, const char* msg) override { add("onWarning", warn, text(msg)); }
  void onError(int err, const char* msg) override { add("onError", err, text(msg)); }
  void onAudioQuality(uint32_t uid, int quality, uint16_t delay, uint16_t lost) override {
    add("onAudioQuality", uid, quality, delay, lost);
  }
  // A list of uid 7 at volume 120 and uid 9 at volume 30 with total 150 is written as
  // onAudioVolumeIndication([7:120,9:30],2,150). With a null list the count n is still recorded,
  // and an empty one shows as [].
  void onAudioVolumeIndication(const rtc::AudioVolumeInfo* speakers, unsigned int n,
                               int totalVolume) override {
    std::ostringstream os;
    if (!speakers) {
      os << "null";
    } else {
      os << "[";
      for (unsigned int i = 0; i < n; ++i)
        os << (i ? "," : "") << speakers[i].uid << ":" << speakers[i].volume;
      os << "]";
    }
    add("onAudioVolumeIndication", os.str(), n, totalVolume);
  }
  void onLeaveChannel(const rtc::RtcStats& s) override { add("onLeaveChannel", stats(s)); }
  void onRtcStats(const rtc::RtcStats& s) override { add("onRtcStats", stats(s)); }
  void onAudioDeviceStateChanged(const char* id, int type, int state) override {
    add("onAudioDeviceStateChanged", text(id), type, state);
  }
  void onAudioMixingFinished() override { add("onAudioMixingFinished"); }
  void onVideoDeviceStateChanged(const char* id, int type, int state) override {
    add("onVideoDeviceStateChanged", text(id), type, state);
  }
  void onNetworkQuality(uint32_t uid, int tx, int rx) override {
    add("onNetworkQuality", uid, tx, rx);
  }
  void onLastmileQuality(int quality) override { add("onLastmileQuality", quality); }
  void onFirstLocalVideoFrame(int width, int height, int elapsed) override {
    add("onFirstLocalVideoFrame", width, height, elapsed);
  }
  void onFirstRemoteVideoDecoded(uint32_t uid, int width, int height, int elapsed) override {
    add("onFirstRemoteVideoDecoded", uid, width, height, elapsed);
  }
  void onVideoSizeChanged(uint32_t uid, int width, int height, int rotation) override {
    add("onVideoSizeChanged", uid, width, height, rotation);
  }
  void onFirstRemoteVideoFrame(uint32_t uid, int width, int height, int elapsed) override {
    add("onFirstRemoteVideoFrame", uid, width, height, elapsed);
  }
  void onUserJoined(uint32_t uid, int elapsed) override { add("onUserJoined", uid, elapsed); }
  void onUserOffline(uint32_t uid, rtc::USER_OFFLINE_REASON_TYPE reason) override {
    add("onUserOffline", uid, static_cast<int>(reason));
  }
  // A bool sent to the stream directly would print as 1 or 0, so the words are chosen here; the
  // other bool callbacks do the same.
  void onUserMuteAudio(uint32_t uid, bool muted) override {
    add("onUserMuteAudio", uid, muted ? "true" : "false");
  }
  void onUserMuteVideo(uint32_t uid, bool muted) override {
    add("onUserMuteVideo", uid, muted ? "true" : "false");
  }
  void onUserEnableVideo(uint32_t uid, bool enabled) override {
    add("onUserEnableVideo", uid, enabled ? "true" : "false");
  }
  void onApiCallExecuted(const char* api, int error) override {
    add("onApiCallExecuted", text(api), error);
  }
  void onLocalVideoStats(const rtc::LocalVideoStats& s) override {
    add("onLocalVideoStats", s.sentBitrate, s.sentFrameRate);
  }
  void onRemoteVideoStats(const rtc::RemoteVideoStats& s) override {
    add("onRemoteVideoStats", s.uid, s.delay, s.width, s.height, s.receivedBitrate,
        s.receivedFrameRate, s.rxStreamType);
  }
  void onCameraReady() override { add("onCameraReady"); }
  void onVideoStopped() override { add("onVideoStopped"); }
  void onConnectionLost() override { add("onConnectionLost"); }
  void onConnectionInterrupted() override { add("onConnectionInterrupted"); }
  void onRefreshRecordingServiceStatus(int status) override {
    add("onRefreshRecordingServiceStatus", status);
  }
  // Bytes 01 ff from uid 7 on stream 1 give onStreamMessage(7,1,<01ff>,2). The length is written
  // as well, so it stays visible when data is null.
  void onStreamMessage(uint32_t uid, int streamId, const char* data, size_t length) override {
    add("onStreamMessage", uid, streamId, hex(data, length), length);
  }
  void onStreamMessageError(uint32_t uid, int streamId, int code, int missed,
                            int cached) override {
    add("onStreamMessageError", uid, streamId, code, missed, cached);
  }
  void onMediaEngineLoadSuccess() override { add("onMediaEngineLoadSuccess"); }
  void onMediaEngineStartCallSuccess() override { add("onMediaEngineStartCallSuccess"); }
  void onRequestChannelKey() override { add("onRequestChannelKey"); }

  void onAudioTransportQuality(uint32_t uid, unsigned int bitrate, uint16_t delay,
                               uint16_t lost) override {
    add("onAudioTransportQuality", uid, bitrate, delay, lost);
  }
  void onVideoTransportQuality(uint32_t uid, unsigned int bitrate, uint16_t delay,
                               uint16_t lost) override {
    add("onVideoTransportQuality", uid, bitrate, delay, lost);
  }
  // The length is signed here, so zero or a negative value is turned into an empty buffer before
  // the conversion to size_t, which would make -1 a huge count. The line still shows the length as
  // received, as in onRecap(<>,-1).
  void onRecap(const char* data, int length) override {
    add("onRecap", hex(data, length > 0 ? static_cast<size_t>(length) : 0), length);
  }
  bool onEvent(rtc::RTC_EVENT id, std::string* payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordedRawEvent e;
    e.id = static_cast<int>(id);
    // Keeps a null payload apart from an empty one, since payload is an empty string in both
    // cases.
    e.hasPayload = payload != nullptr;
    if (payload) e.payload = *payload;
    rawEvents_.push_back(e);
    return consumeRawEvents_;
  }
  void onLogEvent(int level, const char* message, int length) override {
    add("onLogEvent", level, text(message), length);
  }
  void onMediaEngineEvent(int evt) override { add("onMediaEngineEvent", evt); }
  // Records only whether each pointer was given. Nothing is written through them, and the answer
  // is false whatever consumeRawEvents_ says.
  bool onCustomizedSei(const void** content, int* length) override {
    add("onCustomizedSei", content ? "ptr" : "null", length ? "ptr" : "null");
    return false;
  }

 private:
  // Writes name, then the arguments separated by commas without spaces. The braced list guarantees
  // left-to-right evaluation, and its leading 0 keeps the array from being empty for callbacks
  // without arguments, which give lines such as onCameraReady().
  template <class... Args>
  void add(const char* name, const Args&... args) {
    std::ostringstream os;
    os << name << "(";
    bool first = true;
    using expand = int[];
    (void)expand{0, ((os << (first ? "" : ",") << args), first = false, 0)...};
    (void)first;
    os << ")";
    // The line is finished before the lock is taken, so the lock covers just the append, and lines
    // from different threads are ordered by when they get here.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(os.str());
  }

  const bool consumeRawEvents_;
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<RecordedRawEvent> rawEvents_;
};

}  // namespace fakes
}  // namespace kovra
