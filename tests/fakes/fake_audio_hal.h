// A scripted sound server behind the hal::AudioHal interface: devices with
// formats, per-element volume and mute controls, a foreign hog, removal,
// format changes, data sources and key presses. Its I/O runs only when the
// test calls RunIo, so the test drives the audio clock.
#pragma once

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "media/audio_device/hal/audio_hal.h"

namespace kovra_test {

namespace hal = KovraRTC::hal;

// One volume or mute control. An entry with exists left false is treated just like one missing
// from the table: HasProperty says no and reads and writes return kError. For a mute, a non-zero
// value means muted.
struct FakeControl {
  bool exists = false;
  // Reported through IsSettable only; SetVolume and SetMute write the value whatever this says.
  bool settable = true;
  float value = 0;
};

struct FakeDevice {
  std::string name;
  std::string manufacturer = "Kovrant test";
  // Left empty, AddDevice fills in the device's number as text, so the first device gets "1".
  std::string id_text;
  hal::TransportType transport = hal::kTransportVirtual;
  bool alive = true;
  hal::StreamFormat input;   // channels 0: no input
  hal::StreamFormat output;  // channels 0: no output
  // [scope][element] with scope 1 input, 2 output; element 0 is the master.
  std::map<int, std::map<uint32_t, FakeControl>> volume;
  std::map<int, std::map<uint32_t, FakeControl>> mute;
  // GetHogPid hands this out unchanged. The default -1 is no process id; a test stores some other
  // pid to play a foreign hog.
  int32_t hog_pid = -1;
  bool has_data_source = false;
  uint32_t data_source = 0;
  uint32_t latency_frames = 0;
  uint32_t stream_latency_frames = 0;
  // The last size given to SetBufferSize, kept for the test to check. RunIo takes its cycle length
  // from its own argument instead.
  uint32_t buffer_bytes = 0;
};

// Interleaved 32-bit float PCM with one frame to a packet, so the frame and packet sizes are
// equal: 2 channels give 4 * 2 = 8 bytes for both.
inline hal::StreamFormat FloatFormat(double rate, uint32_t channels) {
  hal::StreamFormat f;
  f.sample_rate = rate;
  f.channels = channels;
  f.bytes_per_frame = 4 * channels;
  f.bytes_per_packet = 4 * channels;
  f.frames_per_packet = 1;
  f.bits_per_channel = 32;
  f.flags = hal::kFormatFlagIsFloat | hal::kFormatFlagIsPacked;
  f.format_id = hal::kFormatLinearPCM;
  return f;
}

// The scripting calls and the hal::AudioHal calls work on the same device, default, proc and key
// tables, which mutex_ guards. Listeners and I/O procs are called with the mutex released, so they
// may call back into the fake. The public fields are plain settings and results for the test and
// are not covered by the mutex.
class FakeAudioHal : public hal::AudioHal {
 public:
  // ---- scripting (test thread)
  hal::DeviceId AddDevice(const FakeDevice& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids count up from 1 and are not reused after a removal, which leaves 0 free to mean "no
    // device" in defaults_ and in notices.
    const hal::DeviceId id = next_id_++;
    devices_[id] = device;
    // Fills in the stored copy, so one FakeDevice can be added several times and each device still
    // gets its own text.
    if (devices_[id].id_text.empty()) devices_[id].id_text = std::to_string(id);
    order_.push_back(id);
    return id;
  }
  // Sends no notice; a test that wants the listener to react calls Notify afterwards.
  void SetDefault(hal::Scope scope, hal::DeviceId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    defaults_[scope] = id;
  }
  // Takes the id of a device that is present: for any other id the map would add a blank device
  // that GetDevices does not list. The reference lasts until that device is removed, as adding
  // others does not move map entries.
  FakeDevice& Device(hal::DeviceId id) { return devices_[id]; }
  void RemoveDevice(hal::DeviceId id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      devices_.erase(id);
      for (auto it = order_.begin(); it != order_.end(); ++it) {
        if (*it == id) {
          order_.erase(it);
          break;
        }
      }
      // Defaults that pointed at the removed device move to the oldest one left. With devices 1
      // and 2 and both defaults on 1, removing 1 moves both to 2, and removing 2 then sets them to
      // 0. The id must already be out of order_ here, or front() could give it back.
      for (auto& d : defaults_) {
        if (d.second == id) d.second = order_.empty() ? 0 : order_.front();
      }
    }
    // Runs after the inner block has released mutex_, because Notify locks it again and std::mutex
    // is not recursive. Device 0 is passed as the list changed rather than one device's property.
    Notify(0, hal::kPropertyDevices, hal::kScopeGlobal);
  }
  // Any scope other than input changes the output format. The new format is stored before the
  // notice, so a listener that asks for it at once sees the new one.
  void ChangeFormat(hal::DeviceId id, hal::Scope scope, const hal::StreamFormat& format) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      (scope == hal::kScopeInput ? devices_[id].input : devices_[id].output) = format;
    }
    Notify(id, hal::kPropertyStreamFormat, scope);
  }
  void ChangeDataSource(hal::DeviceId id, uint32_t source) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      devices_[id].data_source = source;
    }
    Notify(id, hal::kPropertyDataSource, hal::kScopeOutput);
  }
  // Copies the listener under the lock and calls it without, so that it can query the fake from
  // inside the callback. The id is not checked, so a test can send a notice about a device that is
  // gone.
  void Notify(hal::DeviceId id, hal::Property property, hal::Scope scope) {
    hal::PropertyListener* listener;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      listener = listener_;
    }
    if (listener != nullptr) listener->OnPropertyChanged(id, property, scope);
  }
  // Keys are held in a set: pressing one twice still takes a single release, and KeyDown reports
  // it until then.
  void PressKey(int code, bool down) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (down) {
      keys_.insert(code);
    } else {
      keys_.erase(code);
    }
  }

  // One I/O cycle of `frames` frames on every running proc of the device:
  // input is a sine of `input_hz` at `input_amplitude` on every channel.
  // Returns the number of procs that ran; the output lands in last_output.
  int RunIo(hal::DeviceId id, uint32_t frames) {
    // The procs to run are picked under the lock and called later without it, so OnIo may start,
    // stop or destroy procs. Such a change takes effect from the next cycle: a proc stopped by an
    // earlier one still gets this cycle.
    std::vector<std::pair<hal::IoProc*, hal::Scope>> procs;
    hal::StreamFormat in;
    hal::StreamFormat out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // An unknown device ends the cycle before the clock, the sine phase or last_output change.
      if (devices_.count(id) == 0) return 0;
      in = devices_[id].input;
      out = devices_[id].output;
      for (auto& p : procs_) {
        if (p.second.device == id && p.second.running) procs.push_back({p.second.proc, p.second.scope});
      }
    }
    std::vector<float> input(static_cast<size_t>(frames) * in.channels);
    for (uint32_t f = 0; f < frames; ++f) {
      // phase_ counts the frames of earlier cycles, so the sine runs on without a jump between
      // calls. At 1000 Hz and 48000 frames a second a period is 48 frames, and frame 12 is the
      // peak, sin(pi / 2) * 0.5 = 0.5.
      const float v = static_cast<float>(input_amplitude *
                                         std::sin(2 * M_PI * input_hz * (phase_ + f) / in.sample_rate));
      for (uint32_t c = 0; c < in.channels; ++c) input[f * in.channels + c] = v;
    }
    phase_ += frames;
    // Zeroed before the procs run, so whatever they leave unwritten is silence. All output procs
    // of the device get this same buffer, one after another.
    last_output.assign(static_cast<size_t>(frames) * out.channels, 0.0f);
    // The output rate sets the period when the device has output, otherwise the input rate: 480
    // frames at 48000 make 10,000,000 ns.
    const uint64_t period = static_cast<uint64_t>(frames * 1e9 / (out.channels ? out.sample_rate : in.sample_rate));
    // The clock moves once, before any proc runs, so all procs of a cycle see the same time. In a
    // first cycle of 10 ms, now is 1,010,000,000, the input is stamped 1,000,000,000 and the
    // output 1,020,000,000 plus output_ahead_ns.
    now_ns_ += period;
    for (auto& p : procs) {
      hal::IoCycle cycle;
      cycle.now_ns = now_ns_;
      // A proc made for a scope that is neither input nor output gets both sides in one cycle. A
      // side that is skipped keeps the defaults of IoCycle.
      if (p.second != hal::kScopeOutput && in.channels > 0) {
        cycle.input = input.data();
        cycle.input_frames = frames;
        cycle.input_channels = in.channels;
        cycle.input_time_ns = now_ns_ - period;
      }
      if (p.second != hal::kScopeInput && out.channels > 0) {
        cycle.output = last_output.data();
        cycle.output_frames = frames;
        cycle.output_channels = out.channels;
        cycle.output_time_ns = now_ns_ + period + output_ahead_ns;
      }
      p.first->OnIo(id, cycle);
    }
    return static_cast<int>(procs.size());
  }

  bool ProcRunning(hal::DeviceId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& p : procs_) {
      if (p.second.device == id && p.second.running) return true;
    }
    return false;
  }
  // Stopped procs count too, and so do those of a removed device; an entry goes only with
  // DestroyIoProc. A test can thus check that every proc was given back.
  size_t ProcCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return procs_.size();
  }

  // More time between a cycle and the moment its output plays (a server
  // buffer that grew); 0 by default.
  uint64_t output_ahead_ns = 0;
  double input_hz = 1000;
  double input_amplitude = 0.5;
  std::vector<float> last_output;
  // Checked by Connect; clearing it later does not end a connection already made.
  bool reachable = true;
  std::string model = "Test Machine";

  // ---- hal::AudioHal
  int Connect() override {
    if (!reachable) return -1;
    connected_ = true;
    return 0;
  }
  void Disconnect() override { connected_ = false; }
  bool Connected() const override { return connected_; }
  std::string ServerName() const override { return "fake-server"; }
  std::string LastErrorText() const override { return reachable ? "" : "Connection refused"; }

  int GetDevices(std::vector<hal::DeviceId>* ids) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *ids = order_;
    return 0;
  }
  // Having no default is a success with id 0, not an error.
  int GetDefaultDevice(hal::Scope scope, hal::DeviceId* id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *id = defaults_.count(scope) ? defaults_[scope] : 0;
    return 0;
  }
  int GetStreamChannels(hal::DeviceId id, hal::Scope scope, uint32_t* channels) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return hal::kBadDevice;
    *channels = scope == hal::kScopeInput ? it->second.input.channels : it->second.output.channels;
    return 0;
  }
  int GetDeviceName(hal::DeviceId id, std::string* name) override {
    return Read(id, [&](FakeDevice& d) { *name = d.name; });
  }
  int GetManufacturer(hal::DeviceId id, std::string* m) override {
    return Read(id, [&](FakeDevice& d) { *m = d.manufacturer; });
  }
  int GetIdText(hal::DeviceId id, std::string* text) override {
    return Read(id, [&](FakeDevice& d) { *text = d.id_text; });
  }
  int GetTransportType(hal::DeviceId id, hal::TransportType* type) override {
    return Read(id, [&](FakeDevice& d) { *type = d.transport; });
  }
  int IsAlive(hal::DeviceId id, bool* alive) override {
    return Read(id, [&](FakeDevice& d) { *alive = d.alive; });
  }
  int GetStreamFormat(hal::DeviceId id, hal::Scope scope, hal::StreamFormat* format) override {
    return Read(id, [&](FakeDevice& d) { *format = scope == hal::kScopeInput ? d.input : d.output; });
  }
  int GetBufferSizeRange(hal::DeviceId id, hal::Scope, uint32_t* min_bytes, uint32_t* max_bytes) override {
    // The range is the same for all devices; going through Read only makes an unknown id fail.
    return Read(id, [&](FakeDevice&) {
      *min_bytes = 64;
      *max_bytes = 1 << 20;
    });
  }
  int SetBufferSize(hal::DeviceId id, hal::Scope, uint32_t bytes) override {
    return Read(id, [&](FakeDevice& d) { d.buffer_bytes = bytes; });
  }
  int GetLatency(hal::DeviceId id, hal::Scope, uint32_t* device_frames, uint32_t* stream_frames) override {
    return Read(id, [&](FakeDevice& d) {
      *device_frames = d.latency_frames;
      *stream_frames = d.stream_latency_frames;
    });
  }
  bool HasProperty(hal::DeviceId id, hal::Property property, hal::Scope scope, uint32_t element) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return false;
    // Answered before Control is asked, since Control looks up every property other than volume in
    // the mute table.
    if (property == hal::kPropertyDataSource) return it->second.has_data_source;
    auto* c = Control(it->second, property, scope, element);
    return c != nullptr && c->exists;
  }
  int IsSettable(hal::DeviceId id, hal::Property property, hal::Scope scope, uint32_t element,
                 bool* settable) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return hal::kBadDevice;
    auto* c = Control(it->second, property, scope, element);
    // A missing control gives kError and a missing device kBadDevice, so the caller can tell the
    // two apart.
    if (c == nullptr || !c->exists) return hal::kError;
    *settable = c->settable;
    return 0;
  }
  int GetVolume(hal::DeviceId id, hal::Scope scope, uint32_t element, float* volume) override {
    return ReadControl(id, hal::kPropertyVolume, scope, element, [&](FakeControl& c) { *volume = c.value; });
  }
  int SetVolume(hal::DeviceId id, hal::Scope scope, uint32_t element, float volume) override {
    ++writes;
    return ReadControl(id, hal::kPropertyVolume, scope, element, [&](FakeControl& c) { c.value = volume; });
  }
  int GetMute(hal::DeviceId id, hal::Scope scope, uint32_t element, uint32_t* mute) override {
    return ReadControl(id, hal::kPropertyMute, scope, element,
                       [&](FakeControl& c) { *mute = c.value != 0 ? 1 : 0; });
  }
  int SetMute(hal::DeviceId id, hal::Scope scope, uint32_t element, uint32_t mute) override {
    ++writes;
    return ReadControl(id, hal::kPropertyMute, scope, element,
                       [&](FakeControl& c) { c.value = mute ? 1.0f : 0.0f; });
  }
  int GetHogPid(hal::DeviceId id, int32_t* pid) override {
    return Read(id, [&](FakeDevice& d) { *pid = d.hog_pid; });
  }
  int GetDataSource(hal::DeviceId id, hal::Scope, uint32_t* source) override {
    return Read(id, [&](FakeDevice& d) { *source = d.data_source; });
  }
  int GetModel(std::string* m) override {
    *m = model;
    return 0;
  }
  // Replaces the earlier listener; null turns notices off.
  int SetListener(hal::PropertyListener* listener) override {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = listener;
    return 0;
  }
  int CreateIoProc(hal::DeviceId id, hal::Scope scope, hal::IoProc* proc, hal::IoProcId* proc_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (devices_.count(id) == 0) return hal::kBadDevice;
    const hal::IoProcId pid = next_proc_++;
    // A new proc is stopped, and RunIo passes it over until StartIo.
    procs_[pid] = {id, scope, proc, false};
    *proc_id = pid;
    return 0;
  }
  int DestroyIoProc(hal::DeviceId, hal::IoProcId proc_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // erase returns how many entries it removed, so destroying the same proc twice gives -1. The
    // device id is not needed, as proc ids are unique across devices.
    return procs_.erase(proc_id) ? 0 : -1;
  }
  int StartIo(hal::DeviceId, hal::IoProcId proc_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = procs_.find(proc_id);
    if (it == procs_.end()) return -1;
    it->second.running = true;
    return 0;
  }
  int StopIo(hal::DeviceId, hal::IoProcId proc_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = procs_.find(proc_id);
    if (it == procs_.end()) return -1;
    it->second.running = false;
    return 0;
  }
  bool KeyDown(int key_code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.count(key_code) > 0;
  }
  // Simulated time: it stands still between RunIo calls, however long the test takes.
  uint64_t NowNs() override { return now_ns_; }

  // Counts SetVolume and SetMute calls together, including those refused because the device or
  // control is missing.
  int writes = 0;

 private:
  struct Proc {
    hal::DeviceId device;
    hal::Scope scope;
    hal::IoProc* proc;
    bool running;
  };

  // Runs f on the device under the lock, or returns kBadDevice without running it, which leaves
  // the caller's out-parameters untouched. f must not call a method that takes mutex_.
  template <typename F>
  int Read(hal::DeviceId id, F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return hal::kBadDevice;
    f(it->second);
    return 0;
  }
  // Call with mutex_ held; the result points into the device's own table. It uses find rather than
  // [], so asking about a control never creates one.
  static FakeControl* Control(FakeDevice& d, hal::Property property, hal::Scope scope, uint32_t element) {
    auto& table = property == hal::kPropertyVolume ? d.volume : d.mute;
    auto s = table.find(scope);
    if (s == table.end()) return nullptr;
    auto e = s->second.find(element);
    return e == s->second.end() ? nullptr : &e->second;
  }
  template <typename F>
  int ReadControl(hal::DeviceId id, hal::Property property, hal::Scope scope, uint32_t element, F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return hal::kBadDevice;
    auto* c = Control(it->second, property, scope, element);
    if (c == nullptr || !c->exists) return hal::kError;
    f(*c);
    return 0;
  }

  std::mutex mutex_;
  std::map<hal::DeviceId, FakeDevice> devices_;
  // Ids in the order they were added: what GetDevices returns, and where RemoveDevice finds the
  // next default.
  std::vector<hal::DeviceId> order_;
  std::map<int, hal::DeviceId> defaults_;
  std::map<hal::IoProcId, Proc> procs_;
  std::set<int> keys_;
  hal::PropertyListener* listener_ = nullptr;
  hal::DeviceId next_id_ = 1;
  hal::IoProcId next_proc_ = 1;
  uint64_t now_ns_ = 1000000000ull;
  uint64_t phase_ = 0;
  bool connected_ = false;
};

// A desk with a stereo 48 kHz output and a mono 48 kHz microphone, both
// with master volume and mute; both are the defaults.
struct FakeDesk {
  hal::DeviceId speaker;
  hal::DeviceId microphone;
};

// The speaker is added first, so on a new fake it is device 1 and the microphone 2. Removing the
// microphone therefore makes the speaker the default input as well, though it has no input
// channels.
inline FakeDesk AddDesk(FakeAudioHal* fake) {
  FakeDevice spk;
  spk.name = "Desk Speakers";
  spk.output = FloatFormat(48000, 2);
  spk.transport = hal::kTransportUSB;
  // The values are exists, settable and value: full volume here, and 0 in the mute table for not
  // muted.
  spk.volume[hal::kScopeOutput][0] = {true, true, 1.0f};
  spk.mute[hal::kScopeOutput][0] = {true, true, 0.0f};
  FakeDevice mic;
  mic.name = "Desk Microphone";
  mic.input = FloatFormat(48000, 1);
  mic.volume[hal::kScopeInput][0] = {true, true, 0.5f};
  mic.mute[hal::kScopeInput][0] = {true, true, 0.0f};
  FakeDesk desk;
  desk.speaker = fake->AddDevice(spk);
  desk.microphone = fake->AddDevice(mic);
  fake->SetDefault(hal::kScopeOutput, desk.speaker);
  fake->SetDefault(hal::kScopeInput, desk.microphone);
  return desk;
}

}  // namespace kovra_test
