// Coefficient tables of the fixed-point resampling functions.
#include "media/base/signal_processing/signal_processing_tables.h"

namespace KovraRTC {

// Allpass coefficients (Q16) of the two branches of DownsampleBy2 and
// UpsampleBy2: branch 1 takes the newer sample of each pair, branch 2 the
// older one; half the sum of the two branches is a half-band low-pass.
const uint16_t kResampleAllpass1[3] = {3284, 24441, 49528};
const uint16_t kResampleAllpass2[3] = {12199, 37471, 60255};

// The same two branches in Q14 for the internal by-2 stages:
// [0] = branch 1, [1] = branch 2.
const int16_t kResampleAllpass[2][3] = {
    {821, 6110, 12382},
    {3050, 9368, 15063},
};

// The rows of the fractional kernels are the polyphase parts of one
// linear-phase low-pass prototype each. Rows that are not fixed
// values were designed with tools/gen_spl_tables.py (weighted least squares
// iterated towards equiripple, every row summing to 32768, fixed rows held):
// `gen_spl_tables.py check` reports the stop-band rejection over the images
// of the input band: 85 dB (48->32), 70 dB (32->24), 77 dB (44->32) and
// 82 dB (32->22), with pass-band ripple below 0.01 dB.

// 3:2, outputs 3.25 and 4.75 input samples after the block's first sample
// (row 1 is row 0 reversed). `gen_spl_tables.py coef48to32`.
const int16_t kCoefficients48To32[2][8] = {
    {-29, 476, -2986, 27445, 10242, -3072, 804, -112},
    {-112, 804, -3072, 10242, 27445, -2986, 476, -29},
};

// 4:3, outputs at 3.5 - 1/3, 4.5 and 5.5 + 1/3 input samples after the
// block's first sample. `gen_spl_tables.py coef32to24`.
const int16_t kCoefficients32To24[3][8] = {
    {-163, 915, -3388, 31013, 5638, -1598, 400, -49},
    {-251, 1368, -4758, 20025, 20025, -4758, 1368, -251},
    {-49, 400, -1598, 5638, 31013, -3388, 915, -163},
};

// 11:8, rows for the fractions 3/8 (the fixed first row), 6/8, 1/8 and 4/8
// after the fifth tap; the mirrored fractions use the same rows reversed and
// fraction 0 is the centre sample. `gen_spl_tables.py coef44to32`.
const int16_t kCoefficients44To32[4][9] = {
    {117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138},
    {56, -373, 1336, -3609, 10341, 27895, -3608, 865, -135},
    {53, -278, 950, -2920, 31804, 4142, -1299, 388, -72},
    {0, -238, 1332, -4720, 20010, 20010, -4720, 1332, -238},
};

// 16:11, rows for the fractions 5/11 (the fixed first row), 10/11, 4/11,
// 9/11 and 3/11 after the fifth tap, used like the 11:8 rows.
// `gen_spl_tables.py coef32to22`.
const int16_t kCoefficients32To22[5][9] = {
    {127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154},
    {28, -158, 523, -1342, 3463, 31668, -1762, 418, -70},
    {128, -720, 2356, -6342, 26871, 12870, -3050, 779, -124},
    {38, -297, 1071, -2813, 7508, 29566, -2855, 647, -97},
    {117, -650, 2121, -5776, 29694, 9002, -2191, 524, -73},
};

}  // namespace KovraRTC
