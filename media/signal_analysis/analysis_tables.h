// Coefficient tables of the pre-filter bank and the pitch pre-filter.
#pragma once

namespace KovraRTC {

// All-pass coefficients of the pre-filter bank's composite chain and of its
// upper and lower channel chains.
extern const float KovraRtcIsac_kCompositeApFactorsFloat[4];
extern const float KovraRtcIsac_kUpperApFactorsFloat[2];
extern const float KovraRtcIsac_kLowerApFactorsFloat[2];
// State transforms of the upper (1) and lower (2) channel: row r (values
// 2r .. 2r + 3) gives the contributions of the four composite states to
// forward state r.
extern const float KovraRtcIsac_kTransform1Float[6];
extern const float KovraRtcIsac_kTransform2Float[6];

// Fractional-delay interpolators of the pitch pre-filter, 8 rows of 9 taps.
extern const double kIntrpCoef[8][9];
extern const double kDampFilter[5];

}  // namespace KovraRTC
