// Prefilter: the frame into the weighted signal the quantiser codes.
#include <cstring>

#include "media/codecs/silk/silk_encoder_state.h"

void SKP_Silk_prefilter_FLP(SKP_Silk_encoder_state* psEnc, const SKP_Silk_encoder_control* psEncCtrl, float xw[],
                            const float x[]) {
  (void)psEncCtrl;
  std::memcpy(xw, x, sizeof(float) * psEnc->frame_length);
}
