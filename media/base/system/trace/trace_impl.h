// The process-wide trace instance: line formatting, the two queue banks, the
// writer thread, the trace file with its roll-over, and the callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

class CriticalSectionWrapper;
class EventWrapper;
class FileWrapper;
class ThreadWrapper;

// Bytes of one queued line (and of a formatted message).
constexpr int kTraceMaxMessageSize = 256;
// Entries of one queue bank.
constexpr int kTraceMaxQueue = 500;
// Rows written to a file before the roll-over rule is applied.
constexpr uint32_t kTraceMaxFileRows = 1000;
// The writer gathers lines for up to this long after the first one of a
// batch arrives, instead of waking for every line...
constexpr unsigned long kTraceBatchMs = 100;
// ...unless this many are waiting: then it writes at once, well before the
// bank fills and lines would be dropped.
constexpr uint16_t kTraceWakeLines = kTraceMaxQueue / 2;
// Written lines reach the disk at least this often even while new lines
// keep the writer from ever waiting a whole second idle.
constexpr int64_t kTraceFlushIntervalMs = 1000;

enum CountOperation { kRelease = 0, kAddRef = 1, kAddRefNoCreate = 2 };

class TraceImpl {
 public:
  virtual ~TraceImpl();

  static TraceImpl* CreateInstance();
  // A reference to the instance when it exists and level passes the filter;
  // give it back with StaticInstance(kRelease).
  static TraceImpl* GetTrace(TraceLevel level = kTraceAll);
  static TraceImpl* StaticInstance(CountOperation count_operation,
                                   TraceLevel level = kTraceAll);

  int32_t SetTraceFileImpl(const char* file_name, uint32_t file_counter, uint32_t size_limit);
  int32_t TraceFileImpl(char file_name[1024]);
  int32_t SetTraceCallbackImpl(TraceCallback* callback);

  // msg is the already formatted message.
  void AddImpl(TraceLevel level, TraceModule module, int32_t id, const char* msg);

  bool TraceCheck(TraceLevel level) const;
  void FlushImpl();

  // The writer thread's step.
  static bool Run(void* obj);
  bool Process();
  // Whether the caller is the writer thread.
  bool OnWriterThread() const;

  // path with "_<n>" inserted before the extension of its file name.
  static std::string CreateFileName(const std::string& path, uint32_t n);
  // name with its "_<number>" (or, lacking one, the end of its stem) replaced
  // by "_<n>".
  static std::string UpdateFileName(const std::string& name, uint32_t n);


 protected:
  TraceImpl();

  // The time stamp; -1 when the clock cannot be read.
  virtual int32_t AddTime(char* trace_message, TraceLevel level) = 0;
  virtual int32_t AddBuildInfo(char* trace_message) const = 0;
  virtual int32_t AddDateTimeInfo(char* trace_message) const = 0;

  // Stops the writer thread and closes the file; the subclass destructor calls
  // it while its own part (the time stamp) still exists.
  void StopThread();

 private:
  bool StartThread();

  int32_t AddLevel(char* sz_message, TraceLevel level) const;
  int32_t AddThreadId(char* trace_message, int32_t space) const;
  int32_t AddMessage(char* trace_message, const char* msg, int32_t written_so_far) const;
  // Returns the lines now waiting in the active bank.
  uint16_t AddMessageToList(const char* trace_message, uint16_t length, TraceLevel level);
  uint16_t QueuedLines() const;
  void WriteToFile();
  bool RollOver();
  void WriteHeaders();

  CriticalSectionWrapper* critsect_interface_;
  std::atomic<TraceCallback*> callback_{nullptr};
  uint32_t row_count_text_ = 0;
  uint32_t file_count_text_ = 0;
  uint32_t file_count_text_max_ = 0;
  uint32_t size_limit_ = 0;
  // Whether a trace file is configured; adders read it to choose the
  // overflow rule without touching the file's lock.
  std::atomic<bool> file_configured_{false};

  std::unique_ptr<FileWrapper> trace_file_;
  ThreadWrapper* thread_;
  EventWrapper* event_;
  bool thread_stopped_ = false;
  bool thread_ended_ = true;
  std::atomic<uint32_t> writer_thread_id_{0};
  // When the writer last flushed the file (steady clock, ms); its own.
  int64_t last_flush_ms_ = 0;

  CriticalSectionWrapper* critsect_array_;
  uint16_t next_free_idx_[2];
  TraceLevel level_[2][kTraceMaxQueue];
  uint16_t length_[2][kTraceMaxQueue];
  char* message_queue_[2][kTraceMaxQueue];
  uint8_t active_queue_ = 0;
};

}  // namespace KovraRTC
