// ITU-T G.722 tables (generated into g722_tables.cc by tools/gen_g722_tables.py).
#pragma once

#include <cstdint>

namespace kovra_g722 {

extern const int16_t kG722QmfCoefs[24];
extern const int16_t kG722LowerDecisionLevels[31];
extern const int16_t kG722LowerCodesNeg[32];
extern const int16_t kG722LowerCodesPos[32];
extern const int16_t kG722LowerInvQuant6[64];
extern const int16_t kG722LowerInvQuant5[32];
extern const int16_t kG722LowerInvQuant4[16];
extern const int16_t kG722LowerLogScaleInc[8];
extern const int16_t kG722LowerCode4ToIndex[16];
extern const int16_t kG722InvLog2[32];
extern const int16_t kG722HighDecisionLevel[1];
extern const int16_t kG722HighCodesNeg[3];
extern const int16_t kG722HighCodesPos[3];
extern const int16_t kG722HighInvQuant2[4];
extern const int16_t kG722HighLogScaleInc[3];
extern const int16_t kG722HighCodeToIndex[4];

}  // namespace kovra_g722
