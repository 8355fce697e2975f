/*
 * Runs one capture or render stream on a worker thread that opens the device, answers Start
 * through a promise and then loops on two events, stop and device. Captured packets go through
 * CoreAudioCaptureBlocks to the sink; for render, the converter pulls engine blocks from the
 * source straight into the device buffer. The sink or source and the engine format are set before
 * the thread starts, and the worker reads them without a lock. A loop that fails sets failed_ and
 * ends, but running_ stays true until Stop, which has to come before another start.
 */
#include "media/audio_device/windows/core_audio_stream.h"

#include <algorithm>
#include <cstring>

#include "media/audio_device/windows/core_audio_capture_blocks.h"
#include "media/audio_device/windows/core_audio_timing.h"

namespace KovraRTC {

namespace {

// The device buffer asked for: two blocks, so that a late wake-up still
// finds room (render) or data (capture) for the next one.
const REFERENCE_TIME kBufferDuration100ns = 200000;

template <typename T>
void ReleaseOf(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

uint32_t FrameBytes(const ConverterFormat& f) { return f.channels * (f.is_float ? 4 : 2); }

}  // namespace

// What the worker holds for one stream. The destructor runs on every way out of Run's inner block,
// so a half-opened stream is released too.
struct CoreAudioStream::Opened {
  IMMDevice* device = nullptr;
  IAudioClient* client = nullptr;
  IAudioCaptureClient* capture = nullptr;
  IAudioRenderClient* render = nullptr;
  HANDLE event = nullptr;
  std::unique_ptr<AudioStreamConverter> converter;
  UINT32 buffer_frames = 0;
  REFERENCE_TIME latency = 0;
  ~Opened() {
    ReleaseOf(capture);
    ReleaseOf(render);
    ReleaseOf(client);
    ReleaseOf(device);
    if (event != nullptr) CloseHandle(event);
  }
};

CoreAudioStream::~CoreAudioStream() { Stop(); }

int CoreAudioStream::StartCapture(const std::string& device_id, uint32_t rate, uint32_t channels, CaptureSink sink) {
  if (running_.load()) return kErrorRunning;
  sink_ = std::move(sink);
  return Start(CoreAudioFlow::kCapture, device_id, rate, channels);
}

int CoreAudioStream::StartRender(const std::string& device_id, uint32_t rate, uint32_t channels, RenderSource source) {
  if (running_.load()) return kErrorRunning;
  source_ = std::move(source);
  return Start(CoreAudioFlow::kRender, device_id, rate, channels);
}

int CoreAudioStream::Start(CoreAudioFlow flow, const std::string& device_id, uint32_t rate, uint32_t channels) {
  // A 10 ms block must be a whole number of frames: 44100 gives 441, while 22050 would give 220.5
  // and is refused.
  if (rate == 0 || rate % 100 != 0 || channels == 0 || channels > 2) return kErrorFormat;
  engine_format_.sample_rate = rate;
  engine_format_.channels = channels;
  engine_format_.is_float = false;
  failed_ = false;
  // Manual reset: once set it stays set, so the worker sees the stop even if it was not waiting at
  // that moment.
  stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_event_ == nullptr) return kErrorStart;
  auto started = std::make_shared<std::promise<int>>();
  std::future<int> result = started->get_future();
  running_ = true;
  worker_ = std::thread(&CoreAudioStream::Run, this, flow, device_id, started);
  // The worker answers once the stream runs or has failed to open; a system
  // that does not answer at all is a failure, not a wait.
  int err = kErrorStart;
  if (result.wait_for(std::chrono::milliseconds(kStallMs * 3)) == std::future_status::ready) err = result.get();
  // Joins the worker and clears running_, so that a failed start can be followed by another.
  if (err != 0) Stop();
  return err;
}

// The handle is closed only after the join, since the worker waits on it. Calling this again, or
// without a start, does nothing. It must not be called from the sink or source: they run on the
// worker, which would be joining itself.
void CoreAudioStream::Stop() {
  if (stop_event_ != nullptr) SetEvent(stop_event_);
  if (worker_.joinable()) worker_.join();
  if (stop_event_ != nullptr) CloseHandle(stop_event_);
  stop_event_ = nullptr;
  running_ = false;
}

void CoreAudioStream::Run(CoreAudioFlow flow, std::string device_id, std::shared_ptr<std::promise<int>> started) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    // The inner block ends before CoUninitialize, so the interfaces in s are released while COM is
    // still up.
    Opened s;
    int err = 0;
    WAVEFORMATEX* mix = nullptr;
    s.device = OpenCoreAudioDevice(flow, device_id);
    if (s.device == nullptr ||
        FAILED(s.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&s.client)))) {
      err = kErrorNoDevice;
    } else if (FAILED(s.client->GetMixFormat(&mix)) || !ConverterFormatOfWave(mix, &device_format_)) {
      err = kErrorFormat;
    } else {
      s.converter.reset(flow == CoreAudioFlow::kCapture ? AudioStreamConverter::Create(device_format_, engine_format_)
                                                        : AudioStreamConverter::Create(engine_format_, device_format_));
      // Auto reset: a device signal wakes one wait and clears itself.
      s.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (!s.converter || device_format_.sample_rate % 100 != 0) {
        err = kErrorFormat;
      } else if (s.event == nullptr ||
                 FAILED(s.client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                             AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                                             kBufferDuration100ns, 0, mix, nullptr)) ||
                 FAILED(s.client->SetEventHandle(s.event)) || FAILED(s.client->GetBufferSize(&s.buffer_frames))) {
        err = kErrorStart;
      } else {
        // Not checked: on failure the latency stays 0 and the stream still runs.
        s.client->GetStreamLatency(&s.latency);
        const HRESULT hr = flow == CoreAudioFlow::kCapture
                               ? s.client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&s.capture))
                               : s.client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&s.render));
        if (FAILED(hr) || FAILED(s.client->Start())) err = kErrorStart;
      }
    }
    // Initialize takes the mix format, so it is freed only after the last branch that uses it.
    if (mix != nullptr) CoTaskMemFree(mix);
    // Answers on success and failure alike. device_format_ is written before this, so the caller
    // can read it once Start has returned 0.
    started->set_value(err);
    if (err == 0) {
      if (flow == CoreAudioFlow::kCapture) {
        CaptureLoop(&s);
      } else {
        RenderLoop(&s);
      }
      s.client->Stop();
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

void CoreAudioStream::CaptureLoop(Opened* s) {
  std::unique_ptr<CoreAudioCaptureBlocks> blocks = CoreAudioCaptureBlocks::Create(device_format_, engine_format_);
  if (!blocks) {
    failed_ = true;
    return;
  }
  // Silence until the stream's first frames (see StartAt).
  blocks->StartAt(PerformanceCounter100ns());
  HANDLE waits[2] = {stop_event_, s->event};
  // A source can go on signalling with nothing to read (wine's driver does
  // once its sound server is gone): no frames for kNoDataMs is a stall
  // too.
  ULONGLONG last_frames_ms = GetTickCount64();
  for (;;) {
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, kStallMs);
    // If both events are set the wait reports the lower index, so a stop wins over more audio.
    if (w == WAIT_OBJECT_0) return;
    if (w != WAIT_OBJECT_0 + 1 || GetTickCount64() - last_frames_ms > static_cast<ULONGLONG>(kNoDataMs)) {
      failed_ = true;
      return;
    }
    UINT32 next = 0;
    // One signal can stand for several packets, so they are read until none is left; otherwise
    // they would pile up in the device buffer.
    for (;;) {
      if (FAILED(s->capture->GetNextPacketSize(&next))) {
        failed_ = true;
        return;
      }
      if (next == 0) break;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      UINT64 qpc = 0;
      if (FAILED(s->capture->GetBuffer(&data, &frames, &flags, nullptr, &qpc))) {
        failed_ = true;
        return;
      }
      const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) || data == nullptr;
      // Null data stands for silence, and time 0 for a timestamp the device marks as wrong. The
      // packet is handed over before ReleaseBuffer, after which data is no longer valid.
      blocks->AddPacket(silent ? nullptr : data, frames, (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) ? 0 : qpc);
      s->capture->ReleaseBuffer(frames);
      // Only real frames restart the kNoDataMs clock; a signal without any does not.
      if (frames > 0) last_frames_ms = GetTickCount64();
    }
    blocks->Deliver(PerformanceCounter100ns(), sink_);
  }
}

void CoreAudioStream::RenderLoop(Opened* s) {
  const uint32_t device_block = device_format_.sample_rate / 100;
  const uint32_t engine_block = engine_format_.sample_rate / 100;
  // The converter asks for engine frames; each block is the source's next.
  struct RenderPull {
    const RenderSource* source;
    uint32_t channels;
    std::vector<int16_t> block;
    ConverterPullBuffer buffer;
  } context{&source_, engine_format_.channels, std::vector<int16_t>(static_cast<size_t>(engine_block) * engine_format_.channels), {}};
  context.buffer.frame_bytes = FrameBytes(engine_format_);
  // Gives the converter engine frames, asking the source for a new block once the last is used up.
  // Both counts start at 0, so the first call fetches one. The context lives as long as the loop,
  // so frames left over from one device block begin the next. Clearing the block first makes a
  // missing source, or one that writes too little, play silence.
  auto pull = [](void* user, uint32_t* packets, const void** data) -> int32_t {
    auto* c = static_cast<RenderPull*>(user);
    if (c->buffer.taken == c->buffer.frames) {
      std::fill(c->block.begin(), c->block.end(), 0);
      const uint32_t frames = static_cast<uint32_t>(c->block.size() / c->channels);
      if (*c->source) (*c->source)(c->block.data(), frames);
      c->buffer.data = reinterpret_cast<const uint8_t*>(c->block.data());
      c->buffer.frames = frames;
      c->buffer.taken = 0;
    }
    return PullFromBuffer(&c->buffer, packets, data);
  };
  HANDLE waits[2] = {stop_event_, s->event};
  for (;;) {
    UINT32 padding = 0;
    if (FAILED(s->client->GetCurrentPadding(&padding))) {
      failed_ = true;
      return;
    }
    // The min keeps the unsigned subtraction from wrapping. With 1056 buffer frames, 480 queued
    // and blocks of 480, 576 are free: one block is written and 96 wait for the next pass.
    UINT32 free_frames = s->buffer_frames - std::min(padding, s->buffer_frames);
    while (free_frames >= device_block) {
      BYTE* data = nullptr;
      if (FAILED(s->render->GetBuffer(device_block, &data))) {
        failed_ = true;
        return;
      }
      uint32_t out_frames = device_block;
      s->converter->Fill(pull, &context, &out_frames, data);
      s->render->ReleaseBuffer(device_block, 0);
      padding += device_block;
      free_frames -= device_block;
    }
    // padding now includes the blocks just written, so the delay covers them too. The buffer is
    // filled before the first wait.
    playout_delay_ms_ = RenderDelayMs(padding, device_format_.sample_rate, s->latency);
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, kStallMs);
    if (w == WAIT_OBJECT_0) return;
    if (w != WAIT_OBJECT_0 + 1) {
      failed_ = true;
      return;
    }
  }
}

}  // namespace KovraRTC
