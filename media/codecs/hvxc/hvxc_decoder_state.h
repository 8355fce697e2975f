// State of one HVXC decoder: configuration, frame clock, parameter
// histories and synthesis memories.
#pragma once

#include <cstdint>

#include "media/codecs/hvxc/hvxc_signal.h"

struct HvxcSynthState {
  int prevVuv, curVuv, prevPrevVuv;
  float prevPitch, curPitch;
  float prevLsp[11], curLsp[11];   // 1-based, 0..0.5
  float phase[128];
  float prevAm[128];
  bool first;
  // Voiced waveform tiles (time-warp reads stay inside the filled part).
  float tileA[24 * 256 + 2];
  float tileB[24 * 256 + 2];
  bool warpLogged;
  float uvKept[80];
  float vSynMem[10], uvSynMem[10];
  float vPfNum[10], vPfDen[10], vTilt, vGain;
  float uvPfNum[10], uvPfDen[10], uvTilt, uvGain;
  float uvIir[4];
  float bpf1[4];
  double bpf2[4], bpf3[4];
  float bpf4[4];
  double lastSec[5];
  bool muted;
  int64_t blocks;
  int64_t nonFiniteSamples;  // samples the output stage found not finite
};

struct HvxcDecoderState {
  int varMode, rateMode, extFlag, decMode, delayMode;
  float bitRate;
  float speed, pitchFactor;
  int64_t framesReceived;
  bool firstFrame;
  // Frame clock, kept relative to the frames received so that it neither
  // loses precision nor overflows in a long call: output position minus
  // frames received, and next output index minus frames received.
  float outPos;
  int64_t nextOut;
  float lspPrev[10];       // 0..1, prediction memory
  bool predAllowed;
  float lspRing[4][10];    // halved
  int vuvHist[2];
  float pitchHist[2];
  float amHist[2][128];
  int exc0Shape[2][2], exc0Gain[2][2];
  int exc1Shape[2][4], exc1Gain[2][4];
  int lossRate;
  uint32_t lossSeed;
  bool lost;
  int64_t concealed;
  HvxcRandom rng;
  HvxcSynthState syn;
};

void HvxcSynthInit(HvxcSynthState* s);
// Reads the time-warped voiced waveform at pos, interpolating between
// samples; a position past the filled part (0..filled-1, with tile[filled]
// the wrap sample) is held at its end and logged once per decoder.
float ReadWarped(HvxcSynthState* s, const float* tile, int filled, double pos);
void HvxcDecoderStateInit(HvxcDecoderState* d, int lossRate, int varMode, int rateMode,
                          int extFlag, int delayMode);
// One 160-sample block from interpolated parameters.
void IPC_SynthSC(HvxcDecoderState* d, int vuv, const float* lsp1, const float* am, const float* noise,
                 float pitch, int16_t* out);
void IPC_InterpolateParams(HvxcDecoderState* d, const int* vuv2, const float* lspP,
                           const float* lspQ, const float* pitch2, const float* amP,
                           const float* amQ, const float* noise320, int* vuvOut, float* lspOut,
                           float* pitchOut, float* amOut, float* noiseOut, float x);
