/*
 * Keeps the text in a std::string behind the IString interface; release deletes the object, so
 * pointers from c_str or data end with it.
 */
#include "engine/commons/rtc_string.h"

#include <utility>

namespace kovra {
namespace util {

RtcString::RtcString(std::string text) : text_(std::move(text)) {}

// A null text gives an empty string, whatever the length.
RtcString::RtcString(const char* text, std::size_t length)
    : text_(text != nullptr ? std::string(text, length) : std::string()) {}

bool RtcString::empty() const { return text_.empty(); }

const char* RtcString::c_str() const { return text_.c_str(); }

const char* RtcString::data() const { return text_.c_str(); }

std::size_t RtcString::length() const { return text_.size(); }

void RtcString::release() { delete this; }

}  // namespace util
}  // namespace kovra
