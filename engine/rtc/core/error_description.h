// Texts of the engine's error and warning codes, as the engine operation and
// the exported entry point hand them out.
#pragma once

namespace kovra {
namespace rtc {

// The text of a code; the empty text for a code without one (negative codes
// included). The text is a constant: callers must not free it. Reads constant
// data only, so any thread may call it, also without an engine.
const char* getErrorDescription(int code);

}  // namespace rtc
}  // namespace kovra
