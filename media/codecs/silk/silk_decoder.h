// The SILK decoder's interface: payloads of one to five 20 ms frames at an
// internal rate of 8, 12, 16 or 24 kHz, decoded (or concealed) one frame per
// call and brought to the caller's rate by the SILK resampler.
#pragma once

#include <cstdint>

constexpr int SKP_SILK_DEC_INVALID_SAMPLING_FREQUENCY = -10;
constexpr int SKP_SILK_DEC_PAYLOAD_TOO_LARGE = -11;
constexpr int SKP_SILK_DEC_PAYLOAD_ERROR = -12;
constexpr int SKP_SILK_MAX_FRAMES_PER_PACKET = 5;

struct SKP_SILK_SDK_DecControlStruct {
  int32_t API_sampleRate;           // output rate, 8000 .. 48000 (set by the caller)
  int32_t frameSize;                // written: samples per 20 ms at the output rate
  int32_t framesPerPacket;          // written: frames of the last whole payload
  int32_t moreInternalDecoderFrames;  // written: 1 while the payload holds more frames
  int32_t inBandFECOffset;          // written: 0, 1 or 2
};

struct SKP_Silk_TOC_struct {
  int32_t framesInPacket;
  int32_t fs_kHz;
  int32_t inbandLBRR;  // 0 none, 1 previous packet, 2 the one before
  int32_t corrupt;
  int32_t vadFlags[SKP_SILK_MAX_FRAMES_PER_PACKET];
  int32_t sigtypeFlags[SKP_SILK_MAX_FRAMES_PER_PACKET];
};

int SKP_Silk_SDK_Get_Decoder_Size(int32_t* decSizeBytes);
int SKP_Silk_SDK_InitDecoder(void* decState);
// Decodes (lostFlag 0) or conceals (lostFlag 1) one frame into samplesOut,
// which holds at least API_sampleRate / 50 samples; *nSamplesOut gets the
// number written. Only one output frame is ever written.
int SKP_Silk_SDK_Decode(void* decState, SKP_SILK_SDK_DecControlStruct* decControl, int lostFlag,
                        const uint8_t* inData, int32_t nBytesIn, int16_t* samplesOut,
                        int16_t* nSamplesOut);
// Copies the redundant copy of the packet lost_offset (1 or 2) packets back
// into LBRRData (room for 1024 bytes); *nLBRRBytes 0 when there is none.
void SKP_Silk_SDK_search_for_LBRR(const uint8_t* inData, int32_t nBytesIn, int lost_offset,
                                  uint8_t* LBRRData, int16_t* nLBRRBytes);
void SKP_Silk_SDK_get_TOC(const uint8_t* inData, int32_t nBytesIn, SKP_Silk_TOC_struct* Silk_TOC);
const char* SKP_Silk_SDK_get_version();
