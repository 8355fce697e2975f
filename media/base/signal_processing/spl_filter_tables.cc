// Allpass coefficients (Q16) of the quadrature mirror filter bank.
#include "media/base/signal_processing/signal_processing.h"

const uint16_t KovraRtcSpl_kAllPassFilter1[3] = {6418, 36982, 57261};
const uint16_t KovraRtcSpl_kAllPassFilter2[3] = {21333, 49062, 63010};
