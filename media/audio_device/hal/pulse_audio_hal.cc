#include "media/audio_device/hal/pulse_audio_hal.h"

#include <pulse/pulseaudio.h>
#include <X11/Xlib.h>

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KovraRTC {
namespace hal {

namespace {

uint64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Sources get odd ids, sinks even ones; 0 stays "none".
// libpulse's record of a stream's or device's sample format (its own name).
using SampleFormat = pa_sample_spec;
template <typename Info>
SampleFormat SampleFormatOf(const Info& info) { return info.sample_spec; }

DeviceId SourceId(uint32_t index) { return 2 * index + 1; }
DeviceId SinkId(uint32_t index) { return 2 * index + 2; }

struct DeviceInfo {
  DeviceId id = 0;
  uint32_t index = 0;
  bool sink = false;
  std::string name;         // the server's name (for connecting streams)
  std::string description;  // what we call the device's name
  std::string bus;
  std::string vendor;
  std::string driver;
  std::string active_port;
  SampleFormat format{};
  pa_cvolume volume{};
  int mute = 0;
};

std::string Prop(pa_proplist* p, const char* key) {
  const char* v = p != nullptr ? pa_proplist_gets(p, key) : nullptr;
  return v != nullptr ? v : "";
}

struct IoStream {
  DeviceId device = 0;
  Scope scope = kScopeGlobal;
  IoProc* proc = nullptr;
  pa_stream* stream = nullptr;
  uint32_t buffer_bytes = 0;
  uint32_t channels = 0;
  uint32_t rate = 0;
  std::vector<float> scratch;
  // When this stream last asked the server for its timing (0: never).
  uint64_t timing_asked_ns = 0;
};

// How often a stream refreshes its timing from the server. Between two
// refreshes the client interpolates the latency from its own clock and the
// bytes it moved; an automatic update instead costs a server round trip
// after nearly every write.
constexpr uint64_t kTimingRefreshNs = 500000000ull;

class PulseAudioHal : public AudioHal {
 public:
  PulseAudioHal() { notifier_ = std::thread(&PulseAudioHal::NotifyLoop, this); }

  ~PulseAudioHal() override {
    Disconnect();
    {
      std::lock_guard<std::mutex> lock(notify_mutex_);
      notify_stop_ = true;
      notify_cv_.notify_all();
    }
    notifier_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  int Connect() override {
    Disconnect();
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) {
      last_error_ = "cannot create the client main loop";
      return -1;
    }
    pa_threaded_mainloop_lock(mainloop_);
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
      pa_threaded_mainloop_unlock(mainloop_);
      pa_threaded_mainloop_free(mainloop_);
      mainloop_ = nullptr;
      last_error_ = "cannot start the client main loop";
      return -1;
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Kovrant");
    pa_context_set_state_callback(context_, &PulseAudioHal::ContextState, this);
    const char* server = getenv("PULSE_SERVER");
    int err = pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    if (err >= 0) {
      for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
          err = -1;
          break;
        }
        pa_threaded_mainloop_wait(mainloop_);
      }
    }
    if (err < 0) {
      last_error_ = pa_strerror(pa_context_errno(context_));
      pa_threaded_mainloop_unlock(mainloop_);
      Disconnect();
      return -1;
    }
    pa_context_set_subscribe_callback(context_, &PulseAudioHal::SubscribeEvent, this);
    pa_operation* op = pa_context_subscribe(
        context_,
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SERVER),
        nullptr, nullptr);
    if (op != nullptr) pa_operation_unref(op);
    connected_ = true;
    pa_threaded_mainloop_unlock(mainloop_);
    snapshot_stale_ = true;
    RefreshIfStale();
    return 0;
  }

  void Disconnect() override {
    if (mainloop_ == nullptr) return;
    pa_threaded_mainloop_lock(mainloop_);
    for (auto& s : streams_) CloseStream(&s.second);
    streams_.clear();
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
    connected_ = false;
    snapshot_stale_ = true;
  }

  bool Connected() const override { return connected_; }

  std::string ServerName() const override {
    const char* server = getenv("PULSE_SERVER");
    return server != nullptr ? std::string("\"") + server + "\"" : "\"default PulseAudio server\"";
  }

  std::string LastErrorText() const override { return last_error_; }

  int GetDevices(std::vector<DeviceId>* ids) override {
    if (RefreshIfStale() != 0) return -1;
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    ids->clear();
    for (auto& d : devices_) ids->push_back(d.second.id);
    return 0;
  }

  int GetDefaultDevice(Scope scope, DeviceId* id) override {
    if (RefreshIfStale() != 0) return -1;
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    *id = 0;
    const std::string& name = scope == kScopeOutput ? default_sink_ : default_source_;
    for (auto& d : devices_) {
      if (d.second.sink == (scope == kScopeOutput) && d.second.name == name) *id = d.second.id;
    }
    return 0;
  }

  int GetStreamChannels(DeviceId id, Scope scope, uint32_t* channels) override {
    return WithDevice(id, false, [&](DeviceInfo& d) {
      *channels = (d.sink == (scope == kScopeOutput)) ? d.format.channels : 0;
    });
  }
  int GetDeviceName(DeviceId id, std::string* name) override {
    return WithDevice(id, false, [&](DeviceInfo& d) { *name = d.description; });
  }
  int GetManufacturer(DeviceId id, std::string* m) override {
    return WithDevice(id, false, [&](DeviceInfo& d) { *m = d.vendor.empty() ? "PulseAudio" : d.vendor; });
  }
  int GetIdText(DeviceId id, std::string* text) override {
    return WithDevice(id, false, [&](DeviceInfo& d) { *text = std::to_string(d.index); });
  }
  int GetTransportType(DeviceId id, TransportType* type) override {
    return WithDevice(id, false, [&](DeviceInfo& d) {
      if (d.bus == "usb") {
        *type = kTransportUSB;
      } else if (d.bus == "bluetooth") {
        *type = kTransportBluetooth;
      } else if (d.bus == "pci") {
        *type = kTransportPCI;
      } else if (d.bus == "firewire") {
        *type = kTransportFireWire;
      } else if (d.bus.empty() && (d.driver.find("null") != std::string::npos ||
                                   d.driver.find("pipe") != std::string::npos)) {
        *type = kTransportVirtual;
      } else {
        *type = kTransportUnknown;
      }
    });
  }
  int IsAlive(DeviceId id, bool* alive) override {
    if (!connected_) return kBadDevice;
    return WithDevice(id, true, [&](DeviceInfo&) { *alive = true; });
  }
  int GetStreamFormat(DeviceId id, Scope scope, StreamFormat* format) override {
    return WithDevice(id, false, [&](DeviceInfo& d) {
      *format = StreamFormat();
      if (d.sink != (scope == kScopeOutput)) {
        format->channels = 0;
        return;
      }
      format->sample_rate = d.format.rate;
      format->channels = d.format.channels;
      format->bytes_per_frame = 4 * d.format.channels;
      format->bytes_per_packet = 4 * d.format.channels;
    });
  }
  int GetBufferSizeRange(DeviceId id, Scope, uint32_t* min_bytes, uint32_t* max_bytes) override {
    return WithDevice(id, false, [&](DeviceInfo& d) {
      *min_bytes = 4 * d.format.channels * (d.format.rate / 1000);  // 1 ms
      *max_bytes = 4 * d.format.channels * d.format.rate;           // 1 s
    });
  }
  int SetBufferSize(DeviceId id, Scope, uint32_t bytes) override {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    buffer_bytes_[id] = bytes;
    return 0;
  }
  // Nothing on top of the I/O cycles' time stamps: the server's latency for
  // our stream (its buffer plus the device's own) is read afresh for every
  // cycle and carried in them. The device's listed latency is no fixed part
  // to add: an idle null sink lists its largest latency (2 s), which drops
  // to the stream's target as soon as our stream is connected.
  int GetLatency(DeviceId id, Scope, uint32_t* device_frames, uint32_t* stream_frames) override {
    return WithDevice(id, true, [&](DeviceInfo&) {
      *device_frames = 0;
      *stream_frames = 0;
    });
  }

  bool HasProperty(DeviceId id, Property property, Scope, uint32_t element) override {
    bool has = false;
    WithDevice(id, false, [&](DeviceInfo& d) {
      if (property == kPropertyDataSource) {
        has = d.sink && !d.active_port.empty();
      } else if (property == kPropertyVolume) {
        has = element <= d.volume.channels;
      } else if (property == kPropertyMute) {
        has = element == 0;  // the server mutes a device as a whole
      }
    });
    return has;
  }
  int IsSettable(DeviceId id, Property property, Scope scope, uint32_t element, bool* settable) override {
    if (!HasProperty(id, property, scope, element)) return kError;
    *settable = property == kPropertyVolume || property == kPropertyMute;
    return 0;
  }
  int GetVolume(DeviceId id, Scope, uint32_t element, float* volume) override {
    return WithDevice(id, true, [&](DeviceInfo& d) {
      const pa_volume_t v = element == 0 ? pa_cvolume_avg(&d.volume) : d.volume.values[element - 1];
      *volume = static_cast<float>(v) / PA_VOLUME_NORM;
    });
  }
  int SetVolume(DeviceId id, Scope, uint32_t element, float volume) override {
    pa_cvolume cv;
    uint32_t index = 0;
    bool sink = false;
    if (WithDevice(id, true, [&](DeviceInfo& d) {
          cv = d.volume;
          index = d.index;
          sink = d.sink;
        }) != 0) {
      return kBadDevice;
    }
    if (volume < 0.0f || volume > 1.0f) return kError;
    const pa_volume_t v = static_cast<pa_volume_t>(volume * PA_VOLUME_NORM + 0.5f);
    if (element == 0) {
      pa_cvolume_set(&cv, cv.channels, v);
    } else if (element <= cv.channels) {
      cv.values[element - 1] = v;
    } else {
      return kError;
    }
    return RunOp([&](pa_context* c) {
      return sink ? pa_context_set_sink_volume_by_index(c, index, &cv, &PulseAudioHal::SuccessDone, this)
                  : pa_context_set_source_volume_by_index(c, index, &cv, &PulseAudioHal::SuccessDone, this);
    });
  }
  int GetMute(DeviceId id, Scope, uint32_t element, uint32_t* mute) override {
    if (element != 0) return kError;
    return WithDevice(id, true, [&](DeviceInfo& d) { *mute = d.mute ? 1 : 0; });
  }
  int SetMute(DeviceId id, Scope, uint32_t element, uint32_t mute) override {
    if (element != 0) return kError;
    uint32_t index = 0;
    bool sink = false;
    if (WithDevice(id, false, [&](DeviceInfo& d) {
          index = d.index;
          sink = d.sink;
        }) != 0) {
      return kBadDevice;
    }
    return RunOp([&](pa_context* c) {
      return sink ? pa_context_set_sink_mute_by_index(c, index, mute ? 1 : 0, &PulseAudioHal::SuccessDone, this)
                  : pa_context_set_source_mute_by_index(c, index, mute ? 1 : 0, &PulseAudioHal::SuccessDone, this);
    });
  }
  int GetHogPid(DeviceId id, int32_t* pid) override {
    return WithDevice(id, false, [&](DeviceInfo&) { *pid = -1; });
  }
  int GetDataSource(DeviceId id, Scope, uint32_t* source) override {
    return WithDevice(id, true, [&](DeviceInfo& d) {
      // Built-in speaker ports are the internal speakers; any other port
      // gets a value of its own.
      if (d.active_port.find("speaker") != std::string::npos) {
        *source = kDataSourceInternalSpeaker;
      } else {
        uint32_t h = 2166136261u;
        for (char ch : d.active_port) h = (h ^ static_cast<uint8_t>(ch)) * 16777619u;
        *source = h == kDataSourceInternalSpeaker ? h + 1 : h;
      }
    });
  }
  int GetModel(std::string* model) override {
    std::ifstream in("/sys/class/dmi/id/product_name");
    if (!std::getline(in, *model)) *model = "Linux";
    return 0;
  }
  int SetListener(PropertyListener* listener) override {
    std::unique_lock<std::mutex> lock(notify_mutex_);
    if (listener == listener_) return 0;
    // A listener being replaced may still be inside a delivery; once this
    // returns it is not called again (unless asked from that delivery).
    if (std::this_thread::get_id() != notifier_.get_id()) {
      notify_cv_.wait(lock, [this] { return !delivering_; });
    }
    listener_ = listener;
    return 0;
  }

  int CreateIoProc(DeviceId id, Scope scope, IoProc* proc, IoProcId* proc_id) override {
    if (!connected_) return kBadDevice;
    DeviceInfo info;
    if (WithDevice(id, true, [&](DeviceInfo& d) { info = d; }) != 0) return kBadDevice;
    pa_threaded_mainloop_lock(mainloop_);
    const IoProcId pid = next_proc_++;
    IoStream& s = streams_[pid];
    s.device = id;
    s.scope = info.sink ? kScopeOutput : kScopeInput;
    (void)scope;
    s.proc = proc;
    s.channels = info.format.channels;
    s.rate = info.format.rate;
    {
      std::lock_guard<std::mutex> lock(snapshot_mutex_);
      s.buffer_bytes = buffer_bytes_.count(id) ? buffer_bytes_[id] : 4 * s.channels * s.rate / 50;
    }
    s.scratch.assign(static_cast<size_t>(s.channels) * s.rate, 0.0f);
    pa_threaded_mainloop_unlock(mainloop_);
    *proc_id = pid;
    return 0;
  }

  int DestroyIoProc(DeviceId, IoProcId proc_id) override {
    if (mainloop_ == nullptr) return -1;
    pa_threaded_mainloop_lock(mainloop_);
    auto it = streams_.find(proc_id);
    int result = -1;
    if (it != streams_.end()) {
      CloseStream(&it->second);
      streams_.erase(it);
      result = 0;
    }
    pa_threaded_mainloop_unlock(mainloop_);
    return result;
  }

  int StartIo(DeviceId, IoProcId proc_id) override {
    if (!connected_) return kBadDevice;
    DeviceInfo info;
    pa_threaded_mainloop_lock(mainloop_);
    auto it = streams_.find(proc_id);
    if (it == streams_.end()) {
      pa_threaded_mainloop_unlock(mainloop_);
      return -1;
    }
    IoStream& s = it->second;
    pa_threaded_mainloop_unlock(mainloop_);
    if (WithDevice(s.device, false, [&](DeviceInfo& d) { info = d; }) != 0) return kBadDevice;

    pa_threaded_mainloop_lock(mainloop_);
    SampleFormat format;
    format.format = PA_SAMPLE_FLOAT32LE;
    format.rate = s.rate;
    format.channels = static_cast<uint8_t>(s.channels);
    s.stream = pa_stream_new(context_, s.scope == kScopeOutput ? "Kovrant playout" : "Kovrant capture",
                             &format, nullptr);
    if (s.stream == nullptr) {
      pa_threaded_mainloop_unlock(mainloop_);
      return -1;
    }
    pa_stream_set_state_callback(s.stream, &PulseAudioHal::StreamState, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.tlength = s.buffer_bytes;
    attr.fragsize = s.buffer_bytes;
    const pa_stream_flags_t flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING);
    int err;
    if (s.scope == kScopeOutput) {
      pa_stream_set_write_callback(s.stream, &PulseAudioHal::WriteReady, &s);
      err = pa_stream_connect_playback(s.stream, info.name.c_str(), &attr, flags, nullptr, nullptr);
    } else {
      pa_stream_set_read_callback(s.stream, &PulseAudioHal::ReadReady, &s);
      err = pa_stream_connect_record(s.stream, info.name.c_str(), &attr, flags);
    }
    if (err < 0) {
      last_error_ = pa_strerror(pa_context_errno(context_));
      CloseStream(&s);
      pa_threaded_mainloop_unlock(mainloop_);
      return -1;
    }
    pa_threaded_mainloop_unlock(mainloop_);
    return 0;
  }

  int StopIo(DeviceId, IoProcId proc_id) override {
    if (mainloop_ == nullptr) return -1;
    pa_threaded_mainloop_lock(mainloop_);
    auto it = streams_.find(proc_id);
    if (it != streams_.end()) CloseStream(&it->second);
    pa_threaded_mainloop_unlock(mainloop_);
    return it != streams_.end() ? 0 : -1;
  }

  bool KeyDown(int key_code) override {
    if (key_code == 0) RefreshKeys();
    const int x_code = key_code + 8;  // X key codes start at 8
    return (keys_[x_code / 8] >> (x_code % 8)) & 1;
  }

  uint64_t NowNs() override { return MonotonicNs(); }

 private:
  // ---- snapshot of the server's devices

  template <typename F>
  int WithDevice(DeviceId id, bool fresh, F f) {
    if (!connected_) return kBadDevice;
    if (fresh && Refresh() != 0) return kBadDevice;
    for (int attempt = 0; attempt < 2; ++attempt) {
      {
        std::lock_guard<std::mutex> lock(snapshot_mutex_);
        auto it = devices_.find(id);
        if (it != devices_.end()) {
          f(it->second);
          return 0;
        }
      }
      if (attempt == 0 && (fresh || Refresh() != 0)) break;
    }
    return kBadDevice;
  }

  // Lists are read device by device, and each read asks for the count and
  // the defaults again: the snapshot serves them until the server reports a
  // change of its sinks, sources or defaults (the subscription marks it
  // stale), instead of three server round trips per read.
  int RefreshIfStale() {
    std::lock_guard<std::recursive_mutex> opLock(op_mutex_);
    if (!snapshot_stale_.exchange(false)) return connected_ ? 0 : -1;
    const int result = Refresh();
    if (result != 0) snapshot_stale_ = true;
    return result;
  }

  int Refresh() {
    std::lock_guard<std::recursive_mutex> opLock(op_mutex_);
    if (!connected_ || mainloop_ == nullptr) return -1;
    std::map<DeviceId, DeviceInfo> fresh;
    std::string defaultSink;
    std::string defaultSource;
    pending_devices_ = &fresh;
    pending_default_sink_ = &defaultSink;
    pending_default_source_ = &defaultSource;
    // The three questions go out together: the server answers them in
    // order, so the snapshot costs one round trip instead of three.
    if (RunOps({[this](pa_context* c) { return pa_context_get_sink_info_list(c, &PulseAudioHal::SinkInfo, this); },
                [this](pa_context* c) { return pa_context_get_source_info_list(c, &PulseAudioHal::SourceInfo, this); },
                [this](pa_context* c) { return pa_context_get_server_info(c, &PulseAudioHal::ServerInfo, this); }}) != 0) {
      return -1;
    }
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    devices_.swap(fresh);
    default_sink_ = defaultSink;
    default_source_ = defaultSource;
    return 0;
  }

  // Runs one server operation and waits for it; the callbacks signal the
  // main loop.
  template <typename Start>
  int RunOp(Start start) {
    return RunOps({std::function<pa_operation*(pa_context*)>(start)});
  }

  // Starts every operation at once and waits until all have ended; fails
  // when one could not start or did not complete.
  int RunOps(std::initializer_list<std::function<pa_operation*(pa_context*)>> starts) {
    std::lock_guard<std::recursive_mutex> opLock(op_mutex_);
    if (mainloop_ == nullptr) return -1;
    pa_threaded_mainloop_lock(mainloop_);
    if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) {
      pa_threaded_mainloop_unlock(mainloop_);
      return -1;
    }
    op_success_ = true;
    std::vector<pa_operation*> ops;
    bool started = true;
    for (const auto& start : starts) {
      pa_operation* op = start(context_);
      if (op == nullptr) {
        started = false;
        break;
      }
      ops.push_back(op);
    }
    auto running = [&ops] {
      for (pa_operation* op : ops)
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) return true;
      return false;
    };
    while (running()) {
      if (pa_context_get_state(context_) != PA_CONTEXT_READY) break;
      pa_threaded_mainloop_wait(mainloop_);
    }
    bool done = started;
    for (pa_operation* op : ops) {
      done = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
      // An operation still running when the context failed is cancelled so
      // that its callback never writes into this call's results.
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(mainloop_);
    return done && op_success_ ? 0 : -1;
  }

  static void FillCommon(DeviceInfo* d, pa_proplist* props) {
    d->bus = Prop(props, "device.bus");
    d->vendor = Prop(props, "device.vendor.name");
  }

  // Sinks and sources answer with records of the same shape.
  template <typename Info>
  static void DeviceListed(const Info* i, int eol, bool sink, void* user) {
    PulseAudioHal* self = static_cast<PulseAudioHal*>(user);
    if (eol != 0 || i == nullptr) {
      pa_threaded_mainloop_signal(self->mainloop_, 0);
      return;
    }
    DeviceInfo d;
    d.id = sink ? SinkId(i->index) : SourceId(i->index);
    d.index = i->index;
    d.sink = sink;
    d.name = i->name ? i->name : "";
    d.description = i->description ? i->description : d.name;
    d.driver = i->driver ? i->driver : "";
    d.format = SampleFormatOf(*i);
    d.volume = i->volume;
    d.mute = i->mute;
    if (i->active_port != nullptr && i->active_port->name != nullptr) d.active_port = i->active_port->name;
    FillCommon(&d, i->proplist);
    (*self->pending_devices_)[d.id] = d;
  }

  static void SinkInfo(pa_context*, const pa_sink_info* i, int eol, void* user) {
    DeviceListed(i, eol, true, user);
  }

  static void SourceInfo(pa_context*, const pa_source_info* i, int eol, void* user) {
    DeviceListed(i, eol, false, user);
  }

  static void ServerInfo(pa_context*, const pa_server_info* i, void* user) {
    PulseAudioHal* self = static_cast<PulseAudioHal*>(user);
    if (i != nullptr) {
      *self->pending_default_sink_ = i->default_sink_name ? i->default_sink_name : "";
      *self->pending_default_source_ = i->default_source_name ? i->default_source_name : "";
    }
    pa_threaded_mainloop_signal(self->mainloop_, 0);
  }

  static void SuccessDone(pa_context*, int success, void* user) {
    PulseAudioHal* self = static_cast<PulseAudioHal*>(user);
    self->op_success_ = success != 0;
    pa_threaded_mainloop_signal(self->mainloop_, 0);
  }

  static void ContextState(pa_context* c, void* user) {
    PulseAudioHal* self = static_cast<PulseAudioHal*>(user);
    const pa_context_state_t state = pa_context_get_state(c);
    if (!PA_CONTEXT_IS_GOOD(state) && self->connected_) {
      // The server went away: every device is gone.
      self->connected_ = false;
      self->snapshot_stale_ = true;
      self->Post(0, kPropertyDevices, kScopeGlobal);
    }
    pa_threaded_mainloop_signal(self->mainloop_, 0);
  }

  static void SubscribeEvent(pa_context*, pa_subscription_event_type_t t, uint32_t index, void* user) {
    PulseAudioHal* self = static_cast<PulseAudioHal*>(user);
    self->snapshot_stale_ = true;
    const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      self->Post(0, kPropertyDevices, kScopeGlobal);
    } else if (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->Post(0, kPropertyDevices, kScopeGlobal);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
      // A port switch (speakers/headphones) shows as a sink change.
      self->Post(SinkId(index), kPropertyDataSource, kScopeOutput);
    }
  }

  static void StreamState(pa_stream* s, void* user) {
    PulseAudioHal* self = static_cast<PulseAudioHal*>(user);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      // A device removed under a stream that may not move ends the stream.
      self->Post(0, kPropertyDevices, kScopeGlobal);
    }
  }

  // Main loop thread. Asks for fresh timing when the last answer is old;
  // the answer arrives on this thread later.
  static void KeepTimingFresh(pa_stream* stream, IoStream* s, uint64_t now_ns) {
    if (s->timing_asked_ns != 0 && now_ns - s->timing_asked_ns < kTimingRefreshNs) return;
    s->timing_asked_ns = now_ns;
    pa_operation* op = pa_stream_update_timing_info(stream, nullptr, nullptr);
    if (op != nullptr) pa_operation_unref(op);
  }

  static pa_usec_t StreamLatency(pa_stream* stream) {
    pa_usec_t latency = 0;
    int negative = 0;
    // No timing yet (just connected) or a negative latency: none.
    if (pa_stream_get_latency(stream, &latency, &negative) != 0 || negative != 0) return 0;
    return latency;
  }

  static void WriteReady(pa_stream* stream, size_t nbytes, void* user) {
    IoStream* s = static_cast<IoStream*>(user);
    const size_t frameBytes = 4 * s->channels;
    size_t frames = nbytes / frameBytes;
    if (frames == 0) return;
    frames = std::min(frames, s->scratch.size() / s->channels);
    IoCycle cycle;
    cycle.now_ns = MonotonicNs();
    KeepTimingFresh(stream, s, cycle.now_ns);
    const pa_usec_t latency = StreamLatency(stream);
    cycle.output = s->scratch.data();
    cycle.output_frames = static_cast<uint32_t>(frames);
    cycle.output_channels = s->channels;
    cycle.output_time_ns = cycle.now_ns + latency * 1000;
    s->proc->OnIo(s->device, cycle);
    pa_stream_write(stream, s->scratch.data(), frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
  }

  static void ReadReady(pa_stream* stream, size_t, void* user) {
    IoStream* s = static_cast<IoStream*>(user);
    const uint64_t now_ns = MonotonicNs();
    KeepTimingFresh(stream, s, now_ns);
    // One latency for the pieces read in this call: they arrived together.
    const pa_usec_t latency = StreamLatency(stream);
    // Every library call here is a system call or more (a fork check), so
    // the pieces are taken until a peek finds none instead of asking for
    // the readable size around each.
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      if (data != nullptr) {
        IoCycle cycle;
        cycle.now_ns = now_ns;
        cycle.input = static_cast<const float*>(data);
        cycle.input_frames = static_cast<uint32_t>(bytes / (4 * s->channels));
        cycle.input_channels = s->channels;
        cycle.input_time_ns = now_ns - latency * 1000;
        s->proc->OnIo(s->device, cycle);
      }
      // A hole (no data, bytes > 0) is dropped like a piece.
      pa_stream_drop(stream);
    }
  }

  // Main loop lock held.
  void CloseStream(IoStream* s) {
    if (s->stream == nullptr) return;
    pa_stream_set_state_callback(s->stream, nullptr, nullptr);
    pa_stream_set_write_callback(s->stream, nullptr, nullptr);
    pa_stream_set_read_callback(s->stream, nullptr, nullptr);
    pa_stream_disconnect(s->stream);
    pa_stream_unref(s->stream);
    s->stream = nullptr;
  }

  void RefreshKeys() {
    memset(keys_, 0, sizeof(keys_));
    if (!display_tried_) {
      display_tried_ = true;
      if (getenv("DISPLAY") != nullptr) display_ = XOpenDisplay(nullptr);
    }
    if (display_ != nullptr) XQueryKeymap(display_, keys_);
  }

  // ---- notifications, delivered off the main loop thread so listeners may
  // call back into this object

  void Post(DeviceId id, Property property, Scope scope) {
    std::lock_guard<std::mutex> lock(notify_mutex_);
    queue_.push_back({id, property, scope});
    notify_cv_.notify_all();
  }

  void NotifyLoop() {
    std::unique_lock<std::mutex> lock(notify_mutex_);
    for (;;) {
      notify_cv_.wait(lock, [this] { return notify_stop_ || !queue_.empty(); });
      if (notify_stop_) return;
      Event e = queue_.front();
      queue_.pop_front();
      PropertyListener* listener = listener_;
      delivering_ = true;
      lock.unlock();
      if (listener != nullptr) listener->OnPropertyChanged(e.id, e.property, e.scope);
      lock.lock();
      delivering_ = false;
      notify_cv_.notify_all();
    }
  }

  struct Event {
    DeviceId id;
    Property property;
    Scope scope;
  };

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<bool> connected_{false};
  // Set by every device or server event and by a disconnection; the next
  // list read refreshes the snapshot.
  std::atomic<bool> snapshot_stale_{true};
  std::string last_error_;
  std::recursive_mutex op_mutex_;
  bool op_success_ = true;

  std::mutex snapshot_mutex_;
  std::map<DeviceId, DeviceInfo> devices_;
  std::string default_sink_;
  std::string default_source_;
  std::map<DeviceId, uint32_t> buffer_bytes_;
  std::map<DeviceId, DeviceInfo>* pending_devices_ = nullptr;
  std::string* pending_default_sink_ = nullptr;
  std::string* pending_default_source_ = nullptr;

  std::map<IoProcId, IoStream> streams_;
  IoProcId next_proc_ = 1;

  Display* display_ = nullptr;
  bool display_tried_ = false;
  char keys_[32] = {};

  std::mutex notify_mutex_;
  std::condition_variable notify_cv_;
  std::deque<Event> queue_;
  bool notify_stop_ = false;
  bool delivering_ = false;
  PropertyListener* listener_ = nullptr;
  std::thread notifier_;
};

}  // namespace

AudioHal* CreatePulseAudioHal() { return new PulseAudioHal(); }

}  // namespace hal
}  // namespace KovraRTC
