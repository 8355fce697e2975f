// Hook for an external event tracer. Nothing installs one by default, so
// trace events are off and cost one load of a disabled flag.
#pragma once

namespace KovraRTC {

typedef const unsigned char* (*GetCategoryEnabledPtr)(const char* name);
typedef void (*AddTraceEventPtr)(char phase, const unsigned char* category_enabled,
                                 const char* name, unsigned long long id, int num_args,
                                 const char** arg_names, const unsigned char* arg_types,
                                 const unsigned long long* arg_values, unsigned char flags);

// Installs the two functions (none: removes them).
void SetupEventTracer(GetCategoryEnabledPtr get_category_enabled_ptr,
                      AddTraceEventPtr add_trace_event_ptr);

class EventTracer {
 public:
  // The category's enabled flag; with no tracer, a constant zero byte.
  static const unsigned char* GetCategoryEnabled(const char* name);

  // Forwarded to the installed tracer; nothing without one.
  static void AddTraceEvent(char phase, const unsigned char* category_enabled, const char* name,
                            unsigned long long id, int num_args, const char** arg_names,
                            const unsigned char* arg_types,
                            const unsigned long long* arg_values, unsigned char flags);
};

namespace trace_event_internal {

// Emits the end event ('E') of a scope when its category is enabled.
class TraceEndOnScopeClose {
 public:
  TraceEndOnScopeClose() : category_enabled_(nullptr), name_(nullptr) {}
  ~TraceEndOnScopeClose() {
    if (category_enabled_ != nullptr) AddEventIfEnabled();
  }
  TraceEndOnScopeClose(const TraceEndOnScopeClose&) = delete;
  TraceEndOnScopeClose& operator=(const TraceEndOnScopeClose&) = delete;

  void Initialize(const unsigned char* category_enabled, const char* name) {
    category_enabled_ = category_enabled;
    name_ = name;
  }

 private:
  void AddEventIfEnabled();

  const unsigned char* category_enabled_;
  const char* name_;
};

}  // namespace trace_event_internal
}  // namespace KovraRTC
