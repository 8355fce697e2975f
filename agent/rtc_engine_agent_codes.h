// Result codes of the page protocol's acknowledgements (made positive on the
// wire), shared by the agent's sources (rtc_engine_agent*.cc); internal to
// agent/.
#pragma once

namespace kovra {
namespace agent {

constexpr int kErrFailed = -1;
constexpr int kErrInvalidArgument = -2;
// Both names are -3: the engine is not there, or not initialised yet.
constexpr int kErrNoEngine = -3;
constexpr int kErrNotInitialized = -3;
constexpr int kErrWrongState = -5;
constexpr int kErrNotReady = -7;
constexpr int kErrAlreadyInitialized = -19;
constexpr int kErrInvalidAppId = -101;

}  // namespace agent
}  // namespace kovra
