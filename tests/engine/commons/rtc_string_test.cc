/*
 * Checks the engine string through its interface: the tests build it on the heap from text, from
 * raw bytes or from nothing, and read it back through an interface pointer.
 */
#include "engine/commons/rtc_string.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/commons/auto_ptr.h"

namespace {

using kovra::util::AutoPtr;
using kovra::util::IString;
using kovra::util::RtcString;

TEST(rtc_string_test, owns_a_copy_of_the_text) {
  std::string source = "channel-1";
  AutoPtr<IString> s(new RtcString(source));
  source[0] = 'X';  // the engine string does not follow its source
  EXPECT_FALSE(s->empty());
  EXPECT_STREQ(s->c_str(), "channel-1");
  EXPECT_EQ(s->data(), s->c_str());
  EXPECT_EQ(s->length(), 9u);
  EXPECT_EQ(s->c_str()[s->length()], '\0');
}

TEST(rtc_string_test, empty_text_and_embedded_zeros) {
  AutoPtr<IString> empty(new RtcString(std::string()));
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(empty->length(), 0u);
  EXPECT_STREQ(empty->c_str(), "");

  // A null source comes with length 0, so construction has to yield an empty string with no bytes
  // to copy.
  AutoPtr<IString> from_null(new RtcString(nullptr, 0));
  EXPECT_TRUE(from_null->empty());

  const char bytes[] = {'a', '\0', 'b'};
  AutoPtr<IString> binary(new RtcString(bytes, sizeof(bytes)));
  EXPECT_FALSE(binary->empty());
  EXPECT_EQ(binary->length(), 3u);
  EXPECT_EQ(std::memcmp(binary->data(), bytes, 3), 0);
  // The array has no terminator of its own, so the zero at index 3 must come from the string's own
  // storage.
  EXPECT_EQ(binary->data()[3], '\0');
}

TEST(rtc_string_test, release_through_the_interface) {
  IString* s = new RtcString("abc");
  EXPECT_EQ(s->length(), 3u);
  s->release();  // frees it (checked by the address sanitizer build)
}

}  // namespace
