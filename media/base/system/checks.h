// Check failures of the media stack: the report goes to standard error and
// the trace, then the process aborts.
#pragma once

#include <sstream>
#include <string>

namespace KovraRTC {

// A message stream that reports a fatal error when destroyed and aborts.
class FatalMessage {
 public:
  FatalMessage(const char* file, int line);
  // Takes ownership of check_text (from MakeCheckOpString or a CHECK).
  FatalMessage(const char* file, int line, std::string* check_text);
  ~FatalMessage();

  std::ostream& stream() { return stream_; }

 private:
  void Init(const char* file, int line);

  std::ostringstream stream_;
};

// Does nothing here: no back trace is printed.
void DumpBacktrace();

// "<expression> (<v1> vs. <v2>)" in a new string for a failed comparison.
template <class t1, class t2>
std::string* MakeCheckOpString(const t1& v1, const t2& v2, const char* names) {
  std::ostringstream ss;
  ss << names << " (" << v1 << " vs. " << v2 << ")";
  return new std::string(ss.str());
}

extern template std::string* MakeCheckOpString<int, int>(const int&, const int&, const char*);
extern template std::string* MakeCheckOpString<unsigned long, unsigned long>(
    const unsigned long&, const unsigned long&, const char*);
extern template std::string* MakeCheckOpString<unsigned long, unsigned int>(
    const unsigned long&, const unsigned int&, const char*);
extern template std::string* MakeCheckOpString<unsigned int, unsigned long>(
    const unsigned int&, const unsigned long&, const char*);
extern template std::string* MakeCheckOpString<std::string, std::string>(
    const std::string&, const std::string&, const char*);

#define KOVRA_DEFINE_CHECK_OP_IMPL(name, op)                                          \
  template <class t1, class t2>                                                       \
  inline std::string* Check##name##Impl(const t1& v1, const t2& v2, const char* names) { \
    if (v1 op v2) return nullptr;                                                     \
    return MakeCheckOpString(v1, v2, names);                                          \
  }
KOVRA_DEFINE_CHECK_OP_IMPL(EQ, ==)
KOVRA_DEFINE_CHECK_OP_IMPL(NE, !=)
KOVRA_DEFINE_CHECK_OP_IMPL(LE, <=)
KOVRA_DEFINE_CHECK_OP_IMPL(LT, <)
KOVRA_DEFINE_CHECK_OP_IMPL(GE, >=)
KOVRA_DEFINE_CHECK_OP_IMPL(GT, >)
#undef KOVRA_DEFINE_CHECK_OP_IMPL

}  // namespace KovraRTC

#define CHECK(condition)    \
  if (condition) {          \
  } else                    \
    ::KovraRTC::FatalMessage(__FILE__, __LINE__, new std::string(#condition)).stream()

// A loop rather than an if, so that an else after the macro cannot bind to
// it; the body aborts, so it never runs twice.
#define CHECK_OP(name, op, val1, val2)                                                 \
  while (std::string* _result = ::KovraRTC::Check##name##Impl((val1), (val2),         \
                                                              #val1 " " #op " " #val2)) \
  ::KovraRTC::FatalMessage(__FILE__, __LINE__, _result).stream()

#define CHECK_EQ(val1, val2) CHECK_OP(EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) CHECK_OP(NE, !=, val1, val2)
#define CHECK_LE(val1, val2) CHECK_OP(LE, <=, val1, val2)
#define CHECK_LT(val1, val2) CHECK_OP(LT, <, val1, val2)
#define CHECK_GE(val1, val2) CHECK_OP(GE, >=, val1, val2)
#define CHECK_GT(val1, val2) CHECK_OP(GT, >, val1, val2)

#define FATAL() ::KovraRTC::FatalMessage(__FILE__, __LINE__).stream()

#ifdef NDEBUG
#define DCHECK(condition) \
  while (false) CHECK(condition)
#else
#define DCHECK(condition) CHECK(condition)
#endif
