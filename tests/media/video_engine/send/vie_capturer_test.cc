// The capturer and the input manager: capture ids, device kinds and result
// codes, tick periods, the one-frame mailbox, crops against ffmpeg, desktop
// pictures against ffmpeg's conversion, the black first frame of external
// devices, the pre-processing hook and the overuse detector. The periodic
// tick is a drivable event: the test says when it fires.
#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "media/base/system/clock.h"
#include "media/base/data/config.h"
#include "media/base/data/device_profile.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/process_thread.h"
#include "media/video_engine/capture/camera/camera_backend.h"
#include "media/video_engine/capture/camera/synthetic/synthetic_camera.h"
#include "media/video_engine/capture/scripted_display_source.h"
#include "media/video_engine/send/overuse_frame_detector.h"
#include "media/video_engine/send/vie_capturer.h"
#include "media/video_engine/send/vie_input_manager.h"
#include "tests/fakes/thread_names.h"
#include "tests/media/video_engine/capture/capture_test_support.h"

namespace KovraRTC {
namespace {

using test::TraceCollector;

// A process thread that only records its modules.
class RecordingProcessThread : public ProcessThread {
 public:
  int32_t Start() override { return 0; }
  int32_t Stop() override { return 0; }
  // Modules are only listed, and their Process is never called from here, so no periodic work runs
  // behind a test's back. The lock lets modules come and go from different threads.
  int32_t RegisterModule(Module* module) override {
    std::lock_guard<std::mutex> lock(lock_);
    modules.push_back(module);
    return 0;
  }
  int32_t DeRegisterModule(const Module* module) override {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = modules.begin(); it != modules.end(); ++it) {
      // Matched by address, and one entry is removed per call. A module that was never registered
      // gives -1.
      if (*it == module) {
        modules.erase(it);
        return 0;
      }
    }
    return -1;
  }
  void WakeUp(Module*) override { ++wakeups; }
  std::mutex lock_;
  std::vector<Module*> modules;
  std::atomic<int> wakeups{0};
};

// An event that wakes its waiter only when the test fires it; Set (a new
// camera picture) and the periodic timer are recorded, not acted on.
class DrivableEvent : public EventWrapper {
 public:
  // Reports success without touching fired_, so an arriving picture doesn't start a delivery
  // cycle. Without this, the mailbox test couldn't put two pictures in before the thread runs.
  bool Set() override {
    std::lock_guard<std::mutex> lock(lock_);
    ++sets;
    return true;
  }
  bool Reset() override { return true; }
  // Called by the delivery thread. Coming back here is the only sign that its previous cycle is
  // over, so the counters are updated before the thread sleeps. A timeout starts no cycle and
  // leaves both counters equal at the next call.
  EventTypeWrapper Wait(unsigned long max_time) override {
    std::unique_lock<std::mutex> lock(lock_);
    ++waits;
    // Back in Wait: every cycle that started before is over.
    cycles_ended = cycles_started;
    changed_.notify_all();
    // The predicate covers a fire that came before the thread got here, and it also guards against
    // spurious wakeups.
    if (!cond_.wait_for(lock, std::chrono::milliseconds(max_time), [this] { return fired_; })) {
      return kEventTimeout;
    }
    // The fire is used up here, so one fire gives one cycle. As it is a flag and not a count, two
    // fires before a Wait would merge into one.
    fired_ = false;
    ++cycles_started;
    return kEventSignaled;
  }
  // Only records the request; no time is measured. Tests read the period and flags to learn what
  // the capturer asked for.
  bool StartTimer(bool periodic, unsigned long time) override {
    std::lock_guard<std::mutex> lock(lock_);
    timer_periodic = periodic;
    timer_period = static_cast<int>(time);
    timer_running = true;
    return true;
  }
  bool StopTimer() override {
    std::lock_guard<std::mutex> lock(lock_);
    timer_running = false;
    return true;
  }
  // Wakes the delivery thread once and waits until it is back waiting, so
  // that the cycle's delivery is over. The thread need not be waiting yet
  // (a new capturer's thread may not have reached its first Wait): the fire
  // is kept until it does, and only its return after that cycle counts.
  void FireAndWait() {
    std::unique_lock<std::mutex> lock(lock_);
    // The target is the cycle that this fire will start. With cycles_started at 2 it is 3: the
    // thread leaves Wait and makes cycles_started 3, delivers, then enters Wait again and sets
    // cycles_ended to 3. If the thread is still busy with cycle 2, its return gives only 2, which
    // isn't enough. The number must be read under the same lock that sets the flag, or the thread
    // could slip in between. The counting assumes one firing thread at a time.
    const int cycle = cycles_started + 1;
    fired_ = true;
    cond_.notify_all();
    // The limit turns a stuck delivery thread into a test failure and not an endless hang. The
    // failure is non-fatal, so the test goes on to its own checks.
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return cycles_ended >= cycle; })) {
      ADD_FAILURE() << "the delivery thread did not finish its cycle within 30 s";
    }
  }

  std::mutex lock_;
  int sets = 0;
  int waits = 0;
  int cycles_started = 0;
  int cycles_ended = 0;
  int timer_period = 0;
  bool timer_periodic = false;
  bool timer_running = false;

 private:
  std::condition_variable cond_;
  std::condition_variable changed_;
  bool fired_ = false;
};

class DrivableEventFactory : public EventFactory {
 public:
  // The factory keeps no ownership of the event, only a pointer to the newest one.
  EventWrapper* CreateEvent() override {
    DrivableEvent* event = new DrivableEvent();
    last = event;
    return event;
  }
  // Overwritten by each new event, so a test must take it right after creating the device it wants
  // to drive.
  DrivableEvent* last = nullptr;
};

// The encoder (id 0) or preview (-1) side: keeps a copy of each frame.
class FrameRecorder : public ViEFrameCallback {
 public:
  void DeliverFrame(int, I420VideoFrame* frame, int, const uint32_t*) override {
    // The delivery thread runs this while the test thread may be reading, so the count and the
    // picture change together under the lock.
    std::lock_guard<std::mutex> lock(lock_);
    ++count;
    last.CopyFrame(*frame);
    // Set explicitly, so that the recorded time doesn't depend on what CopyFrame carries over.
    last.set_render_time_ms(frame->render_time_ms());
  }
  bool ProcessVideoFrame(I420VideoFrame*) override { return true; }
  void DelayChanged(int, int) override {}
  int GetPreferedFrameSettings(int* w, int* h, int* r) override {
    // A zero width means no wish, which is the default. The outputs are then left alone.
    if (wish_width == 0) return -1;
    *w = wish_width;
    *h = wish_height;
    *r = wish_rate;
    return 0;
  }
  void ProviderDestroyed(int) override {}
  int Count() {
    std::lock_guard<std::mutex> lock(lock_);
    return count;
  }
  std::mutex lock_;
  int count = 0;
  // May be read without the lock only when the delivery thread is known to be idle, as after
  // FireAndWait. With a free-running camera the reader must hold lock_.
  I420VideoFrame last;
  int wish_width = 0, wish_height = 0, wish_rate = 0;
};

// A recorder's registration for the rest of a scope: it is deregistered on
// every way out, a failed assertion too, so that the delivery thread never
// calls a recorder that has gone. Declared after its recorder.
class ScopedRegistration {
 public:
  // Registers while initialising result_, so a refused registration is remembered too and the
  // destructor won't undo something that never took place. A test checks result() itself.
  ScopedRegistration(ViECapturer* capturer, FrameCallbackTarget target, ViEFrameCallback* callback)
      : capturer_(capturer), callback_(callback), result_(capturer->RegisterFrameCallback(target, callback)) {}
  ~ScopedRegistration() {
    if (result_ == 0) capturer_->DeregisterFrameCallback(callback_);
  }
  ScopedRegistration(const ScopedRegistration&) = delete;
  ScopedRegistration& operator=(const ScopedRegistration&) = delete;
  // What the registration returned.
  int result() const { return result_; }

 private:
  ViECapturer* const capturer_;
  ViEFrameCallback* const callback_;
  const int result_;
};

// A file that can't be opened gives an empty vector, and a read error ends the loop like the end
// of the file. Neither is reported, so callers check the size before using the bytes.
std::vector<uint8_t> VieCapturerReadFile(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) data.insert(data.end(), buffer, buffer + n);
  fclose(f);
  return data;
}

// Joins the Y, U and V planes without row padding, the layout of ffmpeg's raw yuv420p output, so
// that frames with different strides can be compared byte by byte.
std::vector<uint8_t> PackedI420(const I420VideoFrame& frame) {
  std::vector<uint8_t> out;
  const PlaneType planes[] = {kYPlane, kUPlane, kVPlane};
  for (int p = 0; p < 3; ++p) {
    // Chroma sizes round up: a picture 5 wide has chroma rows of 3 samples.
    const int w = p == 0 ? frame.width() : (frame.width() + 1) / 2;
    const int h = p == 0 ? frame.height() : (frame.height() + 1) / 2;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = frame.buffer(planes[p]) + static_cast<size_t>(y) * frame.stride(planes[p]);
      out.insert(out.end(), row, row + w);
    }
  }
  return out;
}

// Peak signal-to-noise ratio in dB over n samples. A mean squared error of 1 gives 10 *
// log10(65025), about 48.1 dB.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  // Equal inputs would divide by zero. 99 stands for a perfect match and passes the limits used
  // here.
  if (sse == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * n / sse);
}

class CapturerTest : public ::testing::Test {
 protected:
  // The event factory has to be in place before the environment is handed over, and that before a
  // device is created, or the device wouldn't get a drivable event. Tests that change the
  // environment later hand it over again.
  void SetUp() override {
    environment_.event_factory = &events_;
    manager_.reset(new ViEInputManager(1, config_));
    manager_->SetModuleProcessThread(&process_thread_);
    manager_->SetCapturerEnvironment(environment_);
  }
  void TearDown() override {
    // The manager goes first, while the backends and the profile that its devices were made with
    // are still set. Those two are shared by the whole process, so they are put back for the next
    // test.
    manager_.reset();
    CameraRegistry::SetBackendsForTesting({});
    kovra::profile::SetProfile(static_cast<const char*>(nullptr));
  }
  // The scoped access to the manager ends on return. The pointer is therefore usable only until
  // the test destroys that device.
  ViECapturer* Capturer(int id) {
    ViEInputManagerScoped scope(*manager_);
    return scope.Capture(id);
  }

  Config config_;
  RecordingProcessThread process_thread_;
  DrivableEventFactory events_;
  ViECapturerEnvironment environment_;
  // Declared last so that it is destroyed first: it holds pointers to the process thread and,
  // through the environment, to the event factory.
  std::unique_ptr<ViEInputManager> manager_;
};

TEST_F(CapturerTest, CaptureIdsRunFromTheLowestFree) {
  // Real events: 256 delivery threads end at once when woken.
  environment_.event_factory = nullptr;
  manager_->SetCapturerEnvironment(environment_);
  std::vector<int> ids;
  for (int i = 0; i < 256; ++i) {
    int id = 0;
    ASSERT_EQ(0, manager_->CreateExternalCaptureDevice(id, true));
    ids.push_back(id);
  }
  EXPECT_EQ(4097, ids.front());
  // 256 ids starting at 4097 end at 4097 + 255 = 4352.
  EXPECT_EQ(4352, ids.back());
  int id = 0;
  // The table is full, so the 257th device is refused with its own code and not a plain -1.
  EXPECT_EQ(kViECaptureDeviceMaxNoDevicesAllocated, manager_->CreateExternalCaptureDevice(id, true));
  EXPECT_EQ(0, manager_->DestroyCaptureDevice(4100));
  ASSERT_EQ(0, manager_->CreateExternalCaptureDevice(id, false));
  // 4100 is the only gap after the destruction, so getting it back shows that freed ids are used
  // again.
  EXPECT_EQ(4100, id);
  // 4096 lies just below the first id and 5000 above the last one, so neither names a device.
  EXPECT_EQ(-1, manager_->DestroyCaptureDevice(4096));
  EXPECT_EQ(-1, manager_->DestroyCaptureDevice(5000));
  EXPECT_EQ(nullptr, manager_->ViEFrameProvider(4096));
  EXPECT_NE(nullptr, manager_->ViEFrameProvider(4097));
}

TEST_F(CapturerTest, CameraDeviceResultCodes) {
  // Lists its cameras like its base class but denies access to them, which separates the two error
  // codes.
  class Inaccessible : public SyntheticCameraBackend {
   public:
    using SyntheticCameraBackend::SyntheticCameraBackend;
    bool Accessible() override { return false; }
  };
  int id = 0;
  // No cameras.
  CameraRegistry::SetBackendsForTesting(
      {std::make_shared<SyntheticCameraBackend>(std::vector<SyntheticCameraConfig>())});
  // The second argument is the length of the id: "synthetic:1" has 11 characters.
  EXPECT_EQ(kViECaptureDeviceDoesNotExist, manager_->CreateCaptureDevice("synthetic:1", 11, id));
  EXPECT_EQ(0, manager_->NumberOfCaptureDevices());

  CameraRegistry::SetBackendsForTesting(
      {std::make_shared<SyntheticCameraBackend>(ParseSyntheticCameraList("pattern@64x48,pattern@64x48"))});
  EXPECT_EQ(2, manager_->NumberOfCaptureDevices());
  EXPECT_EQ(kViECaptureDeviceDoesNotExist, manager_->CreateCaptureDevice("webcam", 6, id));
  const std::string too_long(1100, 's');
  // An id that is too long is turned away with -1, not with the code for a camera that isn't
  // there.
  EXPECT_EQ(-1, manager_->CreateCaptureDevice(too_long.c_str(), 1100, id));
  // A prefix of a camera's unique id selects it.
  ASSERT_EQ(0, manager_->CreateCaptureDevice("synthetic:", 10, id));
  EXPECT_EQ(4097, id);
  // The capturer keeps the name it was asked for, here the bare prefix, and not the full id of the
  // camera that matched.
  EXPECT_STREQ("synthetic:", Capturer(id)->CurrentDeviceName());
  ASSERT_EQ(0, manager_->DestroyCaptureDevice(id));
  ASSERT_EQ(0, manager_->CreateCaptureDevice("synthetic:2", 11, id));
  int second = 0;
  // One camera can't be opened twice. The refusal must leave the first capturer in place, which
  // the next check confirms.
  EXPECT_EQ(kViECaptureDeviceAlreadyAllocated, manager_->CreateCaptureDevice("synthetic:2", 11, second));
  EXPECT_NE(nullptr, Capturer(id));
  // Starts at -1, so the expected 90 can only come from the call.
  int orientation = -1;
  EXPECT_EQ(0, manager_->GetOrientation("synthetic:2", orientation));
  EXPECT_EQ(90, orientation);

  CameraRegistry::SetBackendsForTesting(
      {std::make_shared<Inaccessible>(ParseSyntheticCameraList("pattern"))});
  // The camera is in the list this time, so the failure comes from the access check and not from
  // the lookup.
  EXPECT_EQ(kViECaptureDeviceNotAccessible, manager_->CreateCaptureDevice("synthetic:1", 11, second));
}

TEST(CapturerCropTest, CropSizes) {
  struct Case {
    int in_w, in_h, target_w, target_h, crop_w, crop_h;
  };
  // The target gives only the proportions; the crop is the largest such area of the input, with no
  // scaling. For 1280 x 720 and a 640 x 480 target the height stays and the width becomes 720 *
  // 640 / 480 = 960. For 480 x 640 it is 720 * 480 / 640 = 540. For 640 x 480 and a 1280 x 720
  // target the width stays and the height becomes 640 * 720 / 1280 = 360. In the last case 1 * 29
  // / 10 = 2.9 ends up as 4, more than the 3 columns there are.
  const Case cases[] = {
      {1280, 720, 640, 360, 1280, 720}, {1280, 720, 640, 480, 960, 720},
      {1280, 720, 480, 640, 540, 720},  {640, 480, 1280, 720, 640, 360},
      {3, 1, 29, 10, 4, 1},  // rounds past the picture: delivered whole
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    ViECapturer::ComputeCropSize(c.in_w, c.in_h, c.target_w, c.target_h, &w, &h);
    EXPECT_EQ(c.crop_w, w) << c.in_w << "x" << c.in_h << " for " << c.target_w << "x" << c.target_h;
    EXPECT_EQ(c.crop_h, h);
  }
}

TEST_F(CapturerTest, CameraPictureCroppedLikeFfmpegAndTheMailboxKeepsTheNewest) {
  // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/kovra_capturer_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  ASSERT_EQ(0, system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720 -frames:v 2 "
                       "-pix_fmt yuv420p -f rawvideo " + dir + "/in.yuv").c_str()));
  // The reference crop is centred: (1280 - 960) / 2 = 160 columns are cut on each side and no
  // rows.
  ASSERT_EQ(0, system(("ffmpeg -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 1280x720 -i " +
                       dir + "/in.yuv -vf crop=960:720:160:0 -pix_fmt yuv420p -f rawvideo " + dir +
                       "/crop.yuv").c_str()));
  const std::vector<uint8_t> input = VieCapturerReadFile(dir + "/in.yuv");
  const std::vector<uint8_t> expected = VieCapturerReadFile(dir + "/crop.yuv");
  system(("rm -rf " + dir).c_str());
  const size_t in_frame = 1280 * 720 * 3 / 2, out_frame = 960 * 720 * 3 / 2;
  // Both sizes cover two pictures. A missing or short file stops the test here, before the code
  // below indexes into it.
  ASSERT_EQ(2 * in_frame, input.size());
  ASSERT_EQ(2 * out_frame, expected.size());

  int id = 0;
  ASSERT_EQ(0, manager_->CreateExternalCaptureDevice(id, true));
  DrivableEvent* tick = events_.last;
  ViECapturer* capturer = Capturer(id);
  FrameRecorder encoder, preview;
  ScopedRegistration to_encoder(capturer, FrameCallbackTarget::Encoder(), &encoder);
  ASSERT_EQ(0, to_encoder.result());
  ScopedRegistration to_preview(capturer, FrameCallbackTarget::Preview(), &preview);
  ASSERT_EQ(0, to_preview.result());
  // Only the 4:3 shape of this target matters: the result is 960 x 720, not 640 x 480.
  capturer->SetTargetWidthHeight(640, 480);

  // Two pictures before the delivery thread runs: only the newer goes out.
  for (int i = 0; i < 2; ++i) {
    I420VideoFrame frame;
    // Start of picture i in the packed file. Its U plane follows after 1280 * 720 = 921600 bytes,
    // and V another 640 * 360 = 230400 bytes later.
    const uint8_t* y = &input[i * in_frame];
    ASSERT_EQ(0, frame.CreateFrame(1280 * 720, y, 640 * 360, y + 1280 * 720, 640 * 360,
                                   y + 1280 * 720 + 640 * 360, 1280, 720, 1280, 640, 640));
    // The pictures get times 1000 and 1001, so the time of the delivered one tells which of them
    // it was.
    frame.set_render_time_ms(1000 + i);
    capturer->OnIncomingCapturedFrame(id, frame);
  }
  tick->FireAndWait();
  ASSERT_EQ(1, encoder.Count());
  ASSERT_EQ(1, preview.Count());
  EXPECT_EQ(960, encoder.last.width());
  EXPECT_EQ(720, encoder.last.height());
  EXPECT_EQ(1001, encoder.last.render_time_ms());
  // The reference starts at the second picture, and the match has to be exact: a crop moves
  // samples but doesn't change them.
  EXPECT_TRUE(PackedI420(encoder.last) ==
              std::vector<uint8_t>(expected.begin() + out_frame, expected.end()));
  EXPECT_TRUE(PackedI420(preview.last) == PackedI420(encoder.last));
  int w = 0, h = 0;
  // The incoming size is that of the picture before cropping.
  capturer->GetIncomingSize(&w, &h);
  EXPECT_EQ(1280, w);
  EXPECT_EQ(720, h);
  // Nothing new in the mailbox: a tick delivers nothing.
  tick->FireAndWait();
  EXPECT_EQ(1, encoder.Count());
}

TEST_F(CapturerTest, TickPeriodsAndExternalDevices) {
  struct Case {
    const char* profile;
    int period;
  };
  // A positive rate gives 1000 / rate: 20 frames a second make a period of 50 ms. Zero and
  // negative rates give 100, so there is no division by zero, and a profile without the key gives
  // 66.
  const Case cases[] = {{"{\"audioEngine\":{\"maxVideoFrameRate\":20}}", 50},
                        {"{\"audioEngine\":{\"maxVideoFrameRate\":0}}", 100},
                        {"{\"audioEngine\":{\"maxVideoFrameRate\":-5}}", 100},
                        {"{}", 66}};
  kovra::media::IVideoEngine::CaptureCapability request;
  for (const Case& c : cases) {
    // Set before the device is created, so the new capturer works with this profile. Each round
    // makes a new device, and events_.last then points to that device's event.
    kovra::profile::SetProfile(c.profile);
    int id = 0;
    ASSERT_EQ(0, manager_->CreateExternalCaptureDevice(id, false));
    ViECapturer* capturer = Capturer(id);
    ASSERT_EQ(0, capturer->Start(request));
    EXPECT_EQ(c.period, events_.last->timer_period) << c.profile;
    EXPECT_TRUE(events_.last->timer_running);
    EXPECT_TRUE(events_.last->timer_periodic);
    ASSERT_EQ(0, capturer->Stop());
    EXPECT_FALSE(events_.last->timer_running);
    ASSERT_EQ(0, manager_->DestroyCaptureDevice(id));
  }

  // A push device has no timer and delivers nothing.
  int push = 0;
  ASSERT_EQ(0, manager_->CreateExternalCaptureDevice(push, true));
  DrivableEvent* push_tick = events_.last;
  FrameRecorder push_encoder;
  ScopedRegistration to_push_encoder(Capturer(push), FrameCallbackTarget::Encoder(), &push_encoder);
  ASSERT_EQ(0, to_push_encoder.result());
  Capturer(push)->SetTargetWidthHeight(320, 240);
  ASSERT_EQ(0, Capturer(push)->Start(request));
  EXPECT_FALSE(push_tick->timer_running);
  // The fire wakes the thread by hand although no timer runs. The target size is set as well, so a
  // black frame would show up here if push devices made them.
  push_tick->FireAndWait();
  EXPECT_EQ(0, push_encoder.Count());

  // A timer-driven one: nothing without a target size, then black frames of
  // that size (never what the heap held).
  int external = 0;
  ASSERT_EQ(0, manager_->CreateExternalCaptureDevice(external, false));
  DrivableEvent* tick = events_.last;
  ViECapturer* capturer = Capturer(external);
  FrameRecorder encoder;
  ScopedRegistration to_encoder(capturer, FrameCallbackTarget::Encoder(), &encoder);
  ASSERT_EQ(0, to_encoder.result());
  ASSERT_EQ(0, capturer->Start(request));
  // Start alone isn't enough: without a target size there is no picture size to make a black frame
  // from.
  tick->FireAndWait();
  EXPECT_EQ(0, encoder.Count());
  capturer->SetTargetWidthHeight(320, 240);
  for (int i = 0; i < 3; ++i) tick->FireAndWait();
  ASSERT_EQ(3, encoder.Count());
  EXPECT_EQ(320, encoder.last.width());
  EXPECT_EQ(240, encoder.last.height());
  const std::vector<uint8_t> bytes = PackedI420(encoder.last);
  size_t not_black = 0;
  // Black in I420 is luma 16 and chroma 128. The first 320 * 240 = 76800 bytes are luma and the
  // rest chroma; each comparison adds 0 or 1 to the count.
  for (size_t i = 0; i < bytes.size(); ++i) not_black += bytes[i] != (i < 320 * 240 ? 16 : 128);
  EXPECT_EQ(0u, not_black);
}

// Desktop pictures whose rows are further apart than 4 x width.
class PaddedDesktopFrame : public DesktopFrame {
 public:
  // The frame points into the caller's vector, which must not be resized or destroyed while the
  // frame is in use.
  PaddedDesktopFrame(int width, int height, int stride, std::vector<uint8_t>* storage)
      : DesktopFrame(DesktopSize(width, height), stride, storage->data(), nullptr) {}
};

// The source picture for PaddedScreen, which is made by a factory function without captures and so
// can't be handed the data directly. The test fills these before it creates the device.
std::vector<uint8_t> g_bgra;
int g_bgra_width = 0, g_bgra_height = 0;

class PaddedScreen : public DesktopCapturer {
 public:
  void Start(Callback* callback) override { callback_ = callback; }
  void Capture(const DesktopRegion&) override {
    // For a width of 320 the rows are 1280 + 96 = 1376 bytes apart. The gap is filled with 0xAB,
    // so a conversion that took the rows as adjacent would mix padding into the picture and fall
    // below the quality limits.
    const int stride = g_bgra_width * 4 + 96;
    storage_.assign(static_cast<size_t>(stride) * g_bgra_height, 0xAB);
    for (int y = 0; y < g_bgra_height; ++y) {
      memcpy(&storage_[static_cast<size_t>(y) * stride], &g_bgra[static_cast<size_t>(y) * g_bgra_width * 4],
             g_bgra_width * 4);
    }
    // Completion is reported from inside Capture, on the caller's thread. The new frame is handed
    // to the callback and no pointer to it is kept, while its pixels stay in storage_ and are
    // overwritten by the next capture.
    callback_->OnCaptureCompleted(new PaddedDesktopFrame(g_bgra_width, g_bgra_height, stride, &storage_));
  }
  int GetFrameWidth() override { return g_bgra_width; }
  int GetFrameHeight() override { return g_bgra_height; }

 private:
  Callback* callback_ = nullptr;
  std::vector<uint8_t> storage_;
};

TEST_F(CapturerTest, DesktopPicturesConvertLikeFfmpegAtTheirOwnSize) {
  char pattern[] = "/tmp/kovra_desktop_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  g_bgra_width = 320;
  g_bgra_height = 240;
  ASSERT_EQ(0, system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240 -frames:v 1 "
                       "-pix_fmt bgra -f rawvideo " + dir + "/in.bgra").c_str()));
  ASSERT_EQ(0, system(("ffmpeg -loglevel error -y -f rawvideo -pix_fmt bgra -s 320x240 -i " + dir +
                       "/in.bgra -pix_fmt yuv420p -f rawvideo " + dir + "/out.yuv").c_str()));
  g_bgra = VieCapturerReadFile(dir + "/in.bgra");
  const std::vector<uint8_t> expected = VieCapturerReadFile(dir + "/out.yuv");
  system(("rm -rf " + dir).c_str());
  ASSERT_EQ(320u * 240 * 4, g_bgra.size());
  ASSERT_EQ(320u * 240 * 3 / 2, expected.size());

  // The environment is handed over again after this change and before the device is created, so
  // that the device uses this screen.
  environment_.create_screen_capturer = []() -> DesktopCapturer* { return new PaddedScreen(); };
  manager_->SetCapturerEnvironment(environment_);
  int id = 0;
  ASSERT_EQ(0, manager_->CreateScreenCaptureDevice(id));
  DrivableEvent* tick = events_.last;
  ViECapturer* capturer = Capturer(id);
  FrameRecorder encoder;
  ScopedRegistration to_encoder(capturer, FrameCallbackTarget::Encoder(), &encoder);
  ASSERT_EQ(0, to_encoder.result());
  capturer->SetTargetWidthHeight(640, 480);  // ignored: desktops keep their size
  kovra::media::IVideoEngine::CaptureCapability request;
  ASSERT_EQ(0, capturer->Start(request));
  EXPECT_EQ(100, tick->timer_period);
  int w = 0, h = 0;
  capturer->GetWindowSize(w, h);
  EXPECT_EQ(320, w);
  tick->FireAndWait();
  ASSERT_EQ(1, encoder.Count());
  ASSERT_EQ(320, encoder.last.width());
  ASSERT_EQ(240, encoder.last.height());
  const std::vector<uint8_t> ours = PackedI420(encoder.last);
  const size_t luma = 320 * 240, chroma = 160 * 120;
  // Compared by quality and not byte by byte, as two converters may round differently. The planes
  // are judged apart, so that an error in the smaller chroma planes isn't hidden by the luma: U
  // starts at byte 76800 and V at 96000. A limit of 50 dB allows a mean squared error of about
  // 0.65, and 42 dB about 4.1.
  const double psnr_y = Psnr(ours.data(), expected.data(), luma);
  const double psnr_u = Psnr(ours.data() + luma, expected.data() + luma, chroma);
  const double psnr_v = Psnr(ours.data() + luma + chroma, expected.data() + luma + chroma, chroma);
  EXPECT_GE(psnr_y, 50.0);
  EXPECT_GE(psnr_u, 42.0);
  EXPECT_GE(psnr_v, 42.0);
}

// Counts its calls through the user pointer, which must be an int that lives as long as the hook
// is registered, and marks the first luma sample with a value that a black frame doesn't contain.
int MarkCorner(void* user, uint8_t* y, uint8_t*, uint8_t*, int, int, int, int, int) {
  ++*static_cast<int*>(user);
  y[0] = 200;
  return 0;
}

TEST_F(CapturerTest, PreProcessingHookChangesPlanesUntilRemoved) {
  int calls = 0;
  registerVideoPreProcessor(&MarkCorner, &calls);
  int id = 0;
  ASSERT_EQ(0, manager_->CreateExternalCaptureDevice(id, false));
  DrivableEvent* tick = events_.last;
  ViECapturer* capturer = Capturer(id);
  FrameRecorder encoder;
  ScopedRegistration to_encoder(capturer, FrameCallbackTarget::Encoder(), &encoder);
  ASSERT_EQ(0, to_encoder.result());
  capturer->SetTargetWidthHeight(64, 48);
  tick->FireAndWait();
  ASSERT_EQ(1, encoder.Count());
  EXPECT_EQ(1, calls);
  // The mark reaches the encoder, so the hook works on the planes that are delivered and runs
  // before delivery.
  EXPECT_EQ(200, encoder.last.buffer(kYPlane)[0]);
  registerVideoPreProcessor(nullptr, nullptr);
  // A fresh, black frame size: the hook no longer draws.
  capturer->SetTargetWidthHeight(32, 16);
  tick->FireAndWait();
  ASSERT_EQ(2, encoder.Count());
  EXPECT_EQ(1, calls);
  // Luma 16 shows that the new frame was made black afresh and that the old mark wasn't carried
  // over.
  EXPECT_EQ(16, encoder.last.buffer(kYPlane)[0]);
}

TEST(OveruseFrameDetectorTest, FifteenSamplesAndTwoChecks) {
  TraceCollector traces;
  SimulatedClock clock(1000 * 1000);
  OveruseFrameDetector detector(&clock, 12.0f, 22.0f);
  // 14 intervals: too few to judge, nothing logged.
  for (int i = 0; i < 15; ++i) {
    // The first capture has no predecessor, so 15 captures give 14 intervals.
    detector.FrameCaptured(640, 480);
    clock.AdvanceTimeMilliseconds(33);
  }
  EXPECT_EQ(0, detector.Process());
  EXPECT_EQ(0, traces.Count(kTraceInfo, "Capture input stats"));
  // A size change starts the series again.
  detector.FrameCaptured(320, 240);
  clock.AdvanceTimeMilliseconds(5000);
  detector.Process();
  EXPECT_EQ(0, traces.Count(kTraceInfo, "Capture input stats"));

  // Scattered intervals (10 ms and 90 ms): the deviation passes 22 ms.
  for (int i = 0; i < 60; ++i) {
    // Gaps of 90 and 10 ms alternate around a mean of 50, so the deviation is about 40 ms, well
    // over the upper threshold of 22.
    detector.FrameCaptured(320, 240);
    clock.AdvanceTimeMilliseconds(i % 2 ? 10 : 90);
  }
  EXPECT_GE(detector.StdDev(), 22.0f);
  // Reading the deviation doesn't replace a check: the next one isn't due yet, so the clock is
  // moved on before Process is called.
  EXPECT_GT(detector.TimeUntilNextProcess(), 0);
  clock.AdvanceTimeMilliseconds(5000);
  detector.Process();
  EXPECT_EQ(1, detector.checks_above_threshold());
  EXPECT_EQ(0, detector.last_overuse_time_ms());  // one check is not overuse
  for (int i = 0; i < 60; ++i) {
    detector.FrameCaptured(320, 240);
    clock.AdvanceTimeMilliseconds(i % 2 ? 10 : 90);
  }
  // The samples took 60 * 50 = 3000 ms, so only the rest of the interval is added. The condition
  // avoids moving the clock by zero or a negative time.
  if (detector.TimeUntilNextProcess() > 0) clock.AdvanceTimeMilliseconds(detector.TimeUntilNextProcess());
  detector.Process();
  // The second check in a row above the threshold counts as overuse. It records the current time
  // and sets the counter back to 0, so the next report needs two more checks.
  EXPECT_EQ(clock.TimeInMilliseconds(), detector.last_overuse_time_ms());
  EXPECT_EQ(0, detector.checks_above_threshold());
  // One line for each of the two checks that had enough samples; the earlier calls logged nothing.
  EXPECT_EQ(2, traces.Count(kTraceInfo, "Capture input stats"));
}

TEST_F(CapturerTest, DestructionWhileACameraDelivers) {
  // The real event and thread: frames from a synthetic camera flow through
  // capture, delivery and destruction (the ThreadSanitizer build runs this).
  environment_.event_factory = nullptr;
  manager_->SetCapturerEnvironment(environment_);
  CameraRegistry::SetBackendsForTesting(
      {std::make_shared<SyntheticCameraBackend>(ParseSyntheticCameraList("pattern@320x240"))});
  for (int round = 0; round < 3; ++round) {
    int id = 0;
    ASSERT_EQ(0, manager_->CreateCaptureDevice("synthetic:1", 11, id));
    ViECapturer* capturer = Capturer(id);
    FrameRecorder encoder, preview;
    capturer->RegisterFrameCallback(FrameCallbackTarget::Encoder(), &encoder);
    capturer->RegisterFrameCallback(FrameCallbackTarget::Preview(), &preview);
    capturer->SetTargetWidthHeight(320, 180);
    kovra::media::IVideoEngine::CaptureCapability request;
    request.width = 320;
    request.height = 240;
    request.maxFrameRate = 30;
    ASSERT_EQ(0, capturer->Start(request));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls because nothing here drives the thread. The deadline lets a camera that never delivers
    // fail the check below and not hang the test.
    while (encoder.Count() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(encoder.Count(), 2);
    {
      // The camera is still running, so the delivery thread may be writing to the recorder at this
      // moment.
      std::lock_guard<std::mutex> lock(encoder.lock_);
      // The camera gives 352 x 288 (its preset for this request), cut to
      // the target's 16:9.
      int crop_w = 0, crop_h = 0;
      // The width stays and the height becomes 352 * 180 / 320 = 198. The delivered size is
      // compared with the function's own result, not with a fixed number.
      ViECapturer::ComputeCropSize(352, 288, 320, 180, &crop_w, &crop_h);
      EXPECT_EQ(352, crop_w);
      EXPECT_LT(crop_h, 288);
      EXPECT_EQ(crop_w, encoder.last.width());
      EXPECT_EQ(crop_h, encoder.last.height());
    }
    // The recorders are locals of this round, so they must be deregistered before they go out of
    // scope. There is no Stop before the device is destroyed: tearing it down while pictures still
    // arrive is the point of the test.
    capturer->DeregisterFrameCallback(&encoder);
    capturer->DeregisterFrameCallback(&preview);
    ASSERT_EQ(0, manager_->DestroyCaptureDevice(id));
  }
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

using kovra::fakes::ThreadsNamed;

TEST_F(CapturerTest, NewBestFormatRestartsAFreeCamera) {
  TraceCollector traces;
  CameraRegistry::SetBackendsForTesting(
      {std::make_shared<SyntheticCameraBackend>(ParseSyntheticCameraList("pattern"))});
  // Counted before the device exists, so that only the difference matters and other threads of
  // that name don't disturb the test.
  const int threads_before = ThreadsNamed("ViECaptureThread");
  int id = 0;
  ASSERT_EQ(0, manager_->CreateCaptureDevice("synthetic:1", 11, id));
  // Its delivery thread, by name (high priority when the system allows).
  EXPECT_EQ(threads_before + 1, ThreadsNamed("ViECaptureThread"));
  ViECapturer* capturer = Capturer(id);
  // A default request fixes no format, which leaves the camera free to follow the wishes of its
  // callbacks.
  ASSERT_EQ(0, capturer->Start(kovra::media::IVideoEngine::CaptureCapability()));
  VideoCaptureCapability settings;
  ASSERT_EQ(0, capturer->capture_module()->CaptureSettings(settings));
  // Nobody wishes anything yet: 352 x 288 at 30.
  EXPECT_EQ(352, settings.width);
  EXPECT_EQ(288, settings.height);
  EXPECT_EQ(30, settings.maxFPS);

  // Each restart shows as one more "Stop" trace. The baseline is taken after Start, so earlier
  // traces don't count.
  const int stops = traces.Count(kTraceInfo, "Stop");
  FrameRecorder big;
  big.wish_width = 640;
  big.wish_height = 480;
  big.wish_rate = 30;
  // Registering is enough to change the format: the new wish replaces the default 352 x 288, and
  // the camera is stopped once and started with 640 x 480.
  ASSERT_EQ(0, capturer->RegisterFrameCallback(FrameCallbackTarget::Preview(), &big));
  ASSERT_EQ(0, capturer->capture_module()->CaptureSettings(settings));
  EXPECT_EQ(640, settings.width);
  EXPECT_EQ(480, settings.height);
  EXPECT_EQ(stops + 1, traces.Count(kTraceInfo, "Stop"));

  // A smaller wish leaves the best format as it was: no restart.
  FrameRecorder small;
  small.wish_width = 320;
  small.wish_height = 240;
  small.wish_rate = 15;
  // The largest of each field is still 640, 480 and 30, so there is nothing to restart for.
  ASSERT_EQ(0, capturer->RegisterFrameCallback(FrameCallbackTarget::Encoder(), &small));
  EXPECT_EQ(stops + 1, traces.Count(kTraceInfo, "Stop"));

  // A fixed request is never changed by the callbacks.
  kovra::media::IVideoEngine::CaptureCapability fixed;
  fixed.width = 320;
  fixed.height = 240;
  fixed.maxFrameRate = 15;
  capturer->Stop();
  ASSERT_EQ(0, capturer->Start(fixed));
  // Taken after the explicit Stop and the new Start, so that neither is mistaken for a restart
  // caused by a callback.
  const int fixed_stops = traces.Count(kTraceInfo, "Stop");
  capturer->DeregisterFrameCallback(&small);
  // With both recorders gone no wishes are left, which changes the best format, but the camera
  // stays at the requested 320.
  capturer->DeregisterFrameCallback(&big);
  EXPECT_EQ(fixed_stops, traces.Count(kTraceInfo, "Stop"));
  ASSERT_EQ(0, capturer->capture_module()->CaptureSettings(settings));
  EXPECT_EQ(320, settings.width);
  ASSERT_EQ(0, manager_->DestroyCaptureDevice(id));
  // Destroying the device must also end its delivery thread by the time the call returns, as the
  // count is checked at once.
  EXPECT_EQ(threads_before, ThreadsNamed("ViECaptureThread"));
}

}  // namespace
}  // namespace KovraRTC
