// Capture of the video engine: starting and stopping a camera, the screen,
// a window or an outside source, the choice of capture device and desktop
// sharing.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/base/data/device_profile.h"
#include "media/base/system/trace/trace.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_engine/send/external_video_source.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_engine/video_engine_internal.h"
#include "media/video_engine/send/vie_capturer.h"
#include "media/video_engine/send/vie_codec_rules.h"
#include "media/video_engine/send/vie_input_manager.h"
#include "media/video_engine/send/vie_packer.h"
#include "media/video_engine/vie_status_codes.h"
#include "media/video_engine/receive/vie_unpacker.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"

namespace kovra {
namespace media {

namespace {
using KovraRTC::Trace;

// These four numbers stand for sources that are not cameras. startCapture treats any other value
// as an index into the camera list, with a negative one taken as camera 0.
constexpr int kDeviceExternal = 1024;
constexpr int kDeviceExternalPushed = 1025;
constexpr int kDeviceScreen = 2048;
constexpr int kDeviceWindow = 2049;

// A desktop source gets its codec size and bitrate from the captured picture, skips the portrait
// swap in startCapture, and makes stopCapture bring back the saved camera settings. The two
// external devices count as ordinary sources here.
bool IsDesktop(int device) { return device == kDeviceScreen || device == kDeviceWindow; }
}  // namespace

// Captured frames keep the rotation the capture device and the
// pre-rotation settings give them; the request is taken, and said to have
// no effect, so that a caller reading the log is not misled.
int VideoEngine::setRotateCapturedFrames(int rotation, int mode) {
  Log(KovraRTC::kTraceInfo, "%s(%d, %d): no effect, captured frames keep their capture rotation",
      __FUNCTION__, rotation, mode);
  return 0;
}

// Picks the source, creates its capture device, sets the codec up to match, starts the device and
// then the preview. A return of 0 does not prove that capture runs: disabled local capture,
// audience mode and an already running capture return 0 as well, so a caller that needs to know
// asks isCapturing. Failures give -1, except a refused camera, which gives
// kErrorNoCameraPermission.
int VideoEngine::startCapture(const CaptureCapability* capability) {
  if (!localCaptureEnabled_) {
    Log(KovraRTC::kTraceError, "Enable local video capture first!");
    return 0;
  }
  // An installed external source overrides the chosen device with 1025. It also skips the large
  // camera block further down, so no encoder callback is registered and no codec size is set from
  // here in that case.
  const bool externalSource = PipelineManager::Instance().source() != nullptr;
  if (externalSource) {
    Log(KovraRTC::kTraceInfo, "Use external video source");
    if (captureDevice_ != kDeviceExternalPushed) {
      Log(KovraRTC::kTraceWarning, "Assert external camera failed! Force using 1025");
      captureDevice_ = kDeviceExternalPushed;
    }
  }
  // Participant 0 is the local user. StartLocalRenderer, reached at the end of this method, fails
  // without that record.
  if (gParticipantsManager().GetParameters(0) == nullptr) gParticipantsManager().CreateUser(0);
  Log(KovraRTC::kTraceInfo, "%s: device? %d init? %d local enabled? %d capturing? %d rendering? %d",
      __FUNCTION__, captureDevice_, initialised_ ? 1 : 0, localCaptureEnabled_ ? 1 : 0,
      capturing_ ? 1 : 0, localRendering_ ? 1 : 0);
  if (!initialised_) return -1;
  if (gAudienceMode) {
    Log(KovraRTC::kTraceInfo, "%s: Receive Only Mode, capture turned off.", __FUNCTION__);
    ReportStatus(kStatusCaptureAudienceMode);
    return 0;
  }
  if (capturing_) {
    ReportStatus(kStatusCaptureAlreadyRunning);
    return 0;
  }

  int id = -1;
  int created = 0;
  // The profile switch is read afresh at each start and wins over the device selected earlier, a
  // desktop one included.
  textureInput_ = profile::GetAudioEngineBooleanValue("useExternalTextureInput", false);
  if (textureInput_) {
    Log(KovraRTC::kTraceInfo, "%s: Using External device for capture", __FUNCTION__);
    captureDevice_ = kDeviceExternalPushed;
    created = inputManager_->CreateExternalCaptureDevice(id, true);
  } else if (captureDevice_ == kDeviceScreen) {
    created = inputManager_->CreateScreenCaptureDevice(id);
  } else if (captureDevice_ == kDeviceExternalPushed) {
    created = inputManager_->CreateExternalCaptureDevice(id, true);
  } else if (captureDevice_ == kDeviceExternal) {
    created = inputManager_->CreateExternalCaptureDevice(id, false);
  } else if (captureDevice_ == kDeviceWindow) {
    created = inputManager_->CreateWindowCaptureDevice(id, windowSharingId_);
  } else {
    if (inputManager_->NumberOfCaptureDevices() <= 0) {
      ReportStatus(kStatusCaptureNoCamera);
      Log(KovraRTC::kTraceError, "%s: no video capture devices found on this device",
          __FUNCTION__);
      return -1;
    }
    char name[KovraRTC::kVideoCaptureUniqueNameLength] = {};
    char unique[KovraRTC::kVideoCaptureUniqueNameLength] = {};
    inputManager_->GetDeviceName(static_cast<uint32_t>(captureDevice_ < 0 ? 0 : captureDevice_),
                                 name, sizeof(name), unique, sizeof(unique));
    // The unique name is kept because the orientation query further down asks by name, not by
    // index.
    snprintf(deviceUniqueId_, sizeof(deviceUniqueId_), "%s", unique);
    created = inputManager_->CreateCaptureDevice(unique, static_cast<uint32_t>(strlen(unique)), id);
    if (created == KovraRTC::kViECaptureDeviceNotAccessible) {
      ReportStatus(kStatusCaptureCameraPermission);
      return kErrorNoCameraPermission;
    }
    if (created != 0) {
      ReportStatus(kStatusCaptureCameraCreateFailed);
      Log(KovraRTC::kTraceError, "%s: CreateCaptureDevice (%d : %s) failed", __FUNCTION__,
          captureDevice_, unique);
      return -1;
    }
  }
  if (created != 0) {
    ReportStatus(kStatusCaptureSourceCreateFailed);
    return -1;
  }
  // From here on this id is the key to the capturer and to the preview renderer, so it has to be
  // stored before startLocalRender runs.
  captureId_ = id;

  if (!externalSource) {
    Log(KovraRTC::kTraceInfo, "Enable camera ...");
    if (captureId_ > 0) {
      KovraRTC::ViEInputManagerScoped scoped(*inputManager_);
      KovraRTC::ViECapturer* capturer = scoped.Capture(captureId_);
      if (capturer == nullptr) {
        ReportStatus(kStatusCaptureDeviceMissing);
        return -1;
      }
      // The engine registers itself as the encoder's frame target. stopCapture deregisters with
      // the same pointer.
      if (capturer->RegisterFrameCallback(KovraRTC::FrameCallbackTarget::Encoder(), this) != 0) {
        ReportStatus(kStatusCaptureCallbackRefused);
        return -1;
      }
      // The size of the screen or window replaces the camera's codec size and bitrate. This has to
      // come before setCodec and setMaxVideoBitrate, which read these members; startDesktopCapture
      // has put the camera's values aside by then.
      if (IsDesktop(captureDevice_)) {
        int w = 0, h = 0;
        capturer->GetWindowSize(w, h);
        const SharingSize sharing = ComputeSharingSize(w, h);
        codecWidth_ = sharing.width;
        codecHeight_ = sharing.height;
        bitrate_ = sharing.bitrate;
      }
    }
    setCodec(codecIndex_, static_cast<unsigned short>(codecWidth_.load()),
             static_cast<unsigned short>(codecHeight_.load()));
    setMaxVideoBitrate(static_cast<unsigned>(bitrate_.load()));
    // For desktop sharing the device number itself, 2048 or 2049, serves as the application mode.
    codingModule_->SetCodecApplicationMode(IsDesktop(captureDevice_) ? captureDevice_
                                                                     : KovraRTC::gApplicationMode.load());
    // The capturer is looked up again because the earlier scoped access ended before the codec was
    // set up.
    KovraRTC::ViEInputManagerScoped scoped(*inputManager_);
    KovraRTC::ViECapturer* capturer = scoped.Capture(captureId_);
    if (capturer != nullptr) {
      if (cropping_) {
        int w = codecWidth_, h = codecHeight_;
        // With prerotation a portrait codec size becomes a landscape cropping target: 360x640 is
        // passed on as 640x360. Without prerotation it stays 360x640.
        if (prerotation_ && w < h) std::swap(w, h);
        capturer->SetTargetWidthHeight(w, h);
      }
      capturer->EnableCapturePreDecimator(true);
      if (captureDevice_ == kDeviceExternal || captureDevice_ == kDeviceExternalPushed) {
        if (profile::GetAudioEngineBooleanValue("lurex", false)) cameraOrientation_ = 270;
      } else {
        int orientation = 0;
        if (inputManager_->GetOrientation(deviceUniqueId_, orientation) == 0) {
          cameraOrientation_ = 0;
        } else {
          Log(KovraRTC::kTraceWarning, "%s: GetOrientation %d failed", __FUNCTION__,
              captureDevice_);
        }
      }
      capturer->SetCaptureRotation(cameraOrientation_);
      // A capability from the caller is used as it is. Otherwise the capture size is derived from
      // the codec size, which for a desktop source is the one computed above.
      CaptureCapability wanted;
      if (capability != nullptr) {
        wanted = *capability;
      } else {
        DefaultCaptureSize(codecWidth_, codecHeight_, &wanted.width, &wanted.height);
        wanted.maxFrameRate = codecFrameRate_;
        Log(KovraRTC::kTraceInfo, "Wanted %dx%d @%d fps", wanted.width, wanted.height,
            wanted.maxFrameRate);
      }
      if (capturer->Start(wanted) != 0) {
        ReportStatus(kStatusCaptureStartFailed);
        Log(KovraRTC::kTraceError, "%s: Capture device start failed", __FUNCTION__);
        return -1;
      }
    }
  }

  {
    std::lock_guard<std::mutex> lock(rotationLock_);
    lastBarOrientation_ = -1;
  }
  sender_->settings().prerotation.store(prerotation_);
  gVideoBandwidthEst = -1;
  Log(KovraRTC::kTraceInfo, "%s: startCapture success", __FUNCTION__);
  // Set only once the device has started, so the failure returns above leave it false and a later
  // attempt is not turned away as already running.
  capturing_ = true;
  // A portrait codec size is turned round here, so 360x640 is set as 640x360. Desktop sources,
  // device 1024 and a kept prerotation are left alone, while pushed frames (1025) do take part.
  if (codecWidth_ < codecHeight_ && !keepPrerotation_ && !IsDesktop(captureDevice_) &&
      captureDevice_ != kDeviceExternal) {
    Log(KovraRTC::kTraceInfo, "%s: swap width and height", __FUNCTION__);
    setCodecResolution(static_cast<uint16_t>(codecHeight_.load()),
                       static_cast<uint16_t>(codecWidth_.load()));
  }
  KovraRTC::BcManager* bc = KovraRTC::BcManager::Instance();
  // Reset comes before the send rate and the FEC mode, so that nothing it clears can undo them.
  bc->Reset();
  bc->SetTargetSendRate(0);
  bc->SetFecMode(fecMode_);
  singleStream_ = true;
  sender_->settings().singleStream.store(true);
  KovraRTC::BcManager::SetCodingScheme(0);
  // This only ever switches the dual stream on. Without FEC mode or a large group the earlier
  // choice stands and is applied by EnableLowBitRateStream below.
  if (KovraRTC::g_tv_fec && largeGroup_) dualStream_ = true;
  // A positive supported bitrate replaces the limit set from bitrate_ earlier, so this call must
  // stay after that one.
  if (maxSupportedBitrate_ > 0 && KovraRTC::g_tv_fec)
    setMaxVideoBitrate(static_cast<unsigned>(maxSupportedBitrate_));
  streams_->ResetBandwidthLevel();
  poorSinceMs_ = -1;
  bandwidthLevel_ = 1;
  EnableLowBitRateStream(dualStream_);
  RequestEncodeKeyFrame();
  codingModule_->SetListener(this);
  unpacker_->RegisterAllBackChannelManager();
  // The preview's result is not passed on: a missing view makes it fail, yet capture still counts
  // as started.
  startLocalRender();
  return 0;
}

// Stop the preview before calling this. Its renderer is found by captureId_, which is reset here,
// so a later stopLocalRender would look under the wrong key.
int VideoEngine::stopCapture() {
  if (!initialised_) return -1;
  if (!capturing_) {
    ReportStatus(kStatusCaptureStopNotCapturing);
    Log(KovraRTC::kTraceWarning, "%s: VideoEngine haven't startCapture", __FUNCTION__);
    return 0;
  }
  {
    // The block ends the scoped access before DestroyCaptureDevice. The capturer pointer must not
    // be used beyond it.
    KovraRTC::ViEInputManagerScoped scoped(*inputManager_);
    KovraRTC::ViECapturer* capturer = scoped.Capture(captureId_);
    if (capturer == nullptr) {
      ReportStatus(kStatusCaptureStopDeviceMissing);
      Log(KovraRTC::kTraceError, "%s: Capture device %d doesn't exist", __FUNCTION__, captureId_);
      return -1;
    }
    capturer->DeregisterFrameCallback(this);
    // A device that refuses to stop is reported but still destroyed, and the method goes on to
    // return 0.
    if (capturer->Stop() != 0) {
      ReportStatus(kStatusCaptureStopFailed);
      Log(KovraRTC::kTraceWarning, "%s: Capture device stop failed", __FUNCTION__);
    }
  }
  inputManager_->DestroyCaptureDevice(captureId_);
  // StartLocalRenderer reads -1 as "no capture started".
  captureId_ = -1;
  Log(KovraRTC::kTraceInfo, "%s: stopCapture success", __FUNCTION__);
  capturing_ = false;
  // Desktop sharing gives back the device, sizes and bitrate saved by startDesktopCapture. Since
  // this overwrites captureDevice_, callers that switch devices assign the new one after this
  // call.
  if (IsDesktop(captureDevice_)) {
    windowSharingId_ = 0;
    captureDevice_ = savedCaptureDevice_;
    codecWidth_ = savedCodecWidth_;
    codecHeight_ = savedCodecHeight_;
    bitrate_ = savedBitrate_;
  }
  if (codingModule_ != nullptr) codingModule_->DeRegisterEncoderBcManager();
  return 0;
}

bool VideoEngine::isCapturing() { return capturing_; }

int VideoEngine::numberOfCaptureDevices() { return inputManager_->NumberOfCaptureDevices(); }

int VideoEngine::getCaptureDevice(unsigned int index, char* name, unsigned int nameLength,
                                  char* uniqueId, unsigned int idLength) {
  if (name == nullptr || uniqueId == nullptr) return -1;
  return inputManager_->GetDeviceName(index, name, nameLength, uniqueId, idLength);
}

// While capturing, the switch is a full restart in a fixed order: preview, capture, new device
// number, capture, preview. The result of the restart is not returned; startDesktopCapture
// therefore looks at capturing_ afterwards.
int VideoEngine::setCaptureDevice(int device) {
  Log(KovraRTC::kTraceInfo, "%s: index=%d", __FUNCTION__, device);
  if (device == captureDevice_) return 0;
  if (capturing_) {
    stopLocalRender();
    stopCapture();
    captureDevice_ = device;
    startCapture(nullptr);
    startLocalRender();
  }
  captureDevice_ = device;
  return 0;
}

// A null id selects the first camera whose name can be read. An id that matches no camera returns
// -1 and leaves the current device as it was.
int VideoEngine::setCaptureDevice(const char* uniqueId) {
  const int count = inputManager_->NumberOfCaptureDevices();
  for (int i = 0; i < count; ++i) {
    char name[512] = {};
    char unique[512] = {};
    if (inputManager_->GetDeviceName(static_cast<uint32_t>(i), name, sizeof(name), unique,
                                     sizeof(unique)) != 0)
      continue;
    if (uniqueId == nullptr || strcmp(unique, uniqueId) == 0) {
      snprintf(deviceUniqueId_, sizeof(deviceUniqueId_), "%s", unique);
      return setCaptureDevice(i);
    }
  }
  return -1;
}

int VideoEngine::startDesktopCapture(bool window) {
  // The camera's state is saved before the switch, because starting a desktop source overwrites
  // the codec size and bitrate.
  savedCaptureDevice_ = captureDevice_;
  savedCapturing_ = capturing_;
  savedCodecWidth_ = codecWidth_;
  savedCodecHeight_ = codecHeight_;
  savedBitrate_ = bitrate_;
  setCaptureDevice(window ? kDeviceWindow : kDeviceScreen);
  // Reached when nothing was being captured, as setCaptureDevice then only stores the number, or
  // when its restart failed.
  if (!capturing_) return startCapture(nullptr);
  return 0;
}

int VideoEngine::stopDesktopCapture() {
  // If the camera was off before sharing, stopCapture alone ends the sharing and brings back the
  // saved values. Otherwise the sizes are restored first, so that the camera restarts with them.
  if (!savedCapturing_) return stopCapture();
  codecWidth_ = savedCodecWidth_;
  codecHeight_ = savedCodecHeight_;
  bitrate_ = savedBitrate_;
  return setCaptureDevice(savedCaptureDevice_);
}

int VideoEngine::setWindowSharingID(int id) {
  windowSharingId_ = id;
  return 0;
}

// An id of 0 means the whole screen, any other id a single window. Outside a running desktop
// capture only the id is remembered.
int VideoEngine::setScreenCaptureWindow(int id) {
  Log(KovraRTC::kTraceInfo, "%s: window=%d", __FUNCTION__, id);
  const int target = id != 0 ? kDeviceWindow : kDeviceScreen;
  // Compared before windowSharingId_ is overwritten; afterwards the ids would look equal even for
  // a new window.
  const bool unchanged = captureDevice_ == target && windowSharingId_ == id;
  windowSharingId_ = id;
  if (!capturing_ || !IsDesktop(captureDevice_) || unchanged) return 0;
  // stopCapture hands back the device and sizes saved when sharing began;
  // the saved values themselves stay for stopDesktopCapture.
  stopLocalRender();
  stopCapture();
  // stopCapture has just set the window id to 0 and the device back to the saved camera, so both
  // are assigned again before the restart.
  windowSharingId_ = id;
  captureDevice_ = target;
  const int result = startCapture(nullptr);
  startLocalRender();
  return result;
}

void VideoEngine::OnDeviceStateChanged(const char* deviceId, int state) {
  if (observer_ != nullptr) observer_->OnVideoDeviceStateChange(deviceId, 3, state);
}

}  // namespace media
}  // namespace kovra
