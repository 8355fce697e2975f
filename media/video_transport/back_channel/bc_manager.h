// The sender's side of the back channel and its quality controller: keeps
// what receivers report (good/bad pictures, intra requests, bandwidth, loss,
// bursts, delay trend), measures the round-trip delay from the picture
// reports and derives bandwidth, target rates, FEC level and intra requests.
// One process-wide instance; one copy per remote user in the private mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media/base/system/clock.h"
#include "media/video_transport/back_channel/back_channel_message.h"
#include "media/video_transport/back_channel/message_dispatcher.h"

namespace KovraRTC {

// Receives the decoding result of the frame last delivered.
class DecoderStatusCallback {
 public:
  // The result concerns the frame last delivered, so a caller has to report it before delivering
  // the next one.
  virtual void OnDecodingResult(bool key_frame, int error) = 0;
  virtual ~DecoderStatusCallback() {}
};

class IUdpReceiverRegistration {
 public:
  // The dispatcher registers itself here and ignores the returned value, so a refusal goes
  // unnoticed there. The callback is a plain pointer and has to stay alive until StopReceive is
  // called for the same type.
  virtual int StartReceive(IUdpMessagingCallback* callback, UdpReceiverType type) = 0;
  virtual int StopReceive(UdpReceiverType type) = 0;
  virtual ~IUdpReceiverRegistration() {}
};

// What the encoders read and clear per frame.
class BcFeedbackSource {
 public:
  // BcManager hands out its live array, not a copy: the contents can change under the reader, and
  // the pointer lasts only as long as the manager.
  virtual const int* GoodBadInfoSend() = 0;
  virtual int PositionInGoodBadInfoSend() = 0;
  virtual uint32_t StartFrameNumberSend() = 0;
  virtual int GetGoodBadInfSend() = 0;
  virtual int GetTargetBitrate() = 0;
  virtual int GetBandwidth() = 0;
  virtual int GetBadPictureCountSend() = 0;
  virtual int GetIntraRequestSend() = 0;
  virtual bool GetBandwidthSendFlag() = 0;
  virtual int GetInitialBandwidthSendFlag() = 0;
  virtual void SetIntraRequestSend(int state) = 0;
  virtual void ResetBadPictureCountSend() = 0;
  virtual void InreaseBadPictureCountSend() = 0;
  virtual void ResetPositionInGoodBadInfoSend(uint32_t frame) = 0;
  virtual void ResetGetGoodBadInfSend() = 0;
  virtual void ResetBandwidthSendFlag() = 0;
  virtual void ResetInitialBandwidthSendFlag() = 0;
  virtual void UpdateRoundTripDelay(int count, const uint32_t* good_frames, bool* spike,
                                    int* mean_rtt) = 0;
  virtual ~BcFeedbackSource() {}
};

// The bases let one object stand at both ends of a MessageDispatcherImpl: UdpMessaging is the type
// the dispatcher registers with and sends through, and IMessageHandler is the type it calls with
// each parsed message. The encoders need only the BcFeedbackSource part.
class BcManager : public UdpMessaging,
                  public IUdpReceiverRegistration,
                  public IMessageHandler,
                  public BcFeedbackSource,
                  public DecoderStatusCallback {
 public:
  static constexpr int kGoodBadInfoInterleave = 7;
  // Capacity of GoodBad::entries, so the valid indexes are 0 to 1023.
  static constexpr int kGoodBadBufferSize = 1024;
  static constexpr int kRttWindow = 16;

  // The process-wide instance (user id 0xFFFFFFFF), made once on first use.
  static BcManager* Instance();

  // Now() and Now32() read the given clock, so passing another one replaces real time in both. It
  // is held as a plain pointer and has to outlive the manager.
  explicit BcManager(uint32_t user_id, Clock* clock = Clock::GetRealTimeClock());
  // A new lock and dispatcher, user id 0, no decoder-status handler; every
  // other field copied.
  BcManager(const BcManager& other);
  // The mutex, the atomic and the owned dispatcher cannot be copy-assigned, so state moves to
  // another manager only through the copy constructor.
  BcManager& operator=(const BcManager&) = delete;
  ~BcManager() override;

  // UdpMessaging / receiver registration.
  int Send(const char* address, int port, uint32_t user_id, const uint8_t* data,
           int length) override;
  int StartReceive(IUdpMessagingCallback* callback, UdpReceiverType type) override;
  // The dispatcher's destructor calls this if its Init registered it, so it has to work while a
  // manager is being torn down.
  int StopReceive(UdpReceiverType type) override;

  // The dispatcher passes a payload pointer into a buffer that it frees after this call, so
  // anything kept must be copied. datagram_length includes the 5 header bytes: a 12-byte datagram
  // leaves 7 payload bytes to read, whatever message.payload_length claims. message.type arrives
  // with its top bit still in place, because the dispatcher masks it only for the handler lookup.
  int OnMessage(const BackChannelMessage& message, uint32_t datagram_length) override;

  // BcFeedbackSource.
  const int* GoodBadInfoSend() override { return s_.gb.entries; }
  int PositionInGoodBadInfoSend() override;
  uint32_t StartFrameNumberSend() override;
  int GetGoodBadInfSend() override;
  int GetTargetBitrate() override;
  int GetBandwidth() override;
  int GetBadPictureCountSend() override;
  int GetIntraRequestSend() override;
  bool GetBandwidthSendFlag() override;
  int GetInitialBandwidthSendFlag() override;
  void SetIntraRequestSend(int state) override;
  void ResetBadPictureCountSend() override;
  void InreaseBadPictureCountSend() override;
  void ResetPositionInGoodBadInfoSend(uint32_t frame) override;
  void ResetGetGoodBadInfSend() override;
  void ResetBandwidthSendFlag() override;
  void ResetInitialBandwidthSendFlag() override;
  void UpdateRoundTripDelay(int count, const uint32_t* good_frames, bool* spike,
                            int* mean_rtt) override;

  void OnDecodingResult(bool key_frame, int error) override;

  int GetTargetSendRate();
  int GetEstMaxVideoBandwidth();
  int64_t GetLastGoodBadInfoMsgTime();
  int GetRequestedStreamType();
  int GetUplinkFreezeCount();
  int64_t GetUplinkFreezeTime();

  void SetMaxBandwidthSend(int kbps);
  void SetTargetSendRate(int kbps);
  void SetEstMaxVideoBandwidth(int kbps);
  void SetFecCfgLevel(int level);
  void SetAudioBitRateHeadroom(int bps);
  void SetRequestedStreamType(int type);
  int ActualSendBitrate(int rate0, int rate1);
  void EnableRapidBitrateTune(bool enable);

  // Scheme 1 turns dual stream on and any other value turns it off. The flag is static, so a call
  // changes it for the process-wide instance and the per-user copies alike.
  static void SetCodingScheme(int scheme) { dual_stream_ = (scheme == 1); }
  static bool GetDualStreamEnabled() { return dual_stream_; }
  // Shared by all managers and not owned. The atomic protects the pointer but not the object
  // behind it, so the sender has to outlive its last use through GetSender.
  static void SetSender(IBcSender* sender) { sender_ = sender; }
  static IBcSender* GetSender() { return sender_; }
  void SetDecoderStatusHandler(DecoderStatusCallback* handler);
  DecoderStatusCallback* GetDecoderStatusCallback();

  // A copied manager starts with user id 0, so the remote user's id has to be set on it after
  // construction.
  void set_user_id(uint32_t user_id);
  uint32_t user_id();

  int SendBcIntraMessage(uint32_t user_id);
  int SendBcMessage(const BackChannelMessage& message);
  bool OnIncomingMessage(const uint8_t* data, int length);

  // The sender starts a new stream (its frames numbered afresh): reports
  // naming frames it has not encoded since are taken as the earlier
  // stream's and dropped, until one names a frame of the new stream.
  void Reset();
  void check_bandwidth(int pixels, int* fec_level, int* rate_hint, int* loss_percent,
                       int key_frame_ignored, int stream);
  void UpdateBweForBroadcast(int pixels, int* mean_rtt, int* loss_percent);
  void GetRttAndLoss(int* mean_rtt, int* loss_percent);
  int GetDefaultSendBitRate();
  void GetInitBandWidth();
  void UpdateInfoAfterEncodeAFrame(uint32_t frame_number, int ignored, int bytes,
                                   int frame_type);
  void OnOutgoingMessage();
  void set_frame_number_enc(uint32_t frame_number);
  uint32_t frame_number_enc();
  void set_fec_ratio_level(int level, bool flag, int interval_ms);
  int fec_ratio_level();
  int SetFecMode(int mode);
  // Written by the VP8 encoder after each frame's set_fec_ratio_level.
  std::atomic<int> frame_kind_{0};

  // Both conversions are static and see no manager state, so the caller supplies the dual-stream
  // flag and the headroom. The headroom is in kbps here but in bps in SetAudioBitRateHeadroom:
  // 32000 there corresponds to 32 here.
  static int maxSendBr2MaxBw(int max_send, int fallback, int stream, bool dual, int headroom_kbps);
  static int maxBw2MaxSendBr(int bandwidth, int stream, bool dual, int headroom_kbps);
  void SetInitNetworkStatistics(int bandwidth_kbps, double ignored);

  // Read-outs for tests and diagnostics (under the lock).
  struct Snapshot {
    int bandwidth, peer_bandwidth, target_send_rate, video_target, fec_level, intra_state;
    double last_loss, smoothed_loss;
    int max_burst, common_burst, common_burst_count, rate_spread, delay, min_delay;
    int rtt_mean, rtt_smoothed, rtt_baseline, rtt_latest, rtt_count;
    bool report_flag;
    int rate_hint;
    int64_t last_decrease_ms;
    bool freeze;
    int requested_stream_by_peer;
    bool type9, type10, type13;
  };
  // Returned by value, so the fields describe one moment and do not follow later reports.
  Snapshot GetSnapshot();
  // Test seam: sets the round-trip and delay state the bandwidth check reads.
  void SetRttStateForTest(int latest, int mean, int baseline, int smoothed, int count);
  void SetBandwidthForTest(int bandwidth, int peer_bandwidth, int delay, int min_delay);
  void SetLossForTest(double last_loss, double smoothed_loss);

 private:
  // Lives inside State and holds no pointers, so each copied manager gets its own independent
  // picture history.
  struct GoodBad {
    uint32_t start = 0;
    uint32_t last_consumed = 0;
    int last_count = 0;
    int entries[kGoodBadBufferSize] = {0};
    int position = 0;
    bool received = false;
    bool received_copy = false;
    int64_t update_time = 0;
    bool seen = false;
    int64_t report_time = 0;
    int64_t last_report_time = 0;
  };

  void RegisterHandlers();
  void ResetLocked();
  void HandleNetworkReport(const uint8_t* payload, int available);
  void HandleGoodBad(const uint8_t* payload, int available);
  void AppendGoodBad(const uint8_t* payload, int available, int n, uint32_t w);
  void BcmFecDecode(const uint8_t* payload, int available, int n, uint32_t w);
  void UpdateRoundTripDelayLocked(int count, const uint32_t* good_frames, bool* spike,
                                  int* mean_rtt);
  void GetInitBandWidthLocked();
  double RttSamplesMean() const;
  // Keeps only the low 32 bits of the millisecond clock. A reading of 2147483648, about 24.9 days,
  // comes out negative, so the 64-bit Now() is the one for times that are stored or compared over
  // long spans.
  int Now32() { return static_cast<int>(clock_->TimeInMilliseconds()); }
  int64_t Now() { return clock_->TimeInMilliseconds(); }

  // These two are atomic because their static accessors take no lock, and lock_ could not help: it
  // belongs to one manager, while these are shared by all of them.
  static std::atomic<IBcSender*> sender_;
  static std::atomic<bool> dual_stream_;

  // Recursive, so a method that already holds it can call another one that takes it; with a plain
  // mutex that thread would deadlock.
  std::recursive_mutex lock_;
  Clock* clock_;
  // Kept outside State, as is the decoder-status handler, because a copy must not take over either
  // of them.
  uint32_t user_id_;
  DecoderStatusCallback* decoder_status_ = nullptr;
  // Its destructor calls StopReceive on its transport. Members are destroyed in reverse order, so
  // being declared after lock_ keeps the lock alive until the dispatcher is gone.
  std::unique_ptr<MessageDispatcherImpl> dispatcher_;
  IUdpMessagingCallback* receivers_[2] = {nullptr, nullptr};

  // Everything a copy takes over.
  struct State {
    int64_t last_message_time = -1;
    int intra_state = 0;
    GoodBad gb;
    int bad_picture_count = 0;

    int max_send_bandwidth = 0;
    int peer_bandwidth = 0;
    int video_target = 0;
    int target_send_rate = -1;
    int default_send_rate = -1;
    int actual_rates[2] = {0, 0};
    int headroom_bps = 0;
    int est_bandwidth = 0;
    int bandwidth = 0;
    int target_send_rate_bps = 0;
    int kept_target = 0;
    int kept_bandwidth = 0;
    bool use_kept = false;

    double last_loss = 0.0;
    double smoothed_loss = 0.0;
    int loss_q15 = 0, max_burst = 0, common_burst = 0, common_burst_count = 0;
    int rate_spread = 0, delay = 0, min_delay = 0;
    uint32_t spread_word = 0, delay_word = 0;
    bool report_flag = false;
    int initial_bandwidth_flag = 1;
    bool initial_check = true;

    // Frame numbers have 32 bits but there are only 256 slots, so slots are reused and an entry is
    // meaningful only for a recent frame. The separate flag array tells an empty slot from a
    // recorded time of 0.
    int64_t encode_time[256] = {0};
    bool encode_time_set[256] = {false};
    uint8_t frame_type[256] = {0};
    // Holds at most kRttWindow samples, so a position in it has to wrap from 15 back to 0.
    int rtt_ring[kRttWindow] = {0};
    int rtt_count = 0;
    int rtt_pos = 0;
    int rtt_sum = 0;
    int rtt_latest = 0;
    int rtt_mean = 0;
    int rtt_prev_mean = 0;
    int rtt_smoothed = 0;
    int rtt_baseline = 0;
    int rtt_rises = 0, rtt_falls = 0;
    bool rtt_key_frame = false;
    int rtt_lowest = 0;

    int frames_encoded = 0;
    int frame_count = 0;
    int64_t byte_sum = 0;
    int mean_frame_size = 24;
    uint32_t frame_number_enc = 0;
    bool new_stream = false;  // Reset, and no report on the new stream taken yet
    bool encoded_since_reset = false;
    uint32_t newest_encoded = 0;
    int fec_level = 0;
    int fec_cfg_level = 0;
    int fec_mode = 0;
    int64_t last_fec_time = -1;

    int requested_stream = 0;
    int peer_stream_type = 0;
    bool type9_flag = false, type10_flag = false, type13_flag = false;

    bool freeze = false;
    int freeze_count = 0;
    int64_t freeze_time = 0;
    int64_t freeze_start = 0;

    int rate_hint = 0;
    int64_t last_check_time = -1;
    int64_t last_decrease_time = 0;
    bool rapid_tune = false;
  };
  // Contains only plain values and fixed arrays, so one assignment copies it completely. A field
  // added to State reaches the per-user copies by itself; a member added beside s_ has to be
  // handled in the copy constructor.
  State s_;
};

}  // namespace KovraRTC
