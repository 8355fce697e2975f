// From the float analysis to the fixed-point quantisers: the shaping and
// prediction parameters rounded to their Q formats, the weighted signal to
// 16 bits, and the quantiser the complexity asks for.
#include <cmath>

#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

int32_t RoundQ(float v, int q, int32_t lo, int32_t hi) {
  const double s = std::nearbyint(static_cast<double>(v) * (1 << q));
  return static_cast<int32_t>(s < lo ? lo : (s > hi ? hi : s));
}

}  // namespace

void SKP_Silk_NSQ_wrapper_FLP(SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* psEncCtrl,
                              const float x[], int8_t q[], int useLBRR) {
  int16_t AR2_Q13[SKP_SILK_NB_SUBFR * SKP_SILK_MAX_SHAPE_LPC_ORDER] = {};
  int HarmShapeGain_Q14[SKP_SILK_NB_SUBFR], Tilt_Q14[SKP_SILK_NB_SUBFR];
  int32_t LF_shp_Q14[SKP_SILK_NB_SUBFR];
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    for (int j = 0; j < psEnc->shapingLPCOrder && j < SKP_SILK_MAX_SHAPE_LPC_ORDER; j++)
      AR2_Q13[k * SKP_SILK_MAX_SHAPE_LPC_ORDER + j] =
          static_cast<int16_t>(RoundQ(psEncCtrl->AR2[k * SKP_SILK_MAX_SHAPE_LPC_ORDER + j], 13, -32768, 32767));
    const int32_t ar = RoundQ(psEncCtrl->LF_AR_shp[k], 14, -32768, 32767);
    const int32_t ma = RoundQ(psEncCtrl->LF_MA_shp[k], 14, -32768, 32767);
    LF_shp_Q14[k] = static_cast<int32_t>((static_cast<uint32_t>(ar) << 16) | (static_cast<uint32_t>(ma) & 0xFFFF));
    Tilt_Q14[k] = RoundQ(psEncCtrl->Tilt[k], 14, -32768, 32767);
    HarmShapeGain_Q14[k] = RoundQ(psEncCtrl->HarmShapeGain[k], 14, 0, 32767);
  }
  // The gains are the quantised ones in Q16 already (exactly what the
  // decoder dequantises); a float round trip could lose their low bits.
  psEncCtrl->Lambda_Q10 = RoundQ(psEncCtrl->Lambda, 10, 0, 32767);
  const int LTP_scale_Q14 = psEncCtrl->idx.sigtype == SKP_SILK_SIGTYPE_VOICED
                                ? SKP_Silk_LTPScales_table_Q14[psEncCtrl->idx.LTP_scaleIndex] : 0;
  int16_t x16[SKP_SILK_MAX_FRAME_LENGTH];
  for (int i = 0; i < psEnc->frame_length; i++) x16[i] = static_cast<int16_t>(RoundQ(x[i], 0, -32768, 32767));
  SKP_Silk_nsq_state* nsq = useLBRR ? &psEnc->sNSQ_LBRR : &psEnc->sNSQ;
  if (psEnc->nStatesDelayedDecision > 1 || psEnc->warping_Q16 > 0) {
    SKP_Silk_NSQ_del_dec(psEnc, psEncCtrl, nsq, x16, q, psEncCtrl->idx.NLSFInterpCoef_Q2,
                         &psEncCtrl->PredCoef_Q12[0][0], psEncCtrl->LTPCoef_Q14, AR2_Q13, HarmShapeGain_Q14,
                         Tilt_Q14, LF_shp_Q14, psEncCtrl->Gains_Q16, psEncCtrl->Lambda_Q10, LTP_scale_Q14);
  } else {
    SKP_Silk_NSQ(psEnc, psEncCtrl, nsq, x16, q, psEncCtrl->idx.NLSFInterpCoef_Q2, &psEncCtrl->PredCoef_Q12[0][0],
                 psEncCtrl->LTPCoef_Q14, AR2_Q13, HarmShapeGain_Q14, Tilt_Q14, LF_shp_Q14, psEncCtrl->Gains_Q16,
                 psEncCtrl->Lambda_Q10, LTP_scale_Q14);
  }
}
