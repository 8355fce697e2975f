// Receiving end of the private packet mode, one per remote user: collects
// the packets of each frame, releases frames in frame-number order (a gap is
// given up after kGapWaitMs, before the first release after kFirstFrameWaitMs),
// rebuilds lost data packets from the parity, holds
// frames for the playout delay and delivers them on "videoDecodeThread".
// Reports good/bad pictures, intra requests and network statistics back to
// the sender. Lock order: this decoder, then its manager, then the
// manager's dispatcher.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/private_fec/packet_reader.h"

namespace KovraRTC {

class EventWrapper;
class ThreadWrapper;

struct RecvPacket {
  std::vector<uint8_t> data;
  int length = 0;
  int index = 0;
  uint16_t sequence = 0;
};

struct RecvRingBuf {
  std::vector<RecvPacket> packets;
  int64_t decodable_since_ms = -1;
  uint32_t frame_number = 0;
  uint32_t timestamp = 0;
  int k = 0;
  int m = 0;
  int packet_length = 0;
  int stream_flag = 0;
  bool only_data = true;
  bool decodable = false;
  bool key_frame = false;
  uint8_t rotation = 0;
};

struct RecvPacketInfo {
  uint32_t ssrc = 0;
  uint32_t frame_number = 0;
  int k = 0, m = 0, index = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  int payload_type = 0;
  int marker = 0;
  uint8_t rotation = 0;
};

class FecDecoder : public DecoderStatusCallback {
 public:
  // Work rows are this long; longer packets are refused.
  static constexpr int kWorkRowSize = 1500;
  static constexpr int kOutputSize = 512 * 1024;
  static constexpr int kMaxPending = 16;
  // How long a whole frame waits for a missing one before it: long enough
  // for the receiver's request and the sender's answer to cross the media
  // edge twice (a lost one asked again after 20 ms). At 30 ms, frames that
  // the answers completed 40 to 80 ms later were given up, and with them
  // every frame up to the next key frame.
  static constexpr int64_t kGapWaitMs = 100;
  // Before the first release since the start or a reset there is nothing a
  // request could complete in order: the frames before it belong to no one
  // (a sender numbers from 1, a stream switch starts mid-stream), so the
  // first whole frame waits only this long.
  static constexpr int64_t kFirstFrameWaitMs = 30;
  static constexpr int kResultWindow = 1024;
  static constexpr int kMapSize = kReceptionMapSize;
  // Released frames waiting for the decode thread; beyond this the oldest
  // is dropped (it stays bad in the reports).
  static constexpr size_t kMaxReady = 181;
  // Sequence numbers below the highest received that a loss report leaves
  // for later, since reordered packets may still fill them.
  static constexpr int kReorderAllowance = 8;

  // The bool is ignored. Without start_thread (tests) no thread runs and the
  // caller drives DecodeStep.
  FecDecoder(uint32_t user_id, bool ignored, Clock* clock = nullptr, bool start_thread = true);
  ~FecDecoder() override;

  FecDecoder(const FecDecoder&) = delete;
  FecDecoder& operator=(const FecDecoder&) = delete;

  void RegisterDecodeCallBack(IRebuiltFrameReceiver* receiver);
  void SetBcManager(BcManager* manager);

  // 1 a frame was released, 0 stored/duplicate/old, -1 invalid or outside
  // the window, -4 the decoder reset itself.
  int Decode(const uint8_t* packet, int length, bool key_frame);
  bool StopDecodeThread();
  void OnDecodingResult(bool key_frame, int error) override;
  void send_intra_request();
  // keep_status: the frames stored so far stay (the first stream a new
  // user's packets report, which the stored frames already belong to);
  // otherwise the status is reset as on every change of stream.
  void ResetBwEst(int stream_factor, bool keep_status = false);
  int SetVideoDelay(int ms);
  int GetVideoDelayInMs();
  void try_good_bad_picture(int key_frame_mark);
  double LossRateAfterFec();

  // One pass of the decode thread after its wait: release, hold, rebuild,
  // deliver. True while the decoder is alive.
  bool DecodeStep();
  bool has_thread() const { return thread_ != nullptr; }

  // Totals since creation, written to the trace when the decoder goes.
  struct Counts {
    uint64_t released_in_order = 0;
    uint64_t released_past_gap = 0;  // frames released with a gap before them
    uint64_t frames_given_up = 0;    // frame numbers in those gaps
    uint64_t rebuilt_from_parity = 0;
    uint64_t late_packets = 0;       // packets of frames already released
    uint64_t intra_requests = 0;
    // Network reports sent, and the sum of their loss (per mille), which
    // the sender's protection level and rate follow.
    uint64_t reports = 0;
    uint64_t reported_loss_permille = 0;
  };
  Counts counts();

  // Read-outs for tests.
  int PendingCount();
  size_t ReadyCount();
  int64_t LastReleased();
  uint8_t MapEntryForSequence(uint32_t unwrapped_sequence);
  int ReceivedCount();

  // The column rebuild of one frame into out; the frame's length or -1.
  static int DecodeAFrame(const RecvRingBuf* frame, uint8_t** work_rows, uint8_t* out);
  // Whether a data packet of the frame was missing (the parity stood in).
  static bool RebuiltFromParity(const RecvRingBuf& frame);

 private:
  static bool Run(void* obj);
  bool ProcessDecode();
  bool GetPacketInfo(const uint8_t* packet, int length, RecvPacketInfo* info);
  int InsertPacket(const uint8_t* packet, int length, bool key_frame,
                   std::unique_ptr<RecvRingBuf>* released);
  int IsAnyFrameReady2Decode(std::unique_ptr<RecvRingBuf>* released);
  void OnFrameReleased(std::unique_ptr<RecvRingBuf> frame, bool signal);
  void MarkFecSavedFrames(const RecvRingBuf& frame);
  void send_good_bad_picture(bool key_frame_mark);
  void AdvanceWindow();
  void FEC_ResetStatus();
  void BandwidthEstimation(const uint8_t* packet, int length);
  void ReportNetworkStatistics(uint32_t bandwidth_kbps, int32_t rate_spread, int32_t delay_trend,
                               uint16_t high_sequence);
  int64_t Now() { return clock_->TimeInMilliseconds(); }

  uint32_t user_id_;
  Clock* clock_;
  std::recursive_mutex lock_;
  BcManager* bcm_;
  IRebuiltFrameReceiver* receiver_ = nullptr;
  int payload_type_ = 100;
  int stream_factor_ = 3;
  bool not_high_stream_ = false;

  // Frame ordering.
  std::list<std::unique_ptr<RecvRingBuf>> pending_;
  std::deque<std::unique_ptr<RecvRingBuf>> ready_;
  int64_t last_released_ = -1;
  bool gap_waiting_ = false;
  int64_t gap_time_ = 0;
  int64_t last_release_time_ = -1;
  int64_t hold_start_ = -1;
  uint32_t last_taken_ts_ = 0;
  uint32_t video_delay_ = 0;
  uint32_t last_released_ts_ = 0;

  Counts counts_;

  // Reception map.
  std::unique_ptr<ReceptionMap> map_;
  int64_t map_end_snap_[2] = {0, 0};

  // Good/bad reporting.
  uint8_t results_[kResultWindow] = {0};
  uint32_t window_start_ = 0;
  uint32_t last_handed_ = 0;
  uint32_t last_delivered_ = 0;
  std::deque<uint8_t> history_;  // most recent first
  uint32_t prev_report_end_ = 0;

  // Receive bandwidth measurement (90 kHz ticks), packet thread only.
  struct Window {
    uint32_t v[10] = {0};
    int fill = 0;
    int pos = 0;
    bool full = false;
    void Reset() { *this = Window(); }
    void AddFirst(uint32_t x) {
      if (fill < 10) v[fill++] = x;
      full = fill == 10;
    }
    void AddRing(uint32_t x) {
      v[pos] = x;
      pos = (pos + 1) % 10;
      if (fill < 10) ++fill;
      full = fill == 10;
    }
    int64_t Mean() const;
  };
  std::mutex bw_lock_;
  uint32_t bw_start_ = 0;
  uint32_t bw_last_arrival_ = 0;
  uint32_t bw_first_ts_ = 0, bw_high_ts_ = 0;
  uint16_t bw_first_seq_ = 0, bw_high_seq_ = 0;
  uint32_t bw_packets_ = 0;
  uint64_t bw_bytes_ = 0;
  bool bw_have_ssrc_ = false;
  uint32_t bw_ssrc_ = 0;
  uint32_t ssrc_first_arrival_ = 0, ssrc_first_ts_ = 0;
  Window first_arrivals_, first_timestamps_, last_arrivals_, last_timestamps_;

  double loss_after_fec_ = 0.0;

  // Resources.
  std::unique_ptr<EventWrapper> event_;
  ThreadWrapper* thread_ = nullptr;
  bool alive_ = true;
  std::unique_ptr<uint8_t[]> rows_block_;
  uint8_t* rows_[255];
  std::unique_ptr<uint8_t[]> output_;
};

}  // namespace KovraRTC
