// The video diagnostic table: named registers and counters that video
// components write as frames and packets pass, read as a text report (the
// media parameter "che.jtag.data"). Counting is off until the first report
// is asked for; each report covers the period since the previous one.
#pragma once

#include <cstdint>
#include <string>

namespace KovraRTC {

class Clock;
struct RenderStreamKey;

enum JtagRegisterId : int {
  kJtagLastTimeStampHigh = 100,
  kJtagLastTimeStampLow = 101,
  kJtagReqCameraSize = 120,
  kJtagReqCameraFps = 122,
  kJtagCameraSize = 124,
  kJtagLocalVideoMuted = 132,
  kJtagDisableLocalVidTx = 133,
  kJtagNoListener = 134,
  kJtagMyUid = 135,
  kJtagUserBase = 200,
  kJtagSdkRxBigBase = 240,
  kJtagSdkRxSmallBase = 280,
  kJtagRxBase = 320,
  kJtagLostBase = 360,
  kJtagDecInBase = 400,
  kJtagDecOutBase = 440,
  kJtagRenderOutBase = 480,
  kJtagRenderOutLocal = 520,
  kJtagRenderSizeBase = 521,
  kJtagRenderSizeLocal = 561,
  kJtagPrPFrames = 562,
  kJtagPrPDuration = 563,
  kJtagCamOutFrames = 2500,
  kJtagEncInFrames = 2501,
  kJtagEncOutFramesMaster = 2502,
  kJtagEncOutFramesSmall = 2503,
  kJtagToSendVPacksMaster = 2504,
  kJtagToSendVPacksSmall = 2505,
  kJtagSentVPacksMaster = 2506,
  kJtagSentVPacksSmall = 2507,
  kJtagSdkSentVPacksMaster = 2508,
  kJtagSdkSentVPacksSmall = 2509,
  kJtagZelTimeout = 3000,
};

// Per-user slots; the last one collects every user without a slot.
constexpr int kJtagUserSlots = 40;

void jtagEnable();
void jtagLockedWriteRegister(int id, unsigned value);
void jtagLockedIncreaseCounter(int id);
// The value of the entry, or -1 for an id not in the table.
int jtagReadRegister(int id);
// Nothing for uid 0 (the local user).
void jtagAllocUserCounters(unsigned uid);
// Frees the uid's slot and forgets its last sequence number.
void jtagReleaseUserCounters(unsigned uid);
void jtagRecvVideoPacket(unsigned uid, const uint8_t* packet, unsigned length, int, unsigned);
void jtagDecoderInputOneFrame(unsigned uid);
void jtagDecoderOutputOneFrame(unsigned uid);
// The preview counts as the local stream whatever its capture id; a remote
// user counts in its slot, whatever its uid.
void jtagRenderInputOneFrame(const RenderStreamKey& stream, int width, int height);
void jtagPrPProcessedOneFrame(int milliseconds);
// Turns counting on and returns the report of the period that ends now; the
// text is the caller's own copy.
std::string jtagScan(int);

// Where report times come from (null: the real clock), and a fresh table,
// for tests.
void jtagSetClockForTesting(Clock* clock);
void jtagResetForTesting();

}  // namespace KovraRTC
