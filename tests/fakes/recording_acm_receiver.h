// A jitter-buffer receiver for audio coding module tests: records every
// call with its arguments and answers from fields the test sets.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "media/audio_coding/acm_receiver_interface.h"
#include "media/audio_common/audio_frame.h"

namespace KovraRTC {
namespace acm2 {

// Each recorded call appends its name and up to two numbers to one list, so a test can check order
// as well as arguments through Count and Last. Answers come from public fields, with a few fixed
// numbers for statistics and packet ranges. Const queries leave no trace in the list. Nothing is
// locked, so calls and checks must not overlap between threads.
class RecordingAcmReceiver : public AcmReceiverInterface {
 public:
  struct Call {
    std::string name;
    // Arguments are widened to long, flags become 0 or 1, and an argument that was not passed
    // stays 0.
    long a;
    long b;
  };
  struct Added {
    int codec_id;
    int payload_type;
    int channels;
  };

  std::vector<Call> calls;
  std::vector<Added> added;
  std::vector<KovraRtcRTPHeader> inserted;
  int flushes = 0;
  // Answers.
  int result = 0;
  // Separate from result, so a test can fail packet insertion while the other calls still succeed.
  int insert_result = 0;
  int add_result = 0;
  int sample_rate_hz = 16000;
  int last_codec_id = -1;
  int last_payload_type = -1;
  bool has_playout_timestamp = false;
  uint32_t playout_timestamp = 0;
  int simple_status[4] = {0, 0, 0, 0};
  AudioPlayoutMode mode = voice;
  std::vector<uint16_t> nack_list;
  int get_audio_result = 0;

  void Record(const char* name, long a = 0, long b = 0) { calls.push_back({name, a, b}); }
  int Count(const std::string& name) const {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise; names match exactly, including case.
    for (const auto& c : calls) n += c.name == name;
    return n;
  }
  // Searches from the newest call back and gives null when there is none. The pointer goes into
  // calls, so the next recorded call may invalidate it; read it before driving the module further.
  const Call* Last(const std::string& name) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->name == name) return &*it;
    return nullptr;
  }

  void set_id(int id) override { Record("set_id", id); }
  int AddCodec(int acm_codec_id, uint8_t payload_type, int channels, void*) override {
    Record("AddCodec", acm_codec_id, payload_type);
    // Noted even when add_result is an error, so the list holds attempts, not successes.
    added.push_back({acm_codec_id, payload_type, channels});
    return add_result;
  }
  int RemoveCodec(uint8_t payload_type) override {
    // Leaves added untouched; only RemoveAllCodecs empties it.
    Record("RemoveCodec", payload_type);
    return result;
  }
  int RemoveAllCodecs() override {
    Record("RemoveAllCodecs");
    added.clear();
    return result;
  }
  void FlushBuffers() override {
    Record("FlushBuffers");
    flushes++;
  }
  void ResetInitialDelay() override { Record("ResetInitialDelay"); }
  int SetMinimumDelay(int ms) override {
    Record("SetMinimumDelay", ms);
    return result;
  }
  int SetMaximumDelay(int ms) override {
    Record("SetMaximumDelay", ms);
    return result;
  }
  int SetInitialDelay(int ms) override {
    Record("SetInitialDelay", ms);
    return result;
  }
  int SetAudioRouting(int routing) override {
    Record("SetAudioRouting", routing);
    return result;
  }
  int SetExternalJitterInfo(int value, bool flag) override {
    Record("SetExternalJitterInfo", value, flag);
    return result;
  }
  int LeastRequiredDelayMs() const override { return 40; }
  void SetPlayoutMode(AudioPlayoutMode m) override {
    Record("SetPlayoutMode", m);
    // Kept as well as recorded, so PlayoutMode answers with the mode last set.
    mode = m;
  }
  AudioPlayoutMode PlayoutMode() const override { return mode; }
  int InsertPacket(const KovraRtcRTPHeader& header, const uint8_t*, int length) override {
    Record("InsertPacket", header.payload_type, length);
    inserted.push_back(header);
    return insert_result;
  }
  int GetAudio(int desired_freq_hz, AudioFrame* frame) override {
    Record("GetAudio", desired_freq_hz);
    // The scripted failure returns before the frame is touched, but the call is already recorded.
    if (get_audio_result != 0) return get_audio_result;
    // A request of 0 or less falls back to the configured rate. A hundredth of the rate is 10 ms
    // of sound: 16000 gives 160 samples and 48000 gives 480.
    const int rate = desired_freq_hz > 0 ? desired_freq_hz : sample_rate_hz;
    frame->UpdateFrame(-1, 4321, nullptr, rate / 100, rate, AudioFrame::kNormalSpeech,
                       AudioFrame::kVadActive, 1);
    // A ramp from 0 upwards, so a test can tell a sample's position from its value; at 16000 the
    // last one is 159.
    for (int i = 0; i < rate / 100; i++) frame->data_[i] = static_cast<int16_t>(i);
    return 0;
  }
  bool GetPlayoutTimestamp(uint32_t* timestamp) override {
    *timestamp = playout_timestamp;
    // The timestamp is written even when the answer is false, so a caller has to go by the return
    // value.
    return has_playout_timestamp;
  }
  int current_sample_rate_hz() const override { return sample_rate_hz; }
  int last_audio_codec_id() const override { return last_codec_id; }
  int last_audio_payload_type() const override { return last_payload_type; }
  int LastAudioCodec(CodecInst* codec) const override {
    // With the default id of -1 there is no codec yet, and the caller's struct is left alone.
    if (last_codec_id < 0) return -1;
    std::memset(codec, 0, sizeof(*codec));
    // Everything else in the struct is zero, including the name and rate.
    codec->pltype = last_payload_type;
    return 0;
  }
  void NetworkStatistics(ACMNetworkStatistics* s) override {
    Record("NetworkStatistics");
    // Cleared first, so fields other than the buffer size read as 0 rather than as leftovers.
    std::memset(s, 0, sizeof(*s));
    s->currentBufferSize = 60;
  }
  void GetDecodingCallStatistics(AudioDecodingCallStats* s) const override {
    std::memset(s, 0, sizeof(*s));
    s->calls_to_neteq = 7;
  }
  int EnableNack(size_t max) override {
    Record("EnableNack", static_cast<long>(max));
    return result;
  }
  void DisableNack() override { Record("DisableNack"); }
  std::vector<uint16_t> GetNackList(int) const override { return nack_list; }
  void EnableBwe(bool enable) override { Record("EnableBwe", enable); }
  void EnableRecap() override { Record("EnableRecap"); }
  void DisableRecap() override { Record("DisableRecap"); }
  void StartRecap() override { Record("StartRecap"); }
  void StopRecap() override { Record("StopRecap"); }
  int PullRecapArray(uint8_t* out) override {
    Record("PullRecapArray");
    // Writes a single byte and returns the count 1, so out needs room for at least one byte.
    out[0] = 0x5A;
    return 1;
  }
  // The third argument is not recorded.
  void SetOriginalPackSize(int a, int b, int) override { Record("SetOriginalPackSize", a, b); }
  void SetDtxMode(DtxModes m) override { Record("SetDtxMode", m); }
  void GetNetEqSimpleStatus(int* a, int* b, int* c, int* d) override {
    *a = simple_status[0];
    *b = simple_status[1];
    *c = simple_status[2];
    *d = simple_status[3];
  }
  void MaxMinTSInNetEQ(uint32_t* max_ts, uint32_t* min_ts) override {
    *max_ts = 900;
    *min_ts = 100;
  }
  int MaxMinSeqNumber(uint32_t* max_seq, uint32_t* min_seq) override {
    *max_seq = 9;
    *min_seq = 1;
    // Both bounds are written whatever result says, so a test of the error path still sees 9 and
    // 1.
    return result;
  }
  int MaxDelayInJitter(uint32_t* max_delay) override {
    *max_delay = 120;
    return result;
  }
};

}  // namespace acm2
}  // namespace KovraRTC
