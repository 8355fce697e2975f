// The engine's own engine string: the IString it hands to applications.
#pragma once

#include <cstddef>
#include <string>

#include "engine/commons/i_string.h"

namespace kovra {
namespace util {

// Holds its own copy of the text (any bytes, zeros included). Made on the
// heap only: `release` deletes it.
class RtcString final : public IString {
 public:
  explicit RtcString(std::string text);
  RtcString(const char* text, std::size_t length);
  RtcString(const RtcString&) = delete;
  RtcString& operator=(const RtcString&) = delete;

  bool empty() const override;
  const char* c_str() const override;
  const char* data() const override;
  std::size_t length() const override;
  void release() override;

 private:
  ~RtcString() = default;

  std::string text_;
};

}  // namespace util
}  // namespace kovra
