/*
 * Writes packets with their arrival times to a dump file: a text line, a fixed-size header, then
 * one record per packet. Start() opens the file and sets the time origin, DumpPacket() appends
 * records relative to it, and Stop() or destruction closes it. The open FILE pointer doubles as
 * the active flag, and the public operations share one lock.
 */
#include "media/video_transport/rtp_rtcp/rtp_dump.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "media/audio_file/audio_file_path.h"
#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_transport/big_endian.h"

namespace KovraRTC {
namespace {

constexpr char kRtpDumpFirstLine[] = "#!rtpplay1.0 \n";
// Leaves out the terminating NUL, which must not reach the file.
constexpr size_t kRtpDumpFirstLineLength = sizeof(kRtpDumpFirstLine) - 1;  // 14
constexpr size_t kRtpDumpFileHeaderLength = 16;

class RtpDumpImpl : public RtpDump {
 public:
  explicit RtpDumpImpl(Clock* clock)
      : clock_(clock ? clock : Clock::GetRealTimeClock()),
        crit_(CriticalSectionWrapper::CreateCriticalSection()) {
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", "RtpDumpImpl");
  }

  ~RtpDumpImpl() override {
    // Closes without taking the lock, so no other call may still be running on the object.
    CloseFile();
    Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", "~RtpDumpImpl");
  }

  int32_t Start(const char* fileNameUTF8) override {
    if (fileNameUTF8 == nullptr) return -1;
    CriticalSectionScoped cs(crit_.get());
    // A second Start() ends the recording in progress, even if opening the new file then fails.
    CloseFile();
    const int fd = OpenConfinedAudioFile(fileNameUTF8, true);
    if (fd < 0) {
      Trace::Add(kTraceError, kTraceUtility, -1, "failed to open the specified file");
      return -1;
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      // A failed fdopen() does not take over the descriptor, so it has to be closed here. After
      // success, fclose() closes it.
      close(fd);
      Trace::Add(kTraceError, kTraceUtility, -1, "failed to open the specified file");
      return -1;
    }
    start_time_ = GetTimeInMS();
    // The header fields are all written as zero; record times count from start_time_, which is
    // kept only in memory.
    const uint8_t zeros[kRtpDumpFileHeaderLength] = {};
    if (fwrite(kRtpDumpFirstLine, 1, kRtpDumpFirstLineLength, file_) != kRtpDumpFirstLineLength ||
        fwrite(zeros, 1, sizeof(zeros), file_) != sizeof(zeros)) {
      Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
      CloseFile();
      return -1;
    }
    return 0;
  }

  int32_t Stop() override {
    CriticalSectionScoped cs(crit_.get());
    CloseFile();
    return 0;
  }

  bool IsActive() const override {
    CriticalSectionScoped cs(crit_.get());
    return file_ != nullptr;
  }

  int32_t DumpPacket(const uint8_t* packet, uint16_t packetLength) override {
    CriticalSectionScoped cs(crit_.get());
    // Checked before the arguments, so callers may pass packets without asking IsActive(), and
    // even a null packet gets 0 while nothing records.
    if (file_ == nullptr) return 0;
    if (packet == nullptr || packetLength == 0) return -1;
    const bool is_rtcp = RTCP(packet, packetLength);
    // The record length counts its own 8-byte header and must fit 16 bits.
    if (packetLength > 0xFFFF - 8) return -1;
    uint8_t hdr[8];
    PutU16(hdr, static_cast<uint16_t>(packetLength + 8));
    // A zero here marks the record as RTCP. A 100-byte RTP packet is stored with lengths 108 and
    // 100, an RTCP packet of the same size with 108 and 0.
    PutU16(hdr + 2, is_rtcp ? 0 : packetLength);
    // Unsigned subtraction stays right when the 32-bit millisecond count wraps: a start at
    // 0xFFFFFFF0 and a packet at 0x10 give 32 ms.
    PutU32(hdr + 4, GetTimeInMS() - start_time_);
    if (fwrite(hdr, 1, sizeof(hdr), file_) != sizeof(hdr) || fwrite(packet, 1, packetLength, file_) != packetLength) {
      Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
      return -1;
    }
    return 0;
  }

 private:
  // Compares the whole second byte, in which RTP keeps its marker bit on top. RTP payload type 96
  // reads as 96 or, with the marker, 224, and neither is taken for RTCP.
  static bool RTCP(const uint8_t* packet, uint16_t length) {
    if (length < 2) return false;
    const uint8_t payload_type = packet[1];
    return payload_type == 192 || (payload_type >= 200 && payload_type <= 207);
  }

  uint32_t GetTimeInMS() const { return static_cast<uint32_t>(clock_->TimeInMilliseconds()); }

  // Expects the caller to hold the lock, or to be the destructor. Resetting file_ makes a repeated
  // call harmless.
  void CloseFile() {
    if (file_ == nullptr) return;
    fflush(file_);
    fclose(file_);
    file_ = nullptr;
  }

  Clock* clock_;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  FILE* file_ = nullptr;
  uint32_t start_time_ = 0;
};

}  // namespace

RtpDump* RtpDump::CreateRtpDump(Clock* clock) { return new RtpDumpImpl(clock); }

void RtpDump::DestroyRtpDump(RtpDump* object) { delete object; }

}  // namespace KovraRTC
