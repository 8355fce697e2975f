// The pre-filter bank: high-passes a 30 ms block at 16 kHz and splits it
// into two 8 kHz bands, once time-aligned behind the block (frame split)
// and once without delay (lookahead split).
#pragma once

#include "media/signal_analysis/analysis_structs.h"

namespace KovraRTC {

void KovraRtcIsac_InitPreFilterbank(PreFilterBankState* state);

// in: 480 samples at 16 kHz. lower/upper: 240 floats each of the frame
// split (its first 24 values belong to the previous block); lower_la /
// upper_la: 240 doubles each of the lookahead split. A caller that only
// wants the lookahead split passes null for both lower and upper, on every
// call: the frame split is then skipped and its state does not advance.
void KovraRtcIsac_SplitAndFilterFloat(const float* in, float* lower, float* upper,
                                      double* lower_la, double* upper_la,
                                      PreFilterBankState* state);

}  // namespace KovraRTC
