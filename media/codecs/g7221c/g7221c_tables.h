// Integer tables of the G.722.1 / Annex C fixed-point coder. The values live
// in g7221c_tables.cc, which tools/codec_tables/g7221c/gen_g7221c_tables.py
// generates from the ITU data files.
#pragma once

#include <cstdint>

namespace g7221c {

// MLT windows (320 entries: 7 kHz mode; 640: 14 kHz mode).
extern const int16_t kG7221cAnalysisWindow320[320];
extern const int16_t kG7221cAnalysisWindow640[640];
extern const int16_t kG7221cSynthesisWindow320[320];
extern const int16_t kG7221cSynthesisWindow640[640];

// Type-IV DCT: 10-point cores and the rotation stages (cosine, minus sine)
// from the smallest set size up.
extern const int16_t kG7221cDctCoreA[10][10];
extern const int16_t kG7221cDctCoreS[10][10];
extern const int16_t kG7221cRotationA10[10][2];
extern const int16_t kG7221cRotationA20[20][2];
extern const int16_t kG7221cRotationA40[40][2];
extern const int16_t kG7221cRotationA80[80][2];
extern const int16_t kG7221cRotationA160[160][2];
extern const int16_t kG7221cRotationA320[320][2];
extern const int16_t kG7221cRotationS10[10][2];
extern const int16_t kG7221cRotationS20[20][2];
extern const int16_t kG7221cRotationS40[40][2];
extern const int16_t kG7221cRotationS80[80][2];
extern const int16_t kG7221cRotationS160[160][2];
extern const int16_t kG7221cRotationS320[320][2];
extern const int16_t kG7221cSynthesisDither320[320];
extern const int16_t kG7221cSynthesisDither640[640];
extern const int16_t kG7221cAnalysisBias320[320];
extern const int16_t kG7221cSynthesisBias320[320];

// Region power envelope.
extern const uint16_t kG7221cRegionPowerDiffCodes[28][24];
extern const int16_t kG7221cRegionPowerDiffBits[28][24];
extern const int16_t kG7221cRegionPowerDecoderTree[28][23][2];
extern const int16_t kG7221cRegionStdDev[64];
extern const int16_t kG7221cRegionStdDevInverse[64];

// Per-category quantiser parameters.
extern const int16_t kG7221cExpectedBits[8];
extern const int16_t kG7221cMaxBin[8];
extern const int16_t kG7221cVectorDimension[8];
extern const int16_t kG7221cVectorsPerRegion[8];
extern const int16_t kG7221cStepSizeInverse[8];
extern const int16_t kG7221cMaxBinPlusOneInverse[8];
extern const int16_t kG7221cDeadZone[8];
extern const int16_t kG7221cDeadZoneLowBits[8];
extern const int16_t kG7221cCentroids[8][16];
extern const int16_t kG7221cNoiseFillFactors[3];

// Vector Huffman codes, code lengths and decoder trees per category 0..6.
extern const uint16_t kG7221cVqCodes0[196];
extern const int16_t kG7221cVqBits0[196];
extern const int16_t kG7221cVqTree0[180][2];
extern const uint16_t kG7221cVqCodes1[100];
extern const int16_t kG7221cVqBits1[100];
extern const int16_t kG7221cVqTree1[93][2];
extern const uint16_t kG7221cVqCodes2[49];
extern const int16_t kG7221cVqBits2[49];
extern const int16_t kG7221cVqTree2[47][2];
extern const uint16_t kG7221cVqCodes3[625];
extern const int16_t kG7221cVqBits3[625];
extern const int16_t kG7221cVqTree3[519][2];
extern const uint16_t kG7221cVqCodes4[256];
extern const int16_t kG7221cVqBits4[256];
extern const int16_t kG7221cVqTree4[208][2];
extern const uint16_t kG7221cVqCodes5[243];
extern const int16_t kG7221cVqBits5[243];
extern const int16_t kG7221cVqTree5[191][2];
extern const uint16_t kG7221cVqCodes6[32];
extern const int16_t kG7221cVqBits6[32];
extern const int16_t kG7221cVqTree6[31][2];

}  // namespace g7221c
