/*
 * Runs split over a table of texts and compares the pieces in order. A delimiter ends a piece, so
 * "a,b," gives two pieces, while "a,," gives "a" and an empty one.
 */
#include "engine/commons/split.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct split_case {
  const char* text;
  char delimiter;
  std::vector<std::string> pieces;
};

TEST(split_test, pieces_between_delimiters) {
  const split_case cases[] = {
      {"a,b,,c", ',', {"a", "b", "", "c"}},
      {"a,b,", ',', {"a", "b"}},
      {",a", ',', {"", "a"}},
      {"", ',', {}},
      {",", ',', {""}},
      {",,", ',', {"", ""}},
      {"abc", ',', {"abc"}},
      {"a,,", ',', {"a", ""}},
      {"10.0.0.1:80;10.0.0.2:81", ';', {"10.0.0.1:80", "10.0.0.2:81"}},
      {"a b", ',', {"a b"}},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(kovra::commons::split(c.text, c.delimiter), c.pieces);
  }
}

TEST(split_test, zero_byte_delimiter_and_embedded_zeros) {
  // The explicit length keeps both zero bytes; from the bare literal the string would end after
  // "x".
  const std::string text("x\0y\0", 4);
  EXPECT_EQ(kovra::commons::split(text, '\0'), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
