// The trace service the media engine hands to the engine core: the engine's
// own log lines go through it into the media trace, so both share one file
// and one line format.
#pragma once

namespace kovra {
namespace media {

// The application's receiver of trace lines.
class ITraceCallback {
 public:
  // message is NUL-terminated at length, which counts its text plus one.
  virtual void Print(int level, const char* message, int length) = 0;

 protected:
  virtual ~ITraceCallback() {}
};

class ITraceService {
 public:
  // Destroys the service.
  virtual void release() = 0;
  // Starts the trace with a file (none for an empty path) in single-file mode
  // with a size limit (negative: none) and a level filter; true.
  virtual bool startTrace(const char* trace_file, int size, unsigned int filter) = 0;
  // Starts the trace with lines going to the callback; true.
  virtual bool startTrace(ITraceCallback* callback, unsigned int filter) = 0;
  // Removes the callback and ends this service's hold on the trace.
  virtual void stopTrace() = 0;
  virtual int setTraceFile(const char* trace_file, int size) = 0;
  // Replaces the application callback (null removes it); 0.
  virtual int setTraceCallback(ITraceCallback* callback) = 0;
  // Replaces the level filter; bit 0x8000 also echoes lines to the system log
  // while no application callback is set.
  virtual void setTraceFilter(unsigned int filter) = 0;
  // Queues one line; the text is taken as it stands, never as a format.
  virtual void addTrace(int level, int module, int id, const char* text) = 0;
  // Writes out the queued lines.
  virtual void flushTrace() = 0;

 protected:
  virtual ~ITraceService() {}
};

// A new trace service with no callback and no system-log output.
ITraceService* createTraceService();

}  // namespace media
}  // namespace kovra
