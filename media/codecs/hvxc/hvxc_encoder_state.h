// Analysis state of one HVXC encoder: everything the frame analysis carries
// from frame to frame, owned by its handle so that encoders never share it.
#pragma once

#include <cstdint>

#include "media/codecs/hvxc/hvxc_signal.h"

// Two cascaded high-pass biquads with the 96 kept output samples.
struct HvxcHighPass {
  double x1[2], x2[2], y1[2], y2[2];
  float kept[96];
  bool started;
};

struct HvxcPitchCandidate {
  float lag;
  float framePower;
  float strength;
  float corr;
  float peak;
  float r[512];
  int numPeaks;
  int peakPos[128];
  float energyRatio;
};

// Neighbour record: lag, strength, correlation, peak measure, strongest-peak
// lag.
struct HvxcNeighbour {
  float lag;
  float strength;
  float corr;
  float peakMeasure;
  float strongestLag;
};

struct HvxcFreqBalance {
  int flatCount;
  int classHist[6];
  float threshold;
};

struct HvxcGlobalPitch {
  float gp;          // 0 = none
  float prevGp;
  float keptCand;
  int stateBit;
  int holdCount;
  int fbCount;
  float maxGp;
};

struct HvxcVuvState {
  float minLevel;
  float candLevel;
  float prevLevelTrack;
  int setCount;
  int resetCount;
  int prevDecision;
  float prevProb;
  float prevLevel;
};

struct HvxcTdLayer {
  float excState[11];
  float synState[10];
  float wHist[100];
  float recMem[11];
  int frames;
};

// Values a training run may collect from the analysis (tools only).
struct HvxcAnalysisTap {
  void (*lsp)(void* ctx, const float* lsp10, const float* w10, float framePower);
  void (*envelope)(void* ctx, const float* x44, const float* w44);
  void (*enhancement)(void* ctx, const float* err14, const float* w14);
  void (*excitation)(void* ctx, int layer, const float* target, const float* impulse, int n);
  void* ctx;
};

struct HvxcEncoderState {
  int rateMode;        // 0: 2 kbit/s frame, 1 and 2: with enhancement
  int encMode;         // 0 base only, 1 base + enhancement
  int delayMode;       // 0 (the only one built)
  int frameCount;

  float ring[kHvxcWindow];
  float window[kHvxcWindow];      // analysis window of the frame
  float hpWindow[kHvxcWindow];    // its high-passed copy
  float frame160[kHvxcFrame];     // high-passed frame for the excitation coder
  float framePower;
  float prevWindow[kHvxcWindow];  // previous high-passed window (residual memory)
  float residual[kHvxcWindow];

  HvxcHighPass hpLpc;
  HvxcHighPass hpPitch;
  HvxcHighPass hpVuv;

  // LPC work area (no allocation per frame).
  double lpcWin[kHvxcWindow];
  double lpcR[kHvxcOrder + 1];
  double lpcA[kHvxcOrder + 1];
  double lpcTmp[kHvxcOrder + 1];
  float lpc[kHvxcOrder + 1];      // predictor, bandwidth-expanded; [0] unused
  float lsf[kHvxcOrder];          // radians, kept when a root is missed
  float lspUq[kHvxcOrder + 1];    // 1-based, 0..0.5
  float lspQ[kHvxcOrder + 1];     // 1-based, 0..0.5
  float lspW[kHvxcOrder];
  float prevLspQ[kHvxcOrder];     // 0..1

  // Pitch.
  HvxcFreqBalance fbPitch;
  HvxcFreqBalance fbVuv;
  HvxcNeighbour ngb[3];           // previous, current
  HvxcPitchCandidate cand9, cand3;
  float framePowers[3];
  float peaks[3];
  float acf[512];
  int peakPos[128];
  int scanLimit;
  int ambiguous;
  HvxcGlobalPitch gpt;
  float trackingPitch;
  float prevStrongest;
  float fcorr[3];
  float pitchLevel;               // band level of the pitch path
  int pitchClass;                 // frequency-balance class of the pitch path
  float pitch;                    // lag of the frame
  float peakMeasure;
  int prevVuv;
  HvxcVuvState vuv;

  // Spectral envelope.
  float am[128];
  float rsMag[kHvxcWindow];
  float rsPhase[kHvxcWindow];
  float weight[128];

  // Unvoiced excitation coder.
  HvxcTdLayer td0, td1;
  int tdPrevVuv;
  int tdFirst;

  const HvxcAnalysisTap* tap;
};

struct HvxcEncodedParams {
  int lspIdx[6];   // 0 first stage, 1 unused, 2-3 second stage, 4 mode, 5 enhancement
  int vuv;
  int exc0Shape[2], exc0Gain[2];
  int exc1Shape[4], exc1Gain[4];
  float pitch;     // rounded to 0.5
  int shape[2], gain;
  int enh[4];
};

void HvxcEncoderStateReset(HvxcEncoderState* s);
// One frame of analysis (160 new samples).
void IPC_HVXCEncParFrm(HvxcEncoderState* s, const int16_t* samples, HvxcEncodedParams* p);
// Packs the parameters into 10 bytes.
void IPC_PackPrm2Bit(const HvxcEncodedParams* p, unsigned char* out);

// Parts of the analysis, in the order the frame runs them.
void HvxcLpcLspFrame(HvxcEncoderState* s, HvxcEncodedParams* p);
void pitch_estimation(HvxcEncoderState* s, const float* window);
void harm_srew(HvxcEncoderState* s);
void vuv_decision(HvxcEncoderState* s, int* vuv);
void td_encoder(HvxcEncoderState* s, int vuv, HvxcEncodedParams* p);
void percep_weight_alpha(const float* alphaPoly, float* weight);
void harm_quant(HvxcEncoderState* s, int vuv, HvxcEncodedParams* p);

// LSP quantiser pieces (tested on their own).
void pan_stab(float* lsp, int count, float minDist);
void pan_lspqtz2_dd(const float* lsp, const float* prev, float* q, const float* w, int* index);
void IPC_quanlsp_enh(const float* lspUq1, float* lspQ1, int* index, const float* w);
void IPC_lsp_repair(float* l);
void PHI_lpc_analysis(HvxcEncoderState* s, const float* signal, float* a);
void IpAmFIR_Deci_r(const float* in, int count, float* out, int outCount, float inSpacing,
                    float outSpacing);
