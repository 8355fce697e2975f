// A stand-in G.722.1 Annex C codec with the codec interface's framing (640
// samples per frame, bit rate / 400 bytes, words per frame from the
// decoder's init) but a trivial coding: each word is one sample taken at
// even steps through the frame, and decoding holds it. It lets the coded
// file classes be tested before the real codec is part of the build; this
// test program links it in place of the build's stand-in.
#pragma once

#include <cstdint>

namespace fake_g7221c {
// How many encoders and decoders are alive (leak checks).
extern int live_encoders;
extern int live_decoders;
}  // namespace fake_g7221c
