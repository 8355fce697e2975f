// Frame arithmetic shared by the conference mixer and the output mixer.
#pragma once

#include "media/audio_common/audio_frame.h"

namespace KovraRTC {

// a += b: b is turned to stereo when it has fewer channels than a (only when
// up_mix is set); then, when a has 1 or 2 channels and as many as b, the
// samples are added with saturation (an empty a takes b's count). Any other
// mismatch leaves a as it is. VAD: active if either is active, else
// undetermined if either is; speech type undefined when they differ.
void MixFramesSum(AudioFrame& a, const AudioFrame& b, bool up_mix);

// Doubles every sample with saturation; energy becomes unknown.
void DoubleFrameWithSaturation(AudioFrame& frame);

}  // namespace KovraRTC
