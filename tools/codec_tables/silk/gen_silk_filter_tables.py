#!/usr/bin/python3
"""Designs the SILK encoder's bandwidth-switching filters with scipy and
writes them as C++ source:
    /usr/bin/python3 tools/codec_tables/silk/gen_silk_filter_tables.py
writes media/codecs/silk/silk_filter_tables.{h,cc}. See README.md.
"""
import os
import sys

import numpy as np
from scipy import signal

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..',
                       'media', 'codecs', 'silk')
# Tests write elsewhere to compare the output with the committed tables.
OUT_DIR = os.environ.get('KOVRA_TABLES_OUT_DIR', OUT_DIR)


def q(x, bits):
    return int(np.round(x * (1 << bits)))


def main():
    h = ['// Bandwidth-switching filters of the SILK encoder, written by',
         '// tools/codec_tables/silk/gen_silk_filter_tables.py; do not edit.',
         '#pragma once', '', '#include <cstdint>', '']
    c = ['// Written by tools/codec_tables/silk/gen_silk_filter_tables.py; do not edit.',
         '#include "media/codecs/silk/silk_filter_tables.h"', '']
    # Transition low-pass: five second-order Butterworth rows whose cut-off
    # goes from 0.98 to 0.66 of the current Nyquist (the next lower rate's
    # band at 24 -> 16 and 12 -> 8 kHz; a little below it at 16 -> 12 kHz).
    bs, as_ = [], []
    for cut in np.linspace(0.98, 0.66, 5):
        b, a = signal.butter(2, cut)
        bs.append([q(x, 28) for x in b])
        as_.append([q(x, 28) for x in a[1:]])
    h.append('extern const int32_t SKP_Silk_Transition_LP_B_Q28[5][3];')
    h.append('extern const int32_t SKP_Silk_Transition_LP_A_Q28[5][2];')
    c.append('const int32_t SKP_Silk_Transition_LP_B_Q28[5][3] = {\n%s\n};\n' %
             '\n'.join('    {%s},' % ', '.join(map(str, r)) for r in bs))
    c.append('const int32_t SKP_Silk_Transition_LP_A_Q28[5][2] = {\n%s\n};\n' %
             '\n'.join('    {%s},' % ', '.join(map(str, r)) for r in as_))
    # Super-wide-band detector: sixth-order Chebyshev II high-pass for 24 kHz
    # input, 80 dB down below 7 kHz, as three sections, Q13 (a without its
    # leading 1).
    sos = signal.cheby2(6, 80, 7000.0 / 12000.0, btype='highpass', output='sos')
    # Each section at unit gain at Nyquist, so that no coefficient is tiny
    # once in Q13.
    for sec in sos:
        g = (sec[0] - sec[1] + sec[2]) / (1 - sec[4] + sec[5])
        sec[:3] /= g
    h.append('extern const int16_t SKP_Silk_SWB_detect_B_HP_Q13[3][3];')
    h.append('extern const int16_t SKP_Silk_SWB_detect_A_HP_Q13[3][2];')
    c.append('const int16_t SKP_Silk_SWB_detect_B_HP_Q13[3][3] = {\n%s\n};\n' %
             '\n'.join('    {%s},' % ', '.join(str(q(x, 13)) for x in s[:3]) for s in sos))
    c.append('const int16_t SKP_Silk_SWB_detect_A_HP_Q13[3][2] = {\n%s\n};\n' %
             '\n'.join('    {%s},' % ', '.join(str(q(x, 13)) for x in s[4:6]) for s in sos))
    with open(os.path.join(OUT_DIR, 'silk_filter_tables.h'), 'w') as f:
        f.write('\n'.join(h) + '\n')
    with open(os.path.join(OUT_DIR, 'silk_filter_tables.cc'), 'w') as f:
        f.write('\n'.join(c))
    w, resp = signal.sosfreqz(sos, worN=2048, fs=24000)
    print('SWB detector: %.1f dB at 6 kHz, %.1f dB at 9 kHz' % (
        20 * np.log10(abs(resp[np.argmin(abs(w - 6000))]) + 1e-12),
        20 * np.log10(abs(resp[np.argmin(abs(w - 9000))]) + 1e-12)))


if __name__ == '__main__':
    sys.exit(main())
