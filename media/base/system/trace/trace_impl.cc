#include "media/base/system/trace/trace_impl.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/file_wrapper.h"
#include "media/base/system/sleep.h"
#include "media/base/system/thread_wrapper.h"
#include "media/base/system/trace/platform/linux/trace_posix.h"

namespace KovraRTC {

namespace {

const char kMissingMessagesWarning[] = "WARNING MISSING TRACE MESSAGES\n";
constexpr uint16_t kMissingMessagesWarningLength = 31;
static_assert(sizeof(kMissingMessagesWarning) - 1 == kMissingMessagesWarningLength,
              "warning line length");

// Guards the instance pointer and the reference count. Created on first use
// and never destroyed, so that late users at exit still find it.
CriticalSectionWrapper* StaticLock() {
  static CriticalSectionWrapper* const lock = CriticalSectionWrapper::CreateCriticalSection();
  return lock;
}

TraceImpl* g_instance = nullptr;
uint32_t g_reference_count = 0;

// Start of the file-name part of a path (after its last '/').
size_t FileNameStart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the extension's '.' within the file-name part, or the end of
// the path. A '.' opening the file name (a hidden file) is not an extension.
size_t ExtensionStart(const std::string& path) {
  const size_t name_start = FileNameStart(path);
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot <= name_start) return path.size();
  return dot;
}

std::string NumberSuffix(uint32_t n) {
  char suffix[16];
  snprintf(suffix, sizeof(suffix), "_%lu", static_cast<unsigned long>(n));
  return suffix;
}

}  // namespace

std::atomic<uint32_t> Trace::level_filter_{kTraceDefault};

// ---------------------------------------------------------------------------
// Static entry points.

void Trace::CreateTrace() { TraceImpl::StaticInstance(kAddRef); }

void Trace::ReturnTrace() { TraceImpl::StaticInstance(kRelease); }

int32_t Trace::TraceFile(char file_name[1024]) {
  TraceImpl* trace = TraceImpl::GetTrace();
  if (trace == nullptr) return -1;
  const int32_t result = trace->TraceFileImpl(file_name);
  ReturnTrace();
  return result;
}

int32_t Trace::SetTraceFile(const char* file_name, uint32_t file_counter, uint32_t size_limit) {
  TraceImpl* trace = TraceImpl::GetTrace();
  if (trace == nullptr) return -1;
  const int32_t result = trace->SetTraceFileImpl(file_name, file_counter, size_limit);
  ReturnTrace();
  return result;
}

int32_t Trace::SetTraceCallback(TraceCallback* callback) {
  TraceImpl* trace = TraceImpl::GetTrace();
  if (trace == nullptr) return -1;
  const int32_t result = trace->SetTraceCallbackImpl(callback);
  ReturnTrace();
  return result;
}

void Trace::Add(TraceLevel level, TraceModule module, int32_t id, const char* msg, ...) {
  TraceImpl* trace = TraceImpl::GetTrace(level);
  if (trace == nullptr) return;
  if (trace->TraceCheck(level)) {
    char temp_buff[kTraceMaxMessageSize];
    const char* buff = "";
    if (msg != nullptr) {
      va_list args;
      va_start(args, msg);
      // At most 254 characters of message.
      vsnprintf(temp_buff, kTraceMaxMessageSize - 1, msg, args);
      va_end(args);
      buff = temp_buff;
    }
    trace->AddImpl(level, module, id, buff);
  }
  ReturnTrace();
}

void Trace::Flush() {
  TraceImpl* trace = TraceImpl::GetTrace();
  if (trace == nullptr) return;
  trace->FlushImpl();
  ReturnTrace();
}

// ---------------------------------------------------------------------------
// Reference counting.

TraceImpl* TraceImpl::CreateInstance() { return new TracePosix(); }

TraceImpl* TraceImpl::GetTrace(TraceLevel level) { return StaticInstance(kAddRefNoCreate, level); }

TraceImpl* TraceImpl::StaticInstance(CountOperation count_operation, TraceLevel level) {
  // A line that the filter drops costs no lock at all.
  if (count_operation == kAddRefNoCreate && level != kTraceAll &&
      (level & Trace::level_filter_.load()) == 0) {
    return nullptr;
  }
  TraceImpl* created = nullptr;
  TraceImpl* destroyed = nullptr;
  TraceImpl* result = nullptr;
  CriticalSectionWrapper* lock = StaticLock();
  lock->Enter();
  if (count_operation == kAddRefNoCreate && g_instance == nullptr) {
    lock->Leave();
    return nullptr;
  }
  if (count_operation == kAddRef || count_operation == kAddRefNoCreate) {
    if (++g_reference_count == 1) {
      g_instance = CreateInstance();
      created = g_instance;
    }
  } else if (g_reference_count > 0) {
    if (--g_reference_count == 0) {
      destroyed = g_instance;
      g_instance = nullptr;
    }
  }
  result = g_instance;
  lock->Leave();

  // The writer thread starts outside the lock: its first line (which takes a
  // reference of its own) is queued before CreateTrace returns.
  if (created != nullptr) created->StartThread();
  if (destroyed != nullptr) {
    if (destroyed->OnWriterThread()) {
      // A callback on the writer thread traced while the last holder let go:
      // the writer cannot stop itself, so another thread tears it down.
      std::thread([destroyed] { delete destroyed; }).detach();
    } else {
      delete destroyed;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Instance.

TraceImpl::TraceImpl()
    : critsect_interface_(CriticalSectionWrapper::CreateCriticalSection()),
      trace_file_(FileWrapper::Create()),
      thread_(ThreadWrapper::CreateThread(TraceImpl::Run, this, kLowPriority, "Trace")),
      event_(EventWrapper::Create()),
      critsect_array_(CriticalSectionWrapper::CreateCriticalSection()),
      next_free_idx_() {
  trace_file_->AutoReopen();
  // Every line buffer is allocated here once; adding a line allocates nothing.
  for (int m = 0; m < 2; ++m) {
    for (int n = 0; n < kTraceMaxQueue; ++n) {
      message_queue_[m][n] = new char[kTraceMaxMessageSize];
      level_[m][n] = kTraceNone;
      length_[m][n] = 0;
    }
  }
}

bool TraceImpl::StartThread() {
  if (thread_ == nullptr || event_ == nullptr) return false;
  unsigned int tid = 0;
  return thread_->Start(tid);
}

void TraceImpl::StopThread() {
  if (thread_stopped_) return;
  thread_stopped_ = true;
  bool stopped = true;
  if (thread_ != nullptr && event_ != nullptr) {
    // Lets the writer put out what is queued, then ends it.
    event_->Set();
    SleepMs(10);
    thread_->SetNotAlive();
    event_->Set();
    stopped = thread_->Stop();
  }
  thread_ended_ = stopped;
  // A writer that did not end still holds the interface lock in a callback.
  if (!stopped) return;
  CriticalSectionScoped lock(critsect_interface_);
  WriteToFile();  // Whatever came in after the writer's last batch.
  trace_file_->Flush();
  trace_file_->CloseFile();
  file_configured_ = false;
}

TraceImpl::~TraceImpl() {
  StopThread();
  if (thread_ != nullptr) {
    // A writer stuck in a callback cannot be stopped; its objects are then
    // left alive rather than freed under it.
    if (!thread_ended_) {
      trace_file_.release();
      return;
    }
    delete thread_;
  }
  delete event_;
  for (int m = 0; m < 2; ++m) {
    for (int n = 0; n < kTraceMaxQueue; ++n) delete[] message_queue_[m][n];
  }
  delete critsect_array_;
  delete critsect_interface_;
}

bool TraceImpl::TraceCheck(TraceLevel level) const {
  return (level & Trace::level_filter_.load()) != 0;
}

int32_t TraceImpl::AddLevel(char* sz_message, TraceLevel level) const {
  const char* word;
  switch (level) {
    case kTraceInfo:
      word = "INFO    ";
      break;
    case kTraceWarning:
      word = "WARN    ";
      break;
    case kTraceError:
      word = "ERROR   ";
      break;
    case kTraceCritical:
      word = "FATAL   ";
      break;
    case kTraceApiCall:
      word = "APICALL ";
      break;
    case kTraceModuleCall:
      word = "MODCALL ";
      break;
    case kTraceMemory:
      word = "MEMORY  ";
      break;
    case kTraceTimer:
      word = "TIMER   ";
      break;
    case kTraceStream:
      word = "STREAM  ";
      break;
    case kTraceDebug:
      word = "DEBUG   ";
      break;
    case kTraceDebugInfo:
      word = "DBGINFO ";
      break;
    case kTraceTerseInfo:
      word = "        ";
      break;
    default:
      return 0;
  }
  memcpy(sz_message, word, 8);
  return 8;
}

int32_t TraceImpl::AddThreadId(char* trace_message, int32_t space) const {
  const int length = snprintf(trace_message, static_cast<size_t>(space), "%6u; ",
                              static_cast<unsigned>(ThreadWrapper::GetThreadId()));
  if (length < 0 || length >= space) return -1;
  return length;
}

int32_t TraceImpl::AddMessage(char* trace_message, const char* msg,
                              int32_t written_so_far) const {
  // Leaves room for the newline that replaces the terminating NUL on output.
  int32_t max_length = kTraceMaxMessageSize - 3 - written_so_far;
  if (max_length < 0) max_length = 0;
  const size_t length = strnlen(msg, static_cast<size_t>(max_length));
  memcpy(trace_message, msg, length);
  trace_message[length] = '\0';
  return static_cast<int32_t>(length) + 1;
}

void TraceImpl::AddImpl(TraceLevel level, TraceModule /*module*/, int32_t /*id*/,
                        const char* msg) {
  if (!TraceCheck(level)) return;
  char trace_message[kTraceMaxMessageSize];
  char* message_ptr = trace_message;
  int32_t ack_len = AddLevel(message_ptr, level);
  message_ptr += ack_len;

  // The time stamp holds 22 characters; the buffer has room for it.
  int32_t length = AddTime(message_ptr, level);
  if (length < 0) return;
  message_ptr += length;
  ack_len += length;

  length = AddThreadId(message_ptr, kTraceMaxMessageSize - ack_len);
  if (length < 0) return;
  message_ptr += length;
  ack_len += length;
  if (ack_len > kTraceMaxMessageSize - 1) return;

  length = AddMessage(message_ptr, msg, ack_len);
  ack_len += length;
  const uint16_t queued = AddMessageToList(trace_message, static_cast<uint16_t>(ack_len), level);
  // The first line of a batch wakes the writer, which then gathers more
  // for a moment; a long batch wakes it again to write at once. (Lines
  // that wait for a file or callback are woken out when one is set.)
  if (queued == 1 || queued >= kTraceWakeLines) event_->Set();
}

uint16_t TraceImpl::QueuedLines() const {
  CriticalSectionScoped lock(critsect_array_);
  return next_free_idx_[active_queue_];
}

uint16_t TraceImpl::AddMessageToList(const char* trace_message, uint16_t length, TraceLevel level) {
  CriticalSectionScoped lock(critsect_array_);
  uint16_t idx = next_free_idx_[active_queue_];
  if (idx >= kTraceMaxQueue) {
    if (file_configured_.load() || callback_.load() != nullptr) {
      // Someone consumes lines: keep the batch, drop the newcomer; the bank's
      // last entry already says lines are missing.
      return idx;
    }
    // Nobody consumes lines: keep the newest quarter of the bank.
    constexpr int kLastQuarterOffset = 3 * kTraceMaxQueue / 4;
    constexpr int kQuarter = kTraceMaxQueue / 4;
    for (int n = 0; n < kQuarter; ++n) {
      memcpy(message_queue_[active_queue_][n],
             message_queue_[active_queue_][n + kLastQuarterOffset], kTraceMaxMessageSize);
      level_[active_queue_][n] = level_[active_queue_][n + kLastQuarterOffset];
      length_[active_queue_][n] = length_[active_queue_][n + kLastQuarterOffset];
    }
    idx = kQuarter;
  }
  memcpy(message_queue_[active_queue_][idx], trace_message, length);
  level_[active_queue_][idx] = level;
  length_[active_queue_][idx] = length;
  next_free_idx_[active_queue_] = static_cast<uint16_t>(idx + 1);

  if (next_free_idx_[active_queue_] == kTraceMaxQueue - 1) {
    const int warning = kTraceMaxQueue - 1;
    memcpy(message_queue_[active_queue_][warning], kMissingMessagesWarning,
           sizeof(kMissingMessagesWarning));
    level_[active_queue_][warning] = kTraceWarning;
    length_[active_queue_][warning] = kMissingMessagesWarningLength;
    next_free_idx_[active_queue_] = kTraceMaxQueue;
  }
  return next_free_idx_[active_queue_];
}

namespace {
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

bool TraceImpl::Run(void* obj) { return static_cast<TraceImpl*>(obj)->Process(); }

bool TraceImpl::OnWriterThread() const {
  return writer_thread_id_.load() == ThreadWrapper::GetThreadId();
}

bool TraceImpl::Process() {
  if (writer_thread_id_.load() == 0) writer_thread_id_ = ThreadWrapper::GetThreadId();
  if (event_->Wait(1000) == kEventSignaled) {
    // A stop sets the event too and ends this wait at once.
    if (QueuedLines() < kTraceWakeLines) event_->Wait(kTraceBatchMs);
    CriticalSectionScoped lock(critsect_interface_);
    if (trace_file_->Open() || callback_.load() != nullptr) WriteToFile();
    // A steady trickle of lines never lets the wait above time out: without
    // this the file would reach the disk only when its buffer filled.
    const int64_t now = SteadyMs();
    if (now - last_flush_ms_ >= kTraceFlushIntervalMs) {
      trace_file_->Flush();
      last_flush_ms_ = now;
    }
  } else {
    CriticalSectionScoped lock(critsect_interface_);
    trace_file_->Flush();
    last_flush_ms_ = SteadyMs();
  }
  return true;
}

void TraceImpl::FlushImpl() {
  CriticalSectionScoped lock(critsect_interface_);
  if (trace_file_->Open() || callback_.load() != nullptr) WriteToFile();
  trace_file_->Flush();
}

void TraceImpl::WriteToFile() {
  // The interface lock is held across the bank swap and the write-out: two
  // writers (the thread and a Flush) must not swap twice and hand a bank
  // still being read back to the adders.
  CriticalSectionScoped interface_lock(critsect_interface_);
  uint8_t local_queue_active;
  uint16_t local_next_free_idx;
  {
    CriticalSectionScoped lock(critsect_array_);
    local_next_free_idx = next_free_idx_[active_queue_];
    next_free_idx_[active_queue_] = 0;
    local_queue_active = active_queue_;
    active_queue_ = active_queue_ == 0 ? 1 : 0;
  }
  if (local_next_free_idx == 0) return;

  bool file_usable = true;
  for (uint16_t idx = 0; idx < local_next_free_idx; ++idx) {
    char* message = message_queue_[local_queue_active][idx];
    const uint16_t length = length_[local_queue_active][idx];
    TraceCallback* callback = callback_.load();
    if (callback != nullptr) {
      message[length] = '\0';
      callback->Print(level_[local_queue_active][idx], message, length);
    }
    if (file_usable && trace_file_->Open()) {
      if (row_count_text_ > kTraceMaxFileRows && !RollOver()) {
        // The new file could not be opened: the rest of this batch does not
        // go to the file (the callback still gets it); auto-reopen retries
        // with the next batch.
        file_usable = false;
        continue;
      }
      if (row_count_text_ == 0) WriteHeaders();
      message[length - 1] = '\n';
      trace_file_->Write(message, length);
      row_count_text_++;
    }
  }
}

bool TraceImpl::RollOver() {
  row_count_text_ = 0;
  trace_file_->Flush();
  char file_name[FileWrapper::kMaxFileNameSize];
  if (file_count_text_ == 0) {
    // Single file: once it has reached the limit it becomes the one kept
    // older generation.
    if (size_limit_ == 0 || trace_file_->FileSize() < size_limit_) return true;
    if (trace_file_->FileName(file_name, sizeof(file_name)) != 0) return true;
    const std::string old_name = CreateFileName(file_name, 1);
    trace_file_->CloseFile();
    FileWrapper::Remove(old_name.c_str());
    FileWrapper::Rename(file_name, old_name.c_str());
    return trace_file_->OpenFile(file_name, false, false, true) == 0;
  }
  // Numbered files in turn.
  if (trace_file_->FileName(file_name, sizeof(file_name)) != 0) return true;
  trace_file_->CloseFile();
  file_count_text_++;
  if (file_count_text_ > file_count_text_max_) file_count_text_ = 1;
  const std::string new_name = UpdateFileName(file_name, file_count_text_);
  return trace_file_->OpenFile(new_name.c_str(), false, false, true) == 0;
}

void TraceImpl::WriteHeaders() {
  char message[kTraceMaxMessageSize + 2];
  int32_t length = AddDateTimeInfo(message);
  if (length >= 0 && length < kTraceMaxMessageSize) {
    message[length] = '\n';
    trace_file_->Write(message, length + 1);
    row_count_text_++;
  }
  length = AddBuildInfo(message);
  if (length >= 0 && length < kTraceMaxMessageSize) {
    message[length] = '\n';
    message[length + 1] = '\n';
    trace_file_->Write(message, length + 2);
    row_count_text_ += 2;
  }
}

int32_t TraceImpl::SetTraceFileImpl(const char* file_name, uint32_t file_counter,
                                    uint32_t size_limit) {
  CriticalSectionScoped lock(critsect_interface_);
  trace_file_->Flush();
  trace_file_->CloseFile();
  file_configured_ = false;
  row_count_text_ = 0;
  if (file_name == nullptr || file_name[0] == '\0') return 0;

  if (file_counter < 2) {
    file_count_text_max_ = 1;
    file_count_text_ = 0;
    size_limit_ = size_limit;
    if (trace_file_->OpenFile(file_name, false, false, true) != 0) {
      // Forget the name too, or auto-reopen would keep trying it.
      trace_file_->CloseFile();
      return -1;
    }
    // A file already past the limit starts afresh. A zero limit means no
    // limit, not "delete any existing log".
    if (size_limit_ > 0 && trace_file_->FileSize() > size_limit_) {
      trace_file_->CloseFile();
      FileWrapper::Remove(file_name);
      if (trace_file_->OpenFile(file_name, false, false, true) != 0) {
        trace_file_->CloseFile();
        return -1;
      }
    }
  } else {
    file_count_text_max_ = file_counter;
    file_count_text_ = 1;
    size_limit_ = 0;
    const std::string name = CreateFileName(file_name, 1);
    if (trace_file_->OpenFile(name.c_str(), false, false, true) != 0) {
      trace_file_->CloseFile();
      return -1;
    }
  }
  file_configured_ = true;
  // Lines that waited for a consumer go out now.
  if (QueuedLines() > 0) event_->Set();
  return 0;
}

int32_t TraceImpl::TraceFileImpl(char file_name[1024]) {
  CriticalSectionScoped lock(critsect_interface_);
  if (file_name == nullptr) return -1;
  return trace_file_->FileName(file_name, FileWrapper::kMaxFileNameSize);
}

int32_t TraceImpl::SetTraceCallbackImpl(TraceCallback* callback) {
  CriticalSectionScoped lock(critsect_interface_);
  callback_ = callback;
  // Lines that waited for a consumer go out now.
  if (callback != nullptr && QueuedLines() > 0) event_->Set();
  return 0;
}

std::string TraceImpl::CreateFileName(const std::string& path, uint32_t n) {
  const size_t extension = ExtensionStart(path);
  return path.substr(0, extension) + NumberSuffix(n) + path.substr(extension);
}

std::string TraceImpl::UpdateFileName(const std::string& name, uint32_t n) {
  const size_t name_start = FileNameStart(name);
  const size_t extension = ExtensionStart(name);
  // The last '_' of the file name before the extension; a '_' in a directory
  // name does not count.
  size_t stem_end = extension;
  for (size_t i = extension; i > name_start; --i) {
    if (name[i - 1] == '_') {
      stem_end = i - 1;
      break;
    }
  }
  return name.substr(0, stem_end) + NumberSuffix(n) + name.substr(extension);
}

}  // namespace KovraRTC
