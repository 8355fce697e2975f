// Telephone events (RFC 4733) received by the jitter buffer: parsed, merged
// across repeated packets and looked up by playout timestamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

namespace KovraRTC {

struct DtmfEvent {
  uint32_t timestamp = 0;
  int event_no = 0;
  int volume = 0;
  int duration = 0;
  bool end_bit = false;

  DtmfEvent() = default;
  DtmfEvent(uint32_t ts, int ev, int vol, int dur, bool end)
      : timestamp(ts), event_no(ev), volume(vol), duration(dur), end_bit(end) {}
};

class DtmfBuffer {
 public:
  enum BufferReturnCodes {
    kOK = 0,
    kInvalidPointer = 1,
    kPayloadTooShort = 2,
    kInvalidEventParameters = 3,
    kInvalidSampleRate = 4,
  };

  explicit DtmfBuffer(int fs_hz);
  virtual ~DtmfBuffer() {}
  DtmfBuffer(const DtmfBuffer&) = delete;
  DtmfBuffer& operator=(const DtmfBuffer&) = delete;

  virtual void Flush() { buffer_.clear(); }
  static int ParseEvent(uint32_t rtp_timestamp, const uint8_t* payload, size_t payload_length,
                        DtmfEvent* event);
  virtual int InsertEvent(const DtmfEvent& event);
  // The event to play at current_timestamp, if any (event may be null).
  virtual bool GetEvent(uint32_t current_timestamp, DtmfEvent* event);
  virtual size_t Length() const { return buffer_.size(); }
  virtual bool Empty() const { return buffer_.empty(); }
  virtual int SetSampleRate(int fs_hz);

 private:
  typedef std::list<DtmfEvent> DtmfList;
  static bool CompareEvents(const DtmfEvent& a, const DtmfEvent& b);
  static bool SameEvent(const DtmfEvent& a, const DtmfEvent& b);
  bool MergeEvents(DtmfList::iterator it, const DtmfEvent& event);

  int max_extrapolation_samples_;
  int frame_len_samples_;
  DtmfList buffer_;
};

}  // namespace KovraRTC
