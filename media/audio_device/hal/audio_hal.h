// The sound-server interface the Linux audio device is written against: the
// devices, their formats, latencies, volume and mute controls, listeners and
// real-time I/O callbacks. The PulseAudio back-end implements it for the
// user's sound server; tests use a scripted fake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KovraRTC {
namespace hal {

// 0 means no device.
typedef uint32_t DeviceId;
typedef uint32_t IoProcId;

enum Scope { kScopeGlobal = 0, kScopeInput = 1, kScopeOutput = 2 };

// Results: 0 success, -1 failure, kBadDevice for a device that is gone.
enum Result { kOk = 0, kError = -1, kBadDevice = -2 };

enum FormatId : uint32_t { kFormatLinearPCM = 1, kFormatCompressed = 2 };
enum FormatFlags : uint32_t {
  kFormatFlagIsFloat = 1,
  kFormatFlagIsSignedInteger = 4,
  kFormatFlagIsPacked = 8,
  kFormatFlagIsNonInterleaved = 32
};

// A stream's format as the server hands it to us.
struct StreamFormat {
  double sample_rate = 0;
  uint32_t format_id = kFormatLinearPCM;
  uint32_t flags = kFormatFlagIsFloat | kFormatFlagIsPacked;
  uint32_t bytes_per_packet = 0;
  uint32_t frames_per_packet = 1;
  uint32_t bytes_per_frame = 0;
  uint32_t channels = 0;
  uint32_t bits_per_channel = 32;
};

enum TransportType {
  kTransportUnknown = 0,
  kTransportBuiltIn,
  kTransportUSB,
  kTransportBluetooth,
  kTransportPCI,
  kTransportHDMI,
  kTransportDisplayPort,
  kTransportFireWire,
  kTransportThunderbolt,
  kTransportAirPlay,
  kTransportAVB,
  kTransportAggregate,
  kTransportAutoAggregate,
  kTransportVirtual
};

enum Property {
  kPropertyDevices = 1,
  kPropertyDefaultDevice,
  kPropertyStreamFormat,
  kPropertyDataSource,
  kPropertyVolume,
  kPropertyMute,
  kPropertyOverload
};

// The data source of a laptop's built-in speakers.
const uint32_t kDataSourceInternalSpeaker = 0x6973706b;  // 'ispk'

// Property notifications arrive on the server's notification thread.
class PropertyListener {
 public:
  virtual void OnPropertyChanged(DeviceId object, Property property, Scope scope) = 0;

 protected:
  virtual ~PropertyListener() {}
};

// One real-time I/O cycle: device samples (32-bit float, interleaved, at the
// device's stream format) in, and room for as many out. Times are host
// nanoseconds of the monotonic clock.
struct IoCycle {
  const float* input = nullptr;
  uint32_t input_frames = 0;
  uint32_t input_channels = 0;
  uint64_t input_time_ns = 0;
  float* output = nullptr;
  uint32_t output_frames = 0;
  uint32_t output_channels = 0;
  uint64_t output_time_ns = 0;
  uint64_t now_ns = 0;
};

// Called on the server's I/O thread; must not block.
class IoProc {
 public:
  virtual void OnIo(DeviceId device, const IoCycle& cycle) = 0;

 protected:
  virtual ~IoProc() {}
};

class AudioHal {
 public:
  virtual ~AudioHal() {}

  // Connects to the server; 0, or -1 with LastErrorText set.
  virtual int Connect() = 0;
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;
  // The server the back-end talks to (for log lines).
  virtual std::string ServerName() const = 0;
  virtual std::string LastErrorText() const = 0;

  // Every device, inputs and outputs.
  virtual int GetDevices(std::vector<DeviceId>* ids) = 0;
  // The system default of a direction (0 when unknown).
  virtual int GetDefaultDevice(Scope scope, DeviceId* id) = 0;
  // Channels of the device's streams in a direction (0: none that way).
  virtual int GetStreamChannels(DeviceId id, Scope scope, uint32_t* channels) = 0;
  virtual int GetDeviceName(DeviceId id, std::string* name) = 0;
  virtual int GetManufacturer(DeviceId id, std::string* manufacturer) = 0;
  // The server's own identifier text of the device.
  virtual int GetIdText(DeviceId id, std::string* text) = 0;
  virtual int GetTransportType(DeviceId id, TransportType* type) = 0;
  virtual int IsAlive(DeviceId id, bool* alive) = 0;
  virtual int GetStreamFormat(DeviceId id, Scope scope, StreamFormat* format) = 0;
  virtual int GetBufferSizeRange(DeviceId id, Scope scope, uint32_t* min_bytes,
                                 uint32_t* max_bytes) = 0;
  virtual int SetBufferSize(DeviceId id, Scope scope, uint32_t bytes) = 0;
  // Device latency and its first stream's latency, in frames.
  virtual int GetLatency(DeviceId id, Scope scope, uint32_t* device_frames,
                         uint32_t* stream_frames) = 0;

  // Controls: element 0 is the master, 1..N the channels.
  virtual bool HasProperty(DeviceId id, Property property, Scope scope, uint32_t element) = 0;
  virtual int IsSettable(DeviceId id, Property property, Scope scope, uint32_t element,
                         bool* settable) = 0;
  // Volume as a 0..1 scalar; mute 0/1.
  virtual int GetVolume(DeviceId id, Scope scope, uint32_t element, float* volume) = 0;
  virtual int SetVolume(DeviceId id, Scope scope, uint32_t element, float volume) = 0;
  virtual int GetMute(DeviceId id, Scope scope, uint32_t element, uint32_t* mute) = 0;
  virtual int SetMute(DeviceId id, Scope scope, uint32_t element, uint32_t mute) = 0;
  // The process holding the device exclusively, -1 for nobody.
  virtual int GetHogPid(DeviceId id, int32_t* pid) = 0;
  virtual int GetDataSource(DeviceId id, Scope scope, uint32_t* source) = 0;
  // The machine's model text.
  virtual int GetModel(std::string* model) = 0;

  // One listener receives every property change (none: removes it).
  virtual int SetListener(PropertyListener* listener) = 0;

  // Real-time I/O on a device in one direction (a device with both may be
  // opened once for both: scope kScopeGlobal).
  virtual int CreateIoProc(DeviceId id, Scope scope, IoProc* proc, IoProcId* proc_id) = 0;
  virtual int DestroyIoProc(DeviceId id, IoProcId proc_id) = 0;
  virtual int StartIo(DeviceId id, IoProcId proc_id) = 0;
  // When it returns the proc is not running and is not called again.
  virtual int StopIo(DeviceId id, IoProcId proc_id) = 0;

  // Whether the key (0..92) is down now; false without a keyboard source.
  virtual bool KeyDown(int key_code) = 0;
  // Host time, monotonic nanoseconds.
  virtual uint64_t NowNs() = 0;
};

}  // namespace hal
}  // namespace KovraRTC
