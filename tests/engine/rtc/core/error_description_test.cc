// Texts of the error and warning codes.
#include "engine/rtc/core/error_description.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

namespace kovra {
namespace rtc {
namespace {

// Checks the lookup from a numeric code to its fixed English text. One table of code and text
// pairs drives two of the tests: the first looks up each row, and the second treats the same rows
// as the codes to skip while it sweeps the numbers around them and expects an empty string. The
// last test looks at the returned pointer itself. A text added to the lookup for a code inside the
// sweep therefore needs a row in the table too, or the sweep fails on that code.
struct ErrorDescriptionCase {
  int code;
  const char* text;
};

// Every code with a text, as the application sees it.
const ErrorDescriptionCase kCases[] = {
    {0, "no error"},
    {1, "general failure"},
    {2, "invalid argument"},
    {3, "not ready"},
    {4, "not supported"},
    {5, "request is refused"},
    {6, "buffer is too small"},
    {7, "not initialized"},
    {8, "invalid view"},
    {9, "no permission"},
    {10, "timed out"},
    {11, "request is canceled"},
    {12, "request is too often"},
    {13, "cannot bind socket"},
    {14, "network is down"},
    {15, "network buffer is not enough"},
    {16, "cannot initialize video"},
    {17, "request to join channel is rejected"},
    {18, "request to leave channel is rejected"},
    {20, "API call is not completed yet"},
    {21, "cannot initialize net engine"},
    {101, "APP ID is invalid"},
    {102, "channel name is invalid"},
    {103, "no available channel"},
    {104, "lookup channel timed out (server no response)"},
    {105, "lookup channel failed (rejected by server)"},
    {106, "open channel timed out (server no response)"},
    {107, "open channel failed (rejected by server)"},
    {109, "channel key expired"},
    {120, "failed to decrypt media stream"},
    {701, "open audio mixing file failed"},
    {1001, "cannot load media engine"},
    {1002, "media engine failed to start call"},
    {1003, "media engine failed to start camera"},
    {1004, "media engine failed to start video render"},
    {1005, "general audio device error"},
    {1006, "failed to operate Java resource"},
    {1007, "mismatch of audio sample rate"},
    {1008, "failed to initialize audio playout device"},
    {1009, "failed to start audio playout device"},
    {1010, "failed to stop audio playout device"},
    {1011, "failed to initialize audio recording device"},
    {1012, "failed to start audio recording device"},
    {1013, "failed to stop audio recording device"},
    {1014, "runtime audio playout warning occurs"},
    {1015, "runtime audio playout error occurs"},
    {1016, "runtime audio recording warning occurs"},
    {1017, "audio recording error occurs"},
    {1018, "failed to record audio"},
    {1019, "recorded audio data is all zero"},
    {1020, "audio playout device is malfunctioning"},
    {1021, "audio recording device is malfunctioning"},
};

TEST(ErrorDescriptionTest, EveryKnownCodeHasItsText) {
  // Pins the row count, so a row dropped or added by mistake shows up here. The same 52 is
  // subtracted at the end of the sweep below, and both must change together.
  ASSERT_EQ(sizeof(kCases) / sizeof(kCases[0]), 52u);
  for (const ErrorDescriptionCase& c : kCases) {
    const char* text = getErrorDescription(c.code);
    ASSERT_NE(text, nullptr) << c.code;
    EXPECT_STREQ(text, c.text) << c.code;
  }
}

TEST(ErrorDescriptionTest, OtherCodesGiveTheEmptyText) {
  // A set gives a quick membership test in the sweep, and it also folds repeated codes into one
  // entry, which the final count relies on.
  const std::set<int> known = [] {
    std::set<int> s;
    for (const ErrorDescriptionCase& c : kCases) s.insert(c.code);
    return s;
  }();
  // Every code without a text in the range the table spans, and a few far off.
  int checked = 0;
  for (int code = -1100; code <= 1100; ++code) {
    if (known.count(code)) continue;
    const char* text = getErrorDescription(code);
    ASSERT_NE(text, nullptr) << code;
    EXPECT_STREQ(text, "") << code;
    ++checked;
  }
  // From -1100 to 1100 there are 1100 + 1 + 1100 = 2201 numbers, which leaves 2149 without a text.
  // A code listed twice in the table would leave 51 known codes and 2150 checks, so this also
  // proves the rows distinct.
  EXPECT_EQ(checked, 2201 - 52);
  // INT_MIN and INT_MAX lie outside the sweep. The others name edges inside it, such as 19 in the
  // gap between 18 and 20, and 1022 just past the last row.
  for (int code : {19, 108, 110, 999, -2, -7, 1022, INT_MIN, INT_MAX}) {
    EXPECT_STREQ(getErrorDescription(code), "") << code;
  }
}

TEST(ErrorDescriptionTest, TextsAreConstantsThatStayPut) {
  // The caller keeps the pointer and never frees it; a second lookup gives
  // the same storage.
  const char* first = getErrorDescription(1021);
  // On two char pointers EXPECT_EQ compares addresses, so equal text in a different buffer would
  // fail here.
  EXPECT_EQ(getErrorDescription(1021), first);
  EXPECT_STREQ(first, "audio recording device is malfunctioning");
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
