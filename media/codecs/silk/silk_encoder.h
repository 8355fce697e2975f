// The SILK encoder's interface: 16-bit mono input at 8 to 48 kHz, coded at
// an internal rate of 8, 12, 16 or 24 kHz in 20 ms frames, packets of 20 to
// 100 ms with optional in-band redundancy and discontinuous transmission.
#pragma once

#include <cstdint>

struct SKP_SILK_SDK_EncControlStruct {
  int32_t inputRateHz;        // 8000, 12000, 16000, 24000, 32000, 44100, 48000
  int32_t maxInternalRateHz;  // 8000, 12000, 16000, 24000
  int32_t packetSamples;      // input samples per packet: 20, 40, 60, 80 or 100 ms
  int32_t bitRateBps;         // clamped to 5000 .. 100000
  int32_t lossPercent;        // 0 .. 100
  int32_t complexity;         // 0, 1, 2
  int32_t useInbandFec;       // 0, 1
  int32_t useDtx;             // 0, 1
};

int SKP_Silk_SDK_Get_Encoder_Size(int32_t* encSizeBytes);
int SKP_Silk_SDK_InitEncoder(void* encState, SKP_SILK_SDK_EncControlStruct* encStatus);
int SKP_Silk_SDK_QueryEncoder(const void* encState, SKP_SILK_SDK_EncControlStruct* encStatus);
// Buffers and encodes nSamplesIn samples; *nBytesOut is the room on entry
// and the bytes of the packet written on return (0 while a packet is still
// filling). *nBytesPrimary (may be null) gets the packet's length without
// the redundancy appended to it.
int SKP_Silk_SDK_Encode(void* encState, const SKP_SILK_SDK_EncControlStruct* encControl,
                        const int16_t* samplesIn, int32_t nSamplesIn, uint8_t* outData,
                        int16_t* nBytesOut, int16_t* nBytesPrimary);
