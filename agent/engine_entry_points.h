// The engine library's entry points as the agent reaches them. The program
// that carries the agent defines host_engine_entry_points once: the engine it
// links (agent/linked_engine_entry_points.cc, the Linux program and the
// tests) or a library it binds at run time (the Windows program).
#pragma once

namespace kovra {
namespace rtc {
class IRtcEngine;
}  // namespace rtc

namespace agent {

struct engine_entry_points {
  // Runs before every engine is made (may be null).
  void (*prepare)() = nullptr;
  // A new engine, not started, or null when none can be made.
  rtc::IRtcEngine* (*create)() = nullptr;
  // The engine's version text (a static text), or null when unknown.
  const char* (*version)(int* build) = nullptr;
};

const engine_entry_points& host_engine_entry_points();

}  // namespace agent
}  // namespace kovra
