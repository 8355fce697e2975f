/*
 * Turns an engine error or warning code into a fixed English text. The pairs sit in a constant
 * table private to this file, and a lookup walks it from the front until a code matches, falling
 * back to an empty text. No state changes between calls and nothing is allocated, so there is no
 * set-up call to make first and a returned pointer stays valid for the whole run.
 */
#include "engine/rtc/core/error_description.h"

#include <cstddef>

#include "engine/rtc/api/rtc_error_code.h"

namespace kovra {
namespace rtc {

namespace {

// One row of the table. It stays a plain aggregate of constant data so that the whole table can be
// constexpr and needs no start-up code.
struct ErrorText {
  int code;
  // Points at a string literal, which lives as long as the program. A text built at run time would
  // not, and callers receive this very pointer.
  const char* text;
};

// Codes are unique, so the order of the pairs does not matter.
constexpr ErrorText kErrorTexts[] = {
    {RTC_ERR_OK, "no error"},
    {RTC_ERR_GENERAL_FAILURE, "general failure"},
    {RTC_ERR_INVALID_ARGUMENT, "invalid argument"},
    {RTC_ERR_NOT_READY, "not ready"},
    {RTC_ERR_NOT_SUPPORTED, "not supported"},
    {RTC_ERR_REQUEST_REFUSED, "request is refused"},
    {RTC_ERR_BUFFER_TOO_SMALL, "buffer is too small"},
    {RTC_ERR_NOT_INITIALIZED, "not initialized"},
    {RTC_ERR_INVALID_VIEW, "invalid view"},
    {RTC_ERR_NO_PERMISSION, "no permission"},
    {RTC_ERR_TIMED_OUT, "timed out"},
    {RTC_ERR_REQUEST_CANCELED, "request is canceled"},
    {RTC_ERR_REQUEST_TOO_OFTEN, "request is too often"},
    {RTC_ERR_CANNOT_BIND_SOCKET, "cannot bind socket"},
    {RTC_ERR_NETWORK_DOWN, "network is down"},
    {RTC_ERR_NETWORK_BUFFER_SHORT, "network buffer is not enough"},
    {RTC_ERR_CANNOT_INIT_VIDEO, "cannot initialize video"},
    {RTC_ERR_JOIN_CHANNEL_REJECTED, "request to join channel is rejected"},
    {RTC_ERR_LEAVE_CHANNEL_REJECTED, "request to leave channel is rejected"},
    {RTC_ERR_API_CALL_NOT_COMPLETED, "API call is not completed yet"},
    {RTC_ERR_CANNOT_INIT_NET_ENGINE, "cannot initialize net engine"},
    {RTC_ERR_INVALID_APP_ID, "APP ID is invalid"},
    {RTC_ERR_INVALID_CHANNEL_NAME, "channel name is invalid"},
    {RTC_ERR_NO_AVAILABLE_CHANNEL, "no available channel"},
    {RTC_ERR_LOOKUP_CHANNEL_TIMED_OUT, "lookup channel timed out (server no response)"},
    {RTC_ERR_LOOKUP_CHANNEL_REJECTED, "lookup channel failed (rejected by server)"},
    {RTC_ERR_OPEN_CHANNEL_TIMED_OUT, "open channel timed out (server no response)"},
    {RTC_ERR_OPEN_CHANNEL_REJECTED, "open channel failed (rejected by server)"},
    {RTC_ERR_CHANNEL_KEY_EXPIRED, "channel key expired"},
    {RTC_ERR_MEDIA_DECRYPTION_FAILED, "failed to decrypt media stream"},
    {RTC_ERR_OPEN_AUDIO_MIXING_FILE, "open audio mixing file failed"},
    {RTC_ERR_LOAD_MEDIA_ENGINE, "cannot load media engine"},
    {RTC_ERR_MEDIA_START_CALL, "media engine failed to start call"},
    {RTC_ERR_MEDIA_START_CAMERA, "media engine failed to start camera"},
    {RTC_ERR_MEDIA_START_VIDEO_RENDER, "media engine failed to start video render"},
    {RTC_ERR_AUDIO_DEVICE_GENERAL, "general audio device error"},
    {RTC_ERR_JAVA_RESOURCE, "failed to operate Java resource"},
    {RTC_ERR_AUDIO_SAMPLE_RATE_MISMATCH, "mismatch of audio sample rate"},
    {RTC_ERR_INIT_PLAYOUT_DEVICE, "failed to initialize audio playout device"},
    {RTC_ERR_START_PLAYOUT_DEVICE, "failed to start audio playout device"},
    {RTC_ERR_STOP_PLAYOUT_DEVICE, "failed to stop audio playout device"},
    {RTC_ERR_INIT_RECORDING_DEVICE, "failed to initialize audio recording device"},
    {RTC_ERR_START_RECORDING_DEVICE, "failed to start audio recording device"},
    {RTC_ERR_STOP_RECORDING_DEVICE, "failed to stop audio recording device"},
    {RTC_ERR_PLAYOUT_RUNTIME_WARNING, "runtime audio playout warning occurs"},
    {RTC_ERR_PLAYOUT_RUNTIME_ERROR, "runtime audio playout error occurs"},
    {RTC_ERR_RECORDING_RUNTIME_WARNING, "runtime audio recording warning occurs"},
    {RTC_ERR_RECORDING_RUNTIME_ERROR, "audio recording error occurs"},
    {RTC_ERR_RECORD_AUDIO_FAILED, "failed to record audio"},
    {RTC_ERR_RECORDED_AUDIO_ALL_ZERO, "recorded audio data is all zero"},
    {RTC_ERR_PLAYOUT_DEVICE_MALFUNCTION, "audio playout device is malfunctioning"},
    {RTC_ERR_RECORDING_DEVICE_MALFUNCTION, "audio recording device is malfunctioning"},
};

// Adding or removing a row stops the build until this number is changed with it. Only rows are
// counted: a code entered twice would still compile, and the search below would then find just the
// first of the two.
static_assert(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]) == 52,
              "one text per documented code");

}  // namespace

// A linear search is enough for a table this short and puts no demand on the order of the rows.
// RTC_ERR_OK has a row of its own, so success answers "no error" and an empty result means that
// the code is unknown.
const char* getErrorDescription(int code) {
  for (const ErrorText& e : kErrorTexts) {
    // Hands out the stored pointer, not a copy, which is why the caller has nothing to release.
    if (e.code == code) return e.text;
  }
  // An empty literal, not null, so the result can go straight into a "%s" or a std::string.
  return "";
}

}  // namespace rtc
}  // namespace kovra
