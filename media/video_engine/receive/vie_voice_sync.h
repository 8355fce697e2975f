// What the video engine reads of the voice engine to keep video in step
// with audio: the voice engine's own synchronisation view, so that both
// engines share one definition of it. The voice engine implements it; the
// video engine does not own it.
#pragma once

#include "media/audio_engine/voice_engine/api/voe_video_sync.h"
