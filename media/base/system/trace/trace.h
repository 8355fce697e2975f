// The media stack's process-wide trace: callers hand it a level, a module
// number, an id and a printf-style message; a low-priority writer thread puts
// the formatted lines into a trace file and/or hands them to a callback.
#pragma once

#include <atomic>
#include <cstdint>

// The trace formats with mingw's own printf in the Windows build
// (__USE_MINGW_ANSI_STDIO), which reads the C99 forms such as %zu; the
// compiler's plain "printf" check there means the old run time's.
#if defined(__MINGW32__)
#define KOVRA_TRACE_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define KOVRA_TRACE_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

namespace KovraRTC {

// Bit flags; a line's level is one of them.
enum TraceLevel : uint32_t {
  kTraceNone = 0x0000,
  kTraceInfo = 0x0001,        // "INFO    "
  kTraceWarning = 0x0002,     // "WARN    "
  kTraceError = 0x0004,       // "ERROR   "
  kTraceCritical = 0x0008,    // "FATAL   "
  kTraceApiCall = 0x0010,     // "APICALL "
  kTraceModuleCall = 0x0020,  // "MODCALL "
  kTraceMemory = 0x0100,      // "MEMORY  "
  kTraceTimer = 0x0200,       // "TIMER   "
  kTraceStream = 0x0400,      // "STREAM  "
  kTraceDebug = 0x0800,       // "DEBUG   "
  kTraceDebugInfo = 0x1000,   // "DBGINFO "
  kTraceTerseInfo = 0x2000,   // eight blanks
  kTraceDefault = 0x00FF,     // the filter's initial value
  kTraceAll = 0xFFFF          // any level (reference counting only)
};

// The calling component; accepted everywhere, never printed.
enum TraceModule : int32_t {
  kTraceUndefined = 0,
  kTraceVoice = 1,
  kTraceVideo = 2,
  kTraceUtility = 3,
  kTraceRtpRtcp = 4,
  kTraceTransport = 5,
  kTraceSrtp = 6,
  kTraceAudioCoding = 7,
  kTraceAudioMixerServer = 8,
  kTraceAudioMixerClient = 9,
  kTraceFile = 10,
  kTraceAudioProcessing = 11,
  kTraceVideoCoding = 16,
  kTraceVideoMixer = 17,
  kTraceAudioDevice = 18,
  kTraceVideoRenderer = 20,
  kTraceVideoCapture = 21,
  kTraceVideoProcessing = 22,
  kTraceMediaEngine = 256,
  kTraceChatEngine = 257
};

// Receives every written line on the writer thread (or on a thread calling
// Flush) with the trace's interface lock held: it must not call back into
// SetTraceFile, SetTraceCallback or Flush.
class TraceCallback {
 public:
  // message is NUL-terminated at length, which counts its text plus one.
  virtual void Print(TraceLevel level, const char* message, int length) = 0;

 protected:
  virtual ~TraceCallback() {}
  TraceCallback() {}
};

class Trace {
 public:
  // Adds a reference to the process-wide trace, creating it on the first.
  static void CreateTrace();
  // Drops a reference; the last one destroys the trace.
  static void ReturnTrace();

  // A line is kept only when its level AND this mask is non-zero. Written by
  // whoever sets the filter, read without a lock.
  static std::atomic<uint32_t> level_filter_;
  static void set_level_filter(uint32_t filter) { level_filter_ = filter; }
  static uint32_t level_filter() { return level_filter_; }

  // Copies the current file name (up to 1024 bytes, terminated); 0 or -1.
  static int32_t TraceFile(char file_name[1024]);

  // Selects the trace file. file_counter below 2: one file, rolled over to
  // the name with "_1" before its extension once it reaches size_limit bytes
  // (0: no limit). 2 or more: numbered files _1 .. _file_counter in turn.
  // An empty name closes the file. 0, or -1 with no trace or when the file
  // cannot be opened.
  static int32_t SetTraceFile(const char* file_name, uint32_t file_counter = 1,
                              uint32_t size_limit = 0);

  // Installs (none: removes) the callback; 0, or -1 with no trace.
  static int32_t SetTraceCallback(TraceCallback* callback);

  // Formats and queues one line; never touches the disk.
  static void Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...)
      KOVRA_TRACE_FORMAT(4, 5);

  // Writes out everything queued now, then flushes the file.
  static void Flush();
};

}  // namespace KovraRTC
