// The x264 wrapper of the software H.264 encoder: the encoder configuration
// record, numbered run-time parameters, the frame gate, frame-rate and
// resolution control, forced intra pictures, acknowledged references and
// frame skipping under buffer pressure. Plain functions over an opaque
// handle; single-threaded per handle (the owning encoder's encode thread).
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

class Clock;

enum { kAvcLadderSize = 14, kAvcSpsTableSize = 16 };

// Application modes.
enum {
  kAvcAppMain = 257,       // main stream: acknowledged references, no IDR after the first
  kAvcAppLowPrivate = 258, // low stream in the private payload mode: no IDR after the first
  kAvcAppLive = 514        // live broadcast main stream, and the low stream outside the private mode
};

// Frame-rate control modes.
enum { kAvcFrcOff = 0, kAvcFrcExternal = 256, kAvcFrcResolution = 512, kAvcFrcFull = 768 };

// One per stream; filled by the encoder and kept by it across reopening (the
// SPS id table lives here so a width seen before gets its old id back).
struct config_t {
  int application_mode;
  int frame_rate_control_mode;
  int denoise;           // 1: denoise pictures of at most 57,600 pixels
  int bitrate;           // kbit/s
  int width;
  int height;
  int ladder_width[kAvcLadderSize];
  int ladder_height[kAvcLadderSize];
  int ladder_bitrate[kAvcLadderSize];
  int ladder_max_bitrate[kAvcLadderSize];
  float max_framerate;
  float min_framerate;
  int max_qp;
  int min_qp;
  int reduced_rate;      // nominal rate 0.8 x maximum and frame skipping
  int max_consecutive_skips;
  int sps_width[kAvcSpsTableSize];  // 0: entry unused
  int sps_id[kAvcSpsTableSize];
};

struct AVCEncoderHandle;

// Settable parameter ids.
enum {
  kAvcSetFecStrength = 258,
  kAvcSetAckList = 259,
  kAvcSetForceIntra = 260,
  kAvcSetRefFlag1 = 261,
  kAvcSetConnected = 262,
  kAvcSetRefCounterInc = 263,
  kAvcSetContent = 264,
  // Our addition: the receivers lost frames after the newest acknowledged
  // one; the next P frame references the acknowledged frame (or an I frame
  // is coded when it left the store).
  kAvcSetLossAfterAck = 266,
  kAvcSetBitrate = 512,
  kAvcSetMaxFramerate = 513,
  kAvcSetKeyInterval = 514,
  kAvcSetVbvInit = 515,
  kAvcSetSpeed = 782,
  kAvcSetFrameNumber = 1024,
  kAvcSetStat1 = 1025,
  kAvcSetStat2 = 1026,
  kAvcSetShortBitrateAvg = 1027,
  kAvcSetLongBitrateAvg = 1028,
  kAvcSetResizeRequest = 1029,
  kAvcSetRefCounter = 1030,
  kAvcSetSpsId = 1280,
  kAvcSetSkipMode = 1281,
  kAvcSetFramerate100 = 1282,
  kAvcSetMinFramerate100 = 1283,
  kAvcSetSkipRequest = 1284,
  kAvcSetMovieMode = 1285
};

// Readable parameter ids.
enum {
  kAvcGetFrameNumber = 8192,
  kAvcGetWidth = 8193,
  kAvcGetHeight = 8194,
  kAvcGetFramesEncoded = 8195,
  kAvcGetFrameBytes = 8196,
  kAvcGetFramesSkipped = 8197,
  kAvcGetFrameType = 8198,   // 1 IDR, 2 I, 3 P
  kAvcGetResizeRequest = 8199,
  kAvcGetAckMode = 8200,
  kAvcGetStat1 = 8201,
  kAvcGetStat2 = 8202,
  kAvcGetKeptConfig = 8203,
  kAvcGetShortBitrateAvg = 8204,
  kAvcGetLongBitrateAvg = 8205,
  kAvcGetQpAvg = 8206,
  kAvcGetRefCounter = 8207,
  // Our addition: the SPS id in use.
  kAvcGetSpsId = 8208
};

// Opens an encoder for cfg (width x height from cfg). cfg is kept by the
// caller; the SPS table is updated in place. 0 or -1.
int AVCEncoder_Init(AVCEncoderHandle** handle, config_t* cfg);
// The same for a new size: a width in the SPS table reuses its id, a new one
// takes the first empty entry (largest id + 1); with the table full the id
// is 0.
int AVCEncoder_Init_Resize(AVCEncoderHandle** handle, config_t* cfg, int width, int height);
// Encodes one I420 picture of the configured size. Writes the Annex B access
// unit (at most capacity bytes) and returns its length; 0 when the frame was
// gated or skipped; -1 on an encoder error, a bad argument or when the unit
// does not fit.
int AVCEncoder_EncodeOneFrame(AVCEncoderHandle* handle, uint8_t* out, size_t capacity,
                              const uint8_t* const planes[3], const int strides[3]);
// list: for id 259 the numbers (value = count; at most the first 32 are
// read, the ring's size). -1 for a missing handle, or a count without a list.
int AVCEncoder_SetParameters(AVCEncoderHandle* handle, int id, int value, const int* list);
int AVCEncoder_GetParameters(AVCEncoderHandle* handle, int id);
void AVCEncoder_Release(AVCEncoderHandle* handle);

// The clock the gate and the acknowledgement timing read (the real clock by
// default). Not owned.
void AVCEncoder_SetClock(AVCEncoderHandle* handle, Clock* clock);

// What a reader of the wrapper's state needs in tests and statistics.
struct AVCEncoderState {
  float current_framerate;
  float measured_framerate;
  float adaptive_max_framerate;
  float min_framerate;
  float qp_average;
  int nominal_framerate;   // what the rate control divides the bitrate by
  int x264_bitrate;        // kbit/s given to x264 (scaled by maximum / nominal)
  int vbv_max_rate;
  int vbv_buffer;
  int fec_strength_index;
  int fec_strength_value;
  int ack_count;
  int newest_ack;          // -1 none
  int active_refs;
  int denoised_last;       // 1 when the last frame was denoised
};
int AVCEncoder_GetState(const AVCEncoderHandle* handle, AVCEncoderState* state);
// Copies the x264 parameter block in use (an x264_param_t) so that x264 can
// be run beside the wrapper with the same settings. -1 for a null argument.
int AVCEncoder_CopyX264Params(const AVCEncoderHandle* handle, void* x264_param);

}  // namespace KovraRTC
