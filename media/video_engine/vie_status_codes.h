// Status codes the video engine sends to the chat engine's observer
// (OnChatEngineStatus): capture and send side in 0x2000000, renderers in
// 0x1000000.
#pragma once

namespace kovra {
namespace media {

enum VideoEngineStatus : int {
  // Capture and sending.
  kStatusCaptureEnabled = 0x2000001,
  kStatusCaptureDisabled = 0x2000002,
  kStatusCaptureAudienceMode = 0x2000003,
  kStatusCaptureAlreadyRunning = 0x2000004,
  kStatusCaptureSourceCreateFailed = 0x2000005,
  kStatusCaptureNoCamera = 0x2000006,
  kStatusCaptureCameraPermission = 0x2000007,
  kStatusCaptureCameraCreateFailed = 0x2000008,
  kStatusCaptureDeviceMissing = 0x2000009,
  kStatusCaptureCallbackRefused = 0x200000a,
  kStatusCaptureStartFailed = 0x200000b,
  kStatusCaptureStopNotCapturing = 0x200000c,
  kStatusCaptureStopDeviceMissing = 0x200000d,
  kStatusCaptureStopFailed = 0x200000e,
  kStatusSendingOn = 0x100000b,
  kStatusSendingOff = 0x100000c,

  // Renderers.
  kStatusLocalRenderMissing = 0x1000001,
  kStatusLocalRenderDeviceMissing = 0x1000002,
  kStatusLocalRenderRunning = 0x1000003,
  kStatusLocalRenderAudienceMode = 0x1000004,
  kStatusLocalRenderNoCapture = 0x1000005,
  kStatusLocalRenderNoDevice = 0x1000006,
  kStatusLocalRenderNoView = 0x1000007,
  kStatusLocalRenderAddFailed = 0x1000008,
  kStatusLocalRenderStartFailed = 0x1000009,
  kStatusLocalRenderCallbackRefused = 0x100000a,
  kStatusRemoteRenderNotRendering = 0x100000d,
  kStatusRemoteRenderMissing = 0x100000e,
  kStatusRemoteRenderNoParticipant = 0x100000f,
  kStatusRemoteRenderDisabled = 0x1000010,
  kStatusRemoteRenderNoView = 0x1000011,
  kStatusRemoteRenderAddFailed = 0x1000012,
  kStatusRemoteRenderStartFailed = 0x1000013,
  kStatusRemoteRenderCallbackRefused = 0x1000014,
  kStatusSwitchViewSameUid = 0x1000015,
  kStatusSwitchViewNoRecord = 0x1000017,
};

// Error code of the input manager when the camera may not be used.
constexpr int kInputManagerCameraPermission = 12312;

// Observer errors from the encoder statistics (value 14).
constexpr int kEncoderErrorBase = 1600;

}  // namespace media
}  // namespace kovra
