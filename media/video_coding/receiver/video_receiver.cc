/*
 * Receives one video stream and turns its packets into decoded pictures. Packets normally enter
 * the jitter buffer of the main receiver, and a pump call later takes out a frame, checks H.264
 * references and decodes it; with g_tv_fec set, whole frames are decoded as they arrive. A second
 * receiver and decoder can run alongside, and its decoder is copied over the main one once it
 * catches up. A periodic call sends statistics, retransmission lists and key-frame requests. The
 * receive lock covers decoding, the process lock callbacks and failure state; where both are held,
 * the receive lock comes first.
 */
#include "media/video_coding/receiver/video_receiver.h"

#include <algorithm>

#include "media/base/system/trace/trace.h"
#include "media/video_coding/codecs/h264/parser/parser_264.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"

namespace KovraRTC {
namespace vcm {

namespace {
const uint32_t kReceiveStatsPeriodMs = 1000;
const uint32_t kRetransmissionPeriodMs = 10;
const uint32_t kKeyRequestPeriodMs = 500;
const int kVideoFileSummaryMax = 1024;
}  // namespace

// dual_timing_ borrows the extrapolator that timing_ owns, so timing_ has to be constructed before
// it and destroyed after it. The receivers and decode callbacks are given these timing objects and
// so come later.
VideoReceiver::VideoReceiver(int32_t id, Clock* clock, EventFactory* event_factory)
    : vcm_id_(id),
      clock_(clock),
      timing_(clock_, id, 1),
      dual_timing_(clock_, id, 2, &timing_),
      receiver_(&timing_, clock_, event_factory, id, 1, true),
      dual_receiver_(&dual_timing_, clock_, event_factory, id, 2, false),
      decoded_frame_callback_(timing_, clock_),
      dual_decoded_frame_callback_(dual_timing_, clock_),
      codec_data_base_(id),
      receive_stats_timer_(kReceiveStatsPeriodMs, clock_),
      retransmission_timer_(kRetransmissionPeriodMs, clock_),
      key_request_timer_(kKeyRequestPeriodMs, clock_),
      parser_(new Parser_264()) {}

VideoReceiver::~VideoReceiver() {
  if (dual_decoder_ != nullptr) codec_data_base_.ReleaseDecoder(dual_decoder_);
  // With g_tv_fec set, IncomingPacket bypasses the jitter buffer, so its counters would say
  // nothing about the stream and the summary is left out.
  if (g_tv_fec.load()) return;
  VCMFrameCount complete;
  receiver_.ReceivedFrameCount(&complete);
  if (complete.numKeyFrames + complete.numDeltaFrames == 0 && frames_decoded_ == 0) return;
  Trace::Add(kTraceInfo, kTraceVideoCoding, vcm_id_,
             "Video receiver of uid %u: frames complete %u key, %u delta; %d dropped by the jitter "
             "buffer, %u packets of decoded frames discarded; %llu decoded (%llu incomplete or "
             "after a missing frame); %llu key-frame requests",
             static_cast<uint32_t>(vcm_id_), complete.numKeyFrames, complete.numDeltaFrames,
             receiver_.DropCount(), receiver_.DiscardedPackets(),
             static_cast<unsigned long long>(frames_decoded_),
             static_cast<unsigned long long>(frames_decoded_after_loss_),
             static_cast<unsigned long long>(key_frame_requests_));
}

bool VideoReceiver::LiveProfile() const { return gApplicationMode.load() == 1; }

// Brings the receiver to a blank state and must succeed before frames can be pumped. It clears the
// receive, frame-type, statistics, timing and packet-request callbacks, so those have to be
// registered afterwards; the listener, the file and render-buffer callbacks and bc_manager_ stay.
// If either receiver fails to initialise, the method returns before clearing them.
int32_t VideoReceiver::InitializeReceiver() {
  std::lock_guard<std::recursive_mutex> receive_lock(receive_crit_sect_);
  int32_t ret = receiver_.Initialize();
  if (ret < 0) return ret;
  ret = dual_receiver_.Initialize();
  if (ret < 0) return ret;
  codec_data_base_.ResetReceiver();
  timing_.Reset();
  decoder_ = nullptr;
  decoded_frame_callback_.SetUserReceiveCallback(nullptr);
  receiver_initialized_ = true;
  {
    std::lock_guard<std::recursive_mutex> process_lock(process_crit_sect_);
    frame_type_callback_ = nullptr;
    receive_stats_callback_ = nullptr;
    decoder_timing_callback_ = nullptr;
    packet_request_callback_ = nullptr;
    key_request_mode_ = kKeyOnError;
    schedule_key_request_ = false;
    bc_manager_handed_ = false;
  }
  return VCM_OK;
}

int32_t VideoReceiver::RegisterReceiveCodec(const VideoCodec* receive_codec, int32_t number_of_cores,
                                            bool require_key_frame) {
  std::lock_guard<std::recursive_mutex> receive_lock(receive_crit_sect_);
  if (receive_codec == nullptr) return VCM_PARAMETER_ERROR;
  if (!codec_data_base_.RegisterReceiveCodec(receive_codec, number_of_cores, require_key_frame)) return -1;
  return 0;
}

int32_t VideoReceiver::RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type,
                                               bool internal_render_timing) {
  std::lock_guard<std::recursive_mutex> receive_lock(receive_crit_sect_);
  if (external_decoder == nullptr) {
    // The database releases the decoder in use with its payload type.
    decoder_ = nullptr;
    return codec_data_base_.DeregisterExternalDecoder(payload_type) ? 0 : -1;
  }
  codec_data_base_.RegisterExternalDecoder(external_decoder, payload_type, internal_render_timing);
  return 0;
}

int32_t VideoReceiver::RegisterReceiveCallback(VCMReceiveCallback* receive_callback) {
  std::lock_guard<std::recursive_mutex> receive_lock(receive_crit_sect_);
  decoded_frame_callback_.SetUserReceiveCallback(receive_callback);
  return VCM_OK;
}

int32_t VideoReceiver::RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* receive_stats) {
  std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
  receive_stats_callback_ = receive_stats;
  return VCM_OK;
}

int32_t VideoReceiver::RegisterDecoderTimingCallback(VCMDecoderTimingCallback* decoder_timing) {
  std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
  decoder_timing_callback_ = decoder_timing;
  return VCM_OK;
}

int32_t VideoReceiver::RegisterFrameTypeCallback(VCMFrameTypeCallback* frame_type_callback) {
  std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
  frame_type_callback_ = frame_type_callback;
  return VCM_OK;
}

int32_t VideoReceiver::RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
  packet_request_callback_ = callback;
  return VCM_OK;
}

int VideoReceiver::RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
  render_buffer_callback_ = callback;
  return VCM_OK;
}

// Just stores the manager. Decode hands it to the decoder before the next frame, since there may
// be no decoder yet at this point.
int32_t VideoReceiver::RegisterBcManager(BcManager* manager) {
  std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
  bc_manager_ = manager;
  bc_manager_handed_ = false;
  return VCM_OK;
}

void VideoReceiver::SetListener(VideoQualityListener* listener) {
  std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
  listener_ = listener;
}

void VideoReceiver::RegisterVideoFileCallback(VCMVideoFileCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
  video_file_callback_ = callback;
}

// Meant to be called repeatedly: a timer that has run out is restarted and its work done, and the
// others are skipped. A failure does not stop the later steps; the first error code is what the
// caller gets.
int32_t VideoReceiver::Process() {
  int32_t return_value = VCM_OK;
  if (receive_stats_timer_.TimeUntilProcess() == 0) {
    receive_stats_timer_.Processed();
    std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
    if (receive_stats_callback_ != nullptr) {
      uint32_t bitrate = 0;
      uint32_t framerate = 0;
      receiver_.ReceiveStatistics(&bitrate, &framerate);
      receive_stats_callback_->OnReceiveStatisticsUpdate(bitrate, framerate);
    }
    if (decoder_timing_callback_ != nullptr) {
      int decode_ms, max_decode_ms, current_delay_ms, target_delay_ms, jitter_buffer_ms, min_playout_delay_ms,
          render_delay_ms;
      timing_.GetTimings(&decode_ms, &max_decode_ms, &current_delay_ms, &target_delay_ms, &jitter_buffer_ms,
                         &min_playout_delay_ms, &render_delay_ms);
      decoder_timing_callback_->OnDecoderTiming(decode_ms, max_decode_ms, current_delay_ms, target_delay_ms,
                                                jitter_buffer_ms, min_playout_delay_ms, render_delay_ms);
    }
    if (render_buffer_callback_ != nullptr) render_buffer_callback_->RenderBufferSizeMs(receiver_.RenderBufferSizeMs());
  }
  if (key_request_timer_.TimeUntilProcess() == 0) {
    key_request_timer_.Processed();
    bool request = false;
    {
      // The decision is made under the lock but the request is sent after it is released, because
      // RequestKeyFrame calls out to code that takes its own locks.
      std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
      request = schedule_key_request_ && frame_type_callback_ != nullptr;
    }
    if (request) {
      const int32_t ret = RequestKeyFrame();
      if (ret != VCM_OK && return_value == VCM_OK) return_value = ret;
    }
  }
  if (retransmission_timer_.TimeUntilProcess() == 0) {
    retransmission_timer_.Processed();
    bool callback_registered = false;
    uint16_t length = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
      length = static_cast<uint16_t>(max_nack_list_size_);
      callback_registered = packet_request_callback_ != nullptr;
    }
    if (callback_registered && length > 0) {
      // length goes in as the capacity of the list and comes back as the number of sequence
      // numbers written.
      std::vector<uint16_t> nack_list(length);
      const int32_t ret = NackList(nack_list.data(), &length);
      if (ret != VCM_OK && return_value == VCM_OK) return_value = ret;
      if (ret == VCM_OK && length > 0) {
        // The callback is tested again because the lock was released while the list was being
        // built, and it may have been unregistered meanwhile.
        std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
        if (packet_request_callback_ != nullptr) packet_request_callback_->ResendPackets(nack_list.data(), length);
      }
    }
  }
  return return_value;
}

int32_t VideoReceiver::TimeUntilNextProcess() {
  int64_t time_until_next_process = receive_stats_timer_.TimeUntilProcess();
  // Without NACK or an active dual receiver there is nothing to ask for again, and the 10 ms
  // period would wake the caller 100 times a second for nothing.
  if (receiver_.NackMode() != kNoNack || dual_receiver_.State() != kPassive)
    time_until_next_process = std::min(time_until_next_process, retransmission_timer_.TimeUntilProcess());
  time_until_next_process = std::min(time_until_next_process, key_request_timer_.TimeUntilProcess());
  return static_cast<int32_t>(time_until_next_process);
}

int32_t VideoReceiver::SetReceiveChannelParameters(uint32_t rtt) {
  std::lock_guard<std::recursive_mutex> receive_lock(receive_crit_sect_);
  receiver_.UpdateRtt(rtt);
  return 0;
}

// Starts by setting both receivers to kNoErrors; the modes that tolerate damage then relax the
// main receiver. Each call therefore resets the decode error mode, even when it switches a
// protection off or ends in a parameter error.
int32_t VideoReceiver::SetVideoProtection(VCMVideoProtection video_protection, bool enable) {
  receiver_.SetDecodeErrorMode(kNoErrors);
  dual_receiver_.SetDecodeErrorMode(kNoErrors);
  switch (video_protection) {
    case kProtectionNack:
    case kProtectionNackReceiver:
      if (enable)
        receiver_.SetNackMode(kNack, -1, -1);
      else
        receiver_.SetNackMode(kNoNack, -1, -1);
      break;
    case kProtectionDualDecoder:
      if (enable) {
        // The main receiver may pass on frames with errors so that pictures keep coming, while the
        // dual one keeps kNoErrors and works on the complete stream.
        receiver_.SetNackMode(kNack, 0, 0);
        receiver_.SetDecodeErrorMode(kWithErrors);
        dual_receiver_.SetNackMode(kNack, -1, -1);
      } else {
        dual_receiver_.SetNackMode(kNoNack, -1, -1);
      }
      break;
    case kProtectionNackFEC:
      if (enable) {
        receiver_.SetNackMode(kNack, 20, -1);
        receiver_.SetDecodeErrorMode(kNoErrors);
      } else {
        receiver_.SetNackMode(kNoNack, -1, -1);
      }
      break;
    case kProtectionKeyOnLoss: {
      std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
      if (enable) {
        key_request_mode_ = kKeyOnLoss;
        receiver_.SetDecodeErrorMode(kWithErrors);
      } else if (key_request_mode_ == kKeyOnLoss) {
        // A key-request mode can be switched off while it is the one in force and not otherwise,
        // so disabling it cannot cancel the other mode.
        key_request_mode_ = kKeyOnError;
      } else {
        return VCM_PARAMETER_ERROR;
      }
      break;
    }
    case kProtectionKeyOnKeyLoss: {
      std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
      if (enable) {
        key_request_mode_ = kKeyOnKeyLoss;
      } else if (key_request_mode_ == kKeyOnKeyLoss) {
        key_request_mode_ = kKeyOnError;
      } else {
        return VCM_PARAMETER_ERROR;
      }
      break;
    }
    default:
      break;
  }
  return VCM_OK;
}

int VideoReceiver::SetReceiverRobustnessMode(ReceiverRobustness robustness_mode, VCMDecodeErrorMode decode_error_mode) {
  std::lock_guard<std::recursive_mutex> receive_lock(receive_crit_sect_);
  switch (robustness_mode) {
    case kNone:
      receiver_.SetNackMode(kNoNack, -1, -1);
      dual_receiver_.SetNackMode(kNoNack, -1, -1);
      // Without NACK a lost packet is not asked for again, so if damaged frames are refused as
      // well, the loss itself becomes the trigger.
      key_request_mode_ = decode_error_mode == kNoErrors ? kKeyOnLoss : kKeyOnError;
      break;
    case kHardNack:
      receiver_.SetNackMode(kNack, -1, -1);
      dual_receiver_.SetNackMode(kNoNack, -1, -1);
      key_request_mode_ = kKeyOnError;
      break;
    case kDualDecoder:
      // Refused before anything changes: the main decoder has to carry on with damaged frames
      // while the dual one catches up.
      if (decode_error_mode == kNoErrors) return VCM_PARAMETER_ERROR;
      receiver_.SetNackMode(kNack, 0, 0);
      dual_receiver_.SetNackMode(kNack, -1, -1);
      key_request_mode_ = kKeyOnError;
      break;
    case kSoftNack:
    case kReferenceSelection:
      return VCM_NOT_IMPLEMENTED;
  }
  receiver_.SetDecodeErrorMode(decode_error_mode);
  dual_receiver_.SetDecodeErrorMode(kNoErrors);
  return VCM_OK;
}

void VideoReceiver::SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) {
  std::lock_guard<std::recursive_mutex> receive_lock(receive_crit_sect_);
  receiver_.SetDecodeErrorMode(decode_error_mode);
}

// A max_nack_list_size of 0 leaves the list that Process allocates at its earlier size, though the
// value is still passed to both receivers.
void VideoReceiver::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                    int max_incomplete_time_ms) {
  if (max_nack_list_size != 0) {
    std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
    max_nack_list_size_ = max_nack_list_size;
  }
  receiver_.SetNackSettings(max_nack_list_size, max_packet_age_to_nack, max_incomplete_time_ms);
  dual_receiver_.SetNackSettings(max_nack_list_size, max_packet_age_to_nack, max_incomplete_time_ms);
}

int VideoReceiver::SetMinReceiverDelay(int desired_delay_ms) { return receiver_.SetMinReceiverDelay(desired_delay_ms); }

// Waits for a frame and decodes it, starting the dual decoder when needed. The receive lock is let
// go during the wait, so that other calls needing it are not held up for max_wait_time_ms.
int32_t VideoReceiver::Decode(uint16_t max_wait_time_ms) {
  int64_t next_render_time_ms = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(receive_crit_sect_);
    if (!receiver_initialized_) return VCM_UNINITIALIZED;
    if (!codec_data_base_.DecoderRegistered()) return VCM_NO_CODEC_REGISTERED;
  }
  // Taken before the wait: FrameForDecoding is given the dual receiver and may move it to
  // kReceiving, and that change is what the test below looks for.
  const bool dual_receiver_enabled_not_receiving =
      dual_receiver_.State() != kReceiving && dual_receiver_.NackMode() == kNack;
  VCMEncodedFrame* frame = receiver_.FrameForDecoding(max_wait_time_ms, next_render_time_ms,
                                                      codec_data_base_.SupportsRenderScheduling(), &dual_receiver_);
  if (dual_receiver_enabled_not_receiving && dual_receiver_.State() == kReceiving) {
    // The dual receiver starts from here: give it a copy of the decoder.
    std::lock_guard<std::recursive_mutex> lock(receive_crit_sect_);
    if (dual_decoder_ != nullptr) codec_data_base_.ReleaseDecoder(dual_decoder_);
    // The copy is made before the fetched frame is decoded. If none can be made, the dual receiver
    // is reset, as its frames would have no decoder to go to.
    dual_decoder_ = codec_data_base_.CreateDecoderCopy();
    if (dual_decoder_ != nullptr)
      dual_decoder_->RegisterDecodeCompleteCallback(&dual_decoded_frame_callback_);
    else
      dual_receiver_.Reset();
  }
  if (frame == nullptr) return VCM_FRAME_NOT_READY;
  std::lock_guard<std::recursive_mutex> lock(receive_crit_sect_);
  timing_.UpdateCurrentDelay(frame->RenderTimeMs(), clock_->TimeInMilliseconds());
  const int32_t ret = Decode(*frame);
  receiver_.ReleaseFrame(frame);
  return ret;
}

// Asks the parser whether the pictures this one refers to are available. The last_ values describe
// the parser's latest call, so they have to be read before it is given another frame; they are put
// on the frame if the check passes.
bool VideoReceiver::H264ReferencesPresent(VCMEncodedFrame* frame, uint32_t frame_num) {
  const bool present = parser_->IsDecodable(frame->Buffer(), static_cast<int>(frame->Length()),
                                            static_cast<int>(frame_num));
  if (present)
    frame->SetE264Info(static_cast<uint32_t>(parser_->last_poc()),
                       static_cast<uint32_t>(parser_->last_num_reorder_frames()), parser_->last_is_idr());
  return present;
}

// Fetches one frame and decodes it, like Decode(max_wait_time_ms) but without the dual receiver
// and with a reference check for H.264. The receive lock stays held during the wait;
// IncomingPacket can still insert packets then, as its jitter-buffer path does not take that lock
// itself.
int32_t VideoReceiver::PumpFrame(uint16_t max_wait_time_ms) {
  {
    std::lock_guard<std::recursive_mutex> lock(receive_crit_sect_);
    if (!receiver_initialized_) return VCM_UNINITIALIZED;
    if (!codec_data_base_.DecoderRegistered()) return VCM_NO_CODEC_REGISTERED;
  }
  // IncomingPacket just raises this flag after a flush. The reset is done here, ahead of the next
  // fetch, so that frames from after the flush do not meet the old decoder state.
  if (reset_decoder_pending_) {
    reset_decoder_pending_ = false;
    ResetDecoder();
  }
  std::lock_guard<std::recursive_mutex> lock(receive_crit_sect_);
  int64_t next_render_time_ms = 0;
  VCMEncodedFrame* frame = receiver_.FrameForDecodingEx(max_wait_time_ms, next_render_time_ms);
  if (frame == nullptr) return VCM_FRAME_NOT_READY;
  {
    std::lock_guard<std::recursive_mutex> process_lock(process_crit_sect_);
    if (listener_ != nullptr) listener_->onDecoderIn(static_cast<uint32_t>(vcm_id_));
  }
  if (frame->CodecSpecific()->codecType != kVideoCodecH264) {
    const int32_t ret = Decode(*frame);
    receiver_.ReleaseFrame(frame);
    return ret;
  }
  const uint32_t frame_num = frame->CodecSpecific()->codecSpecific.H264.frame_num;
  if (H264ReferencesPresent(frame, frame_num)) {
    const int32_t ret = Decode(*frame);
    receiver_.ReleaseFrame(frame);
    return ret;
  }
  Trace::Add(kTraceWarning, kTraceVideoCoding, vcm_id_, "Failed to decode frame %u, ref %d not found, cur %d, uid (%u)",
             frame->TimeStamp(), parser_->last_ref_frame_id(), static_cast<int>(frame_num),
             static_cast<uint32_t>(vcm_id_));
  receiver_.ReleaseFrame(frame);
  std::lock_guard<std::recursive_mutex> process_lock(process_crit_sect_);
  if (listener_ != nullptr) listener_->onParserStat(static_cast<uint32_t>(vcm_id_), true);
  return VCM_GENERAL_ERROR;
}

// Passes picture_id to the frame-type callback as the place to repair from. Without a callback the
// answer is VCM_MISSING_CALLBACK, which Decode returns in place of its own result.
int32_t VideoReceiver::RequestSliceLossIndication(uint64_t picture_id) const {
  Trace::Add(kTraceDebug, kTraceVideoCoding, vcm_id_, "RequestSLI picture_id=%llu",
             static_cast<unsigned long long>(picture_id));
  std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
  if (frame_type_callback_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceVideoCoding, vcm_id_, "No frame type request callback registered");
    return VCM_MISSING_CALLBACK;
  }
  const int32_t ret = frame_type_callback_->SliceLossIndicationRequest(picture_id);
  if (ret < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, vcm_id_, "Failed to request key frame");
    return ret;
  }
  return VCM_OK;
}

int32_t VideoReceiver::RequestKeyFrame() {
  Trace::Add(kTraceDebug, kTraceVideoCoding, vcm_id_, "RequestKeyFrame");
  // Counted before the stream check, so the total logged at destruction includes requests that
  // were not sent.
  ++key_frame_requests_;
  // The low-quality stream never asks: its frames follow the high stream's.
  if (stream_type_ != 0) return VCM_OK;
  return SendIntraRequest(static_cast<uint32_t>(vcm_id_));
}

// Answers a run of failures with a key-frame request once it has lasted long enough. short_wait
// allows the shorter limit; if that is not reached, the general limit is still tested. Returns
// true when the request was accepted. The text in why is used as a trace format, so it must
// contain one %u for the uid and no other conversion.
bool VideoReceiver::MaybeRequestKeyFrameAfterFailure(int64_t now_ms, bool short_wait, const char* why) {
  const char* message = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
    // A negative first_decode_failure_ms_ means that no failure run is open.
    if (LiveProfile() || first_decode_failure_ms_ < 0) return false;
    const int64_t elapsed = now_ms - first_decode_failure_ms_;
    if (short_wait && elapsed >= kShortKeyRequestMs)
      message = why;
    else if (elapsed >= kDecodeFailureKeyRequestMs)
      message = "For other decode err, Intra Request for uid (%u)";
    if (message == nullptr) return false;
  }
  Trace::Add(kTraceWarning, kTraceVideoCoding, vcm_id_, message, static_cast<uint32_t>(vcm_id_));
  // The request goes up into the video engine, which takes its unpacker's
  // users lock; that lock is held while the engine registers with us, so
  // the process lock must not be held across the request.
  if (RequestKeyFrame() < 0) return false;
  std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
  // Starts a fresh count, so a continuing failure must last the full limit again before the next
  // request. After a failed request the old start is kept, and the next bad frame tries again.
  first_decode_failure_ms_ = -1;
  return true;
}

// Runs one frame through the decoder and keeps the failure run up to date. Callers hold the
// receive lock. The decoder's result may be changed on the way out: some failures come back as
// VCM_OK, and two codes turn into a slice-loss request.
int32_t VideoReceiver::Decode(VCMEncodedFrame& frame) {
  Trace::Add(kTraceDebug, kTraceVideoCoding, vcm_id_, "Decode type=%d", frame.FrameType());
  CountDecoderInput(static_cast<uint32_t>(vcm_id_));
  decoder_ = codec_data_base_.GetDecoder(frame.PayloadType(), &decoded_frame_callback_);
  const bool supports_render_scheduling = codec_data_base_.SupportsRenderScheduling();
  if (supports_render_scheduling != supports_render_scheduling_) {
    supports_render_scheduling_ = supports_render_scheduling;
    timing_.ResetDecodeTime();
  }
  if (decoder_ == nullptr) return VCM_NO_CODEC_REGISTERED;
  decoder_->SetUid(static_cast<uint32_t>(vcm_id_));

  const bool h264 = frame.CodecSpecific()->codecType == kVideoCodecH264;
  {
    std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
    // The file callback sees the encoded frame before decoding, stamped from the local clock in 90
    // kHz units: 2000 ms becomes 180000.
    if (video_file_callback_ != nullptr && h264)
      video_file_callback_->OnEncodedFrame(static_cast<uint32_t>(clock_->TimeInMilliseconds() * 90),
                                           frame.PayloadType(), frame.Buffer(), frame.Length());
    (void)kVideoFileSummaryMax;
  }
  // Comes after the file callback, so that it still gets its H.264 frames although nothing is
  // decoded while this flag is set.
  if (gVideoRecording.load()) return VCM_OK;
  {
    std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
    // Handed over once; the flag is cleared when a manager is registered or the receiver is
    // initialised.
    if (bc_manager_ != nullptr && !bc_manager_handed_) {
      decoder_->RegisterBcManager(bc_manager_);
      bc_manager_handed_ = true;
    }
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  ++frames_decoded_;
  if (!frame.Complete() || frame.MissingFrame()) ++frames_decoded_after_loss_;
  int32_t ret = decoder_->Decode(frame, now_ms);
  // A held-back damaged picture counts as a failure for the key-frame
  // request: the screen stays frozen until the sender repairs.
  const bool damaged = decoded_frame_callback_.TakeDamaged();
  {
    std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
    if (listener_ != nullptr)
      listener_->onDecoderStat(static_cast<uint32_t>(vcm_id_), ret == 0,
                               static_cast<uint32_t>(std::max(decoder_->GetDecodeTimeMs(), 0)), parser_->GetQp(),
                               decoder_->GetIsHardware());
    // A run keeps the time of its first failure, so bad frames at 1000, 1033 and 1066 are measured
    // from 1000. An undamaged success closes the run, and so does -12, which is answered with a
    // slice-loss request instead.
    if ((ret >= 0 && !damaged) || ret == -12)
      first_decode_failure_ms_ = -1;
    else if (first_decode_failure_ms_ < 0)
      first_decode_failure_ms_ = now_ms;
  }
  // The decoder reported success here, so the error branch below will not run and the request has
  // to be made from this place.
  if (damaged && ret >= 0)
    MaybeRequestKeyFrameAfterFailure(now_ms, true, "Damaged pictures, Intra Request for uid (%u)");
  // The picture asked for is the one after the last received: with last ID 41, that is 42.
  if (ret == -12) return RequestSliceLossIndication(decoded_frame_callback_.LastReceivedPictureID() + 1);
  if (ret < 0) {
    bool failing = false;
    {
      std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
      failing = !LiveProfile() && first_decode_failure_ms_ >= 0;
    }
    // An error of -40 gets the short wait, others the general one. Once a key frame has been asked
    // for, the failure is reported as VCM_OK, because its remedy is under way.
    if (failing) {
      Trace::Add(kTraceError, kTraceVideoCoding, vcm_id_, "Failed to decode frame %u, return error code is %d uid (%u)",
                 frame.TimeStamp(), ret, static_cast<uint32_t>(vcm_id_));
      if (MaybeRequestKeyFrameAfterFailure(now_ms, ret == -40, "For bcm uninit err, Intra Request for uid (%u)"))
        ret = VCM_OK;
    }
  } else if (ret == 2) {
    return RequestSliceLossIndication(decoded_frame_callback_.LastReceivedPictureID() + 1);
  }
  // In the key-on-loss modes an error from a frame with known damage is no surprise, so the decode
  // result is hidden from the caller; kKeyOnKeyLoss does this for key frames alone.
  if (!frame.Complete() || frame.MissingFrame()) {
    std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
    if (key_request_mode_ == kKeyOnLoss || (key_request_mode_ == kKeyOnKeyLoss && frame.FrameType() == kKeyFrame))
      return VCM_OK;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, vcm_id_, "Decoded frame %u result %d", frame.TimeStamp(), ret);
  return ret;
}

// Feeds the dual decoder at most one frame. Returns the number decoded, 0 or 1, VCM_OK when the
// dual path is not running, or VCM_CODEC_ERROR when decoding fails.
int32_t VideoReceiver::DecodeDualFrame(uint16_t max_wait_time_ms) {
  std::lock_guard<std::recursive_mutex> lock(receive_crit_sect_);
  if (dual_receiver_.State() != kReceiving || dual_receiver_.NackMode() != kNack) return VCM_OK;
  int64_t dummy_render_time = 0;
  int32_t decode_count = 0;
  dual_receiver_.SetDecodeErrorMode(kNoErrors);
  VCMEncodedFrame* dual_frame = dual_receiver_.FrameForDecoding(max_wait_time_ms, dummy_render_time, false);
  if (dual_frame != nullptr && dual_decoder_ != nullptr) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, vcm_id_, "Decoding frame %u with dual decoder", dual_frame->TimeStamp());
    const int32_t ret = dual_decoder_->Decode(*dual_frame, clock_->TimeInMilliseconds());
    if (ret != 0) {
      Trace::Add(kTraceWarning, kTraceVideoCoding, vcm_id_, "Failed to decode frame with dual decoder");
      dual_receiver_.ReleaseFrame(dual_frame);
      return VCM_CODEC_ERROR;
    }
    // The dual decoder has done its work once the main receiver sees it as caught up: it is copied
    // over the main decoder, then released, and the pointer is cleared so that it is not released
    // twice.
    if (receiver_.DualDecoderCaughtUp(dual_frame, dual_receiver_)) {
      Trace::Add(kTraceDebug, kTraceVideoCoding, vcm_id_, "Dual decoder caught up");
      codec_data_base_.CopyDecoder(*dual_decoder_);
      codec_data_base_.ReleaseDecoder(dual_decoder_);
      dual_decoder_ = nullptr;
    }
    decode_count++;
  }
  if (dual_frame != nullptr) dual_receiver_.ReleaseFrame(dual_frame);
  return decode_count;
}

// The main receiver, timing and decoder are reset together, provided a decoder has been in use.
// The dual decoder is dropped; Decode(max_wait_time_ms) makes a new copy when the dual receiver
// starts receiving again.
int32_t VideoReceiver::ResetDecoder() {
  std::lock_guard<std::recursive_mutex> lock(receive_crit_sect_);
  if (decoder_ != nullptr) {
    receiver_.Initialize();
    timing_.Reset();
    {
      std::lock_guard<std::recursive_mutex> process_lock(process_crit_sect_);
      schedule_key_request_ = false;
    }
    decoder_->Reset();
  }
  if (dual_receiver_.State() != kPassive) dual_receiver_.Initialize();
  if (dual_decoder_ != nullptr) {
    codec_data_base_.ReleaseDecoder(dual_decoder_);
    dual_decoder_ = nullptr;
  }
  return VCM_OK;
}

int32_t VideoReceiver::FlushDecoderFrames() {
  std::lock_guard<std::recursive_mutex> lock(receive_crit_sect_);
  if (decoder_ != nullptr) decoder_->FlushRemainmingFrames();
  return VCM_OK;
}

int32_t VideoReceiver::ReceiveCodec(VideoCodec* current_receive_codec) const {
  std::lock_guard<std::recursive_mutex> lock(receive_crit_sect_);
  if (current_receive_codec == nullptr) return VCM_PARAMETER_ERROR;
  return codec_data_base_.ReceiveCodec(current_receive_codec) ? 0 : VCM_NO_CODEC_REGISTERED;
}

VideoCodecType VideoReceiver::ReceiveCodec() const {
  std::lock_guard<std::recursive_mutex> lock(receive_crit_sect_);
  return codec_data_base_.ReceiveCodec();
}

// Decodes a whole frame at once, without jitter buffer or playout delay. The receive lock is held
// throughout and also guards private_frame_, which is reused for each call.
int32_t VideoReceiver::IncomingPrivateFrame(const uint8_t* payload, uint32_t length,
                                            const KovraRtcVideoRTPHeader& rtp_info) {
  std::lock_guard<std::recursive_mutex> receive_lock(receive_crit_sect_);
  KovraRTC::EncodedImage image;
  // EncodedImage takes a non-const pointer, hence the cast. The image refers to the caller's
  // payload directly, so that memory must stay valid during the call.
  image.buffer = const_cast<uint8_t*>(payload);
  image.length = length;
  image.size = length;
  image.completeFrame = true;
  image.frameType = kDeltaFrame;
  image.timeStamp = rtp_info.header.timestamp;
  image.encodedWidth = rtp_info.video.width;
  image.encodedHeight = rtp_info.video.height;
  // cvo counts quarter turns: 1 becomes 90 degrees and 3 becomes 270.
  image.rotation = rtp_info.header.cvo * 90;
  VCMEncodedFrame& frame = private_frame_;
  frame.CopyImage(image);
  if (rtp_info.video.width != 0 && rtp_info.video.height != 0)
    frame.SetEncodedSize(rtp_info.video.width, rtp_info.video.height);
  frame.SetRenderTime(clock_->TimeInMilliseconds());
  frame.SetPayloadType(rtp_info.header.payloadType);
  frame.CopyCodecSpecific(&rtp_info.video);
  frame.SetE264FrameNum(&rtp_info.video);
  // A VP8 frame after a gap in the frame numbers (a frame the repair gave
  // up on, or one dropped before decoding) predicts from a picture the
  // decoder never had: telling it makes the frames that lean on the lost
  // one come out marked damaged instead of passing for intact.
  if (rtp_info.privateFrameNumber >= 0) {
    // After frame 7, frame 8 is in order and 9 is a gap; a repeated 7 counts as one too. The first
    // numbered frame has nothing to be compared with and passes.
    if (rtp_info.video.codec == kRtpVideoVp8 && last_private_frame_number_ >= 0 &&
        rtp_info.privateFrameNumber != last_private_frame_number_ + 1) {
      frame.SetMissingFrame(true);
      decoded_frame_callback_.HoldDamagedUntilIntact();
    }
    last_private_frame_number_ = rtp_info.privateFrameNumber;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
    if (listener_ != nullptr) listener_->onDecoderIn(static_cast<uint32_t>(vcm_id_));
  }
  const bool h264 = rtp_info.video.codec == kRtpVideoH264;
  const uint32_t frame_num = rtp_info.video.codecHeader.H264.frame_num;
  if (!h264 || H264ReferencesPresent(&frame, frame_num)) {
    // Whatever the decoder answers, the frame is handled here.
    Decode(frame);
    return VCM_OK;
  }
  Trace::Add(kTraceWarning, kTraceVideoCoding, vcm_id_, "Failed to decode frame %u, ref %d not found, cur %d, uid (%u)",
             frame.TimeStamp(), parser_->last_ref_frame_id(), static_cast<int>(frame_num),
             static_cast<uint32_t>(vcm_id_));
  const int64_t now_ms = clock_->TimeInMilliseconds();
  {
    std::lock_guard<std::recursive_mutex> lock(process_crit_sect_);
    if (listener_ != nullptr) listener_->onParserStat(static_cast<uint32_t>(vcm_id_), true);
    // The decoder does not get this frame, so the failed result is reported to the manager from
    // here, and the failure run that Decode would open is opened here too.
    if (bc_manager_ != nullptr) static_cast<DecoderStatusCallback*>(bc_manager_)->OnDecodingResult(false, -1);
    if (first_decode_failure_ms_ < 0) first_decode_failure_ms_ = now_ms;
  }
  // A frame that is not the last of its group waits less: the key frame it
  // needs is still missing.
  MaybeRequestKeyFrameAfterFailure(now_ms, !rtp_info.header.markerBit,
                                   "Do not received I frame yet, Intra Request for uid (%u)");
  return VCM_GENERAL_ERROR;
}

// Entry point for received data. A negative result from either receiver is returned as it is,
// while a jitter-buffer flush is dealt with here and counts as success.
int32_t VideoReceiver::IncomingPacket(const uint8_t* incoming_payload, uint32_t payload_length,
                                      const KovraRtcVideoRTPHeader& rtp_info, int stream_type) {
  // Set before anything else, because a key-frame request made further down reads it.
  stream_type_ = stream_type;
  if (g_tv_fec.load()) return IncomingPrivateFrame(incoming_payload, payload_length, rtp_info);

  if (rtp_info.frameType == kVideoFrameKey)
    Trace::Add(kTraceDebug, kTraceVideoCoding, vcm_id_, "VCM::PacketKeyFrame seqnum=%u",
               rtp_info.header.sequenceNumber);
  const VCMPacket packet(incoming_payload, incoming_payload != nullptr ? payload_length : 0, rtp_info);
  int32_t ret;
  // The dual receiver gets the packet first; if it reports an error other than a flush, the main
  // receiver does not see the packet.
  if (dual_receiver_.State() != kPassive) {
    ret = dual_receiver_.InsertPacket(packet, rtp_info.video.width, rtp_info.video.height);
    if (ret == VCM_FLUSH_INDICATOR) {
      RequestKeyFrame();
      reset_decoder_pending_ = true;
    } else if (ret < 0) {
      return ret;
    }
  }
  ret = receiver_.InsertPacket(packet, rtp_info.video.width, rtp_info.video.height);
  // After a flush the following frames may lack their references, so a key frame is requested at
  // once, while the decoder reset is left to PumpFrame.
  if (ret == VCM_FLUSH_INDICATOR) {
    RequestKeyFrame();
    reset_decoder_pending_ = true;
  } else if (ret < 0) {
    return ret;
  }
  return VCM_OK;
}

int32_t VideoReceiver::SetMinimumPlayoutDelay(uint32_t min_playout_delay_ms) {
  timing_.set_min_playout_delay(min_playout_delay_ms);
  return VCM_OK;
}

int32_t VideoReceiver::SetMaximumPlayoutDelay(uint32_t max_playout_delay_ms) {
  timing_.set_max_playout_delay(max_playout_delay_ms);
  return VCM_OK;
}

int32_t VideoReceiver::SetRenderDelay(uint32_t time_ms) {
  timing_.set_render_delay(time_ms);
  return VCM_OK;
}

// Gives the delay being aimed for, which the current delay may not have reached yet.
int32_t VideoReceiver::Delay() const { return static_cast<int32_t>(timing_.TargetVideoDelay()); }

int32_t VideoReceiver::ReceivedFrameCount(VCMFrameCount* frame_count) const {
  if (frame_count == nullptr) return VCM_PARAMETER_ERROR;
  receiver_.ReceivedFrameCount(frame_count);
  return VCM_OK;
}

uint32_t VideoReceiver::DiscardedPackets() const { return receiver_.DiscardedPackets(); }

// Collects the sequence numbers to ask for again; *size is the capacity on entry and the count on
// return.
int32_t VideoReceiver::NackList(uint16_t* nack_list, uint16_t* size) {
  VCMNackStatus nack_status = kNackOk;
  uint16_t nack_list_length = 0;
  if (receiver_.NackMode() != kNoNack) nack_status = receiver_.NackList(nack_list, *size, &nack_list_length);
  // The dual receiver is asked when the main one has nothing to request, and its status then
  // replaces the main one's.
  if (nack_list_length == 0 && dual_receiver_.State() != kPassive)
    nack_status = dual_receiver_.NackList(nack_list, *size, &nack_list_length);
  *size = nack_list_length;
  switch (nack_status) {
    case kNackNeedMoreMemory:
      Trace::Add(kTraceError, kTraceVideoCoding, vcm_id_, "Out of memory");
      return VCM_MEMORY;
    case kNackKeyFrameRequest:
      Trace::Add(kTraceWarning, kTraceVideoCoding, vcm_id_, "Failed to get NACK list, requesting key frame");
      // The receiver wants a key frame instead of resent packets, so the outcome of that request
      // becomes the result of this method.
      return RequestKeyFrame();
    default:
      break;
  }
  return VCM_OK;
}

}  // namespace vcm
}  // namespace KovraRTC
