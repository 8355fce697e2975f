// The voice engine's base: brings the shared modules up and down, starts
// and stops capture and playout, and carries the real-time paths: the
// capture callback with near-end processing, encoding and the audio payload
// (ch_e_base_send.cc), the receive and playout path (ch_e_base_receive.cc),
// and the recordings and file input through the file recorder. There is one
// voice channel and it is this object; remote users are kept apart in the
// output mixer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/audio_common/audio_coding_module_typedefs.h"
#include "media/audio_device/audio_device_defines.h"
#include "media/audio_common/audio_frame.h"
#include "media/audio_common/level_indicator.h"
#include "media/audio_engine/voice_engine/api/ch_e_base.h"
#include "media/audio_engine/voice_engine/shared_data.h"
#include "media/base/common_audio/push_resampler.h"
#include "media/audio_engine/voice_engine/api/ch_e_network.h"

namespace KovraRTC {

class ChEBaseTestImpl;
class ChEFileRecorder;
class ChETransport;
class PacketAssembler;
class RawAudioHandler;

// Where the receive path puts the coded frames it splits out of a payload:
// the output mixer, or a test's recorder.
class ReceivedFrameSink {
 public:
  virtual ~ReceivedFrameSink() {}
  virtual int SetOriginalPackSize(uint32_t uid, int pack_size, int frames, int overlap) = 0;
  virtual int32_t PushPayload(uint32_t uid, const uint8_t* payload, uint16_t length, int payload_type,
                              uint32_t timestamp, uint16_t sequence_number, uint8_t background_noise) = 0;
};

class ChEBaseImpl : public SharedData,
                    public ChEBase,
                    public AudioTransport,
                    public AudioDeviceObserver,
                    public voe::Transport,
                    public AudioPacketizationCallback,
                    public ACMVADCallback {
 public:
  // The send buffer: 3 header bytes and at most 2045 bytes of body.
  static constexpr size_t kSendBufferSize = 2048;
  static constexpr size_t kPayloadHeaderSize = 3;
  static constexpr size_t kMaxPayloadBody = kSendBufferSize - kPayloadHeaderSize;

  // ChEBase (Release comes from the engine object)
  int RegisterAudioEngineObserver(AudioEngineObserver& observer) override;
  int DeRegisterAudioEngineObserver() override;
  int Init(bool flag = false) override;
  int Terminate() override;
  int StartReceive() override;
  int StopReceive() override;
  int StartPlayout() override;
  int StopPlayout() override;
  int StartSend() override;
  int StopSend() override;
  int QueryLoudspeakerStatus(int* route) override;
  int SetDualChannelProcessing(bool enable) override;
  int InitHWTest(bool enable) override;
  int TerminateTest() override;
  int StartTestSend(int mode) override;
  int StopTestSend() override;
  int StartTestPlayout(const char* path, int mode) override;
  int StopTestPlayout(bool flag) override;
  int GetVersion(char* buffer, size_t capacity) override;
  int LastError() override;
  int SetOnHoldStatus(bool enable, OnHoldModes mode = kHoldSendAndPlay) override;
  int GetOnHoldStatus(bool& enabled, OnHoldModes& mode) override;
  int StartRecapPlaying() override;
  int StopRecapPlaying() override;
  int ClearCodecInternalBuffer() override;
  int SetBweEnable(bool enable) override;
  int SetRecapFunctionEnable(int value) override;
  int SetVolumeReportEnable(int interval_ms, int smoothing) override;
  int StartFileAsInput(const char* path) override;
  int ReStartFileAsInput() override;
  int StartRecordIntro(const char* path, int a, int b) override;
  int StopRecordIntro() override;
  int StartRenderFarendAudioFile(const char* path, int repeat_count, bool publish, bool replace) override;
  int StopRenderFarendAudioFile() override;
  int PauseRenderFarendAudioFile(bool pause) override;
  int SetRenderFarendAudioFileMode(bool replace) override;
  int SetRenderFarendAudioFileVolume(int percent) override;
  int GetRenderFarendAudioFileVolume() override;
  int GetRenderFarendAudioFileLengthMs() override;
  int GetRenderFarendAudioFilePlayedMs() override;
  int StoreFarendAudioFileState() override;
  int RestoreFarendAudioFileState() override;
  int StartCallRecording(const char* path) override;
  int StopCallRecording() override;
  int StartNearEndRecording(const char* path) override;
  int StopNearEndRecording() override;
  int StartFarEndRecording(const char* path) override;
  int StopFarEndRecording() override;
  int SetPlayoutSignalMultiplier(int percent) override;
  int SetCaptureRawDataFormat(int sample_rate, int channels, int mode) override;
  int SetCaptureRawDataInterval(int samples_per_call) override;
  int SetRenderRawDataFormat(int sample_rate, int channels, int mode) override;
  int SetRenderRawDataInterval(int samples_per_call) override;
  int QueryUrlFileSampleRate(const char* path, int& rate) override;
  int EnableStereoPlayout(bool enable) override;
  int SetMultiFrameInterleave(int frames, int overlap) override;
  int SetNetEQPlayoutMode(NetEqModes mode) override;
  int GetNetEQPlayoutMode(NetEqModes& mode) override;
  int SetNetEQMaximumPlayoutDelay(unsigned int uid, int delay_ms) override;
  int SetNetEQMinimumPlayoutDelay(unsigned int uid, int delay_ms) override;
  int SetAudioRouting(int routing) override;
  int SetExternalJitterInfo(unsigned int uid, int delay_ms, bool flag) override;
  int setMuteStatus(bool mute) override;
  int SetDtxMode(int mode) override;
  int SetMuteOutput(bool mute) override;
  int NotifyPlayoutDevice(const char* name) override;
  int NotifyRecordingDevice(const char* name) override;
  int GetPlayoutTimestampNir(unsigned int uid, unsigned int* timestamp) override;
  int registerJitterStatisticsCallBack(ChENetEQ& statistics) override;
  int deRegisterJitterStatisticsCallBack() override;

  // AudioTransport (device threads)
  int32_t RecordedDataIsAvailable(const void* audio_samples, uint32_t samples, uint8_t bytes_per_sample,
                                  uint8_t channels, uint32_t samples_per_sec, uint32_t total_delay_ms,
                                  int32_t clock_drift, uint32_t current_mic_level, bool key_pressed,
                                  uint32_t& new_mic_level) override;
  int32_t NeedMorePlayData(uint32_t samples, uint8_t bytes_per_sample, uint8_t channels,
                           uint32_t samples_per_sec, void* audio_samples, uint32_t& samples_out) override;
  int32_t LoopbackDataIsAvailable(const void* audio_samples, uint32_t samples, uint8_t bytes_per_sample,
                                  uint8_t channels, uint32_t samples_per_sec) override;
  void OnAudioRoutingChange(int routing) override;

  // AudioDeviceObserver
  void OnErrorIsReported(const EventCode error) override;
  void OnWarningIsReported(const EventCode warning) override;
  void OnDeviceChange() override;
  void OnDataSourceChange(RoutingMode routing) override;

  // Transport: standard packets to the registered external transport.
  int SendPacket(int channel, const uint8_t* data, int length, int frame_type, uint32_t frame_number,
                 int packet_count, int packet_index, int stream) override;
  int SendRTCPPacket(int channel, const uint8_t* data, int length) override;

  // AudioPacketizationCallback: one coded frame from the coding module.
  int32_t SendData(acm::FrameType frame_type, uint8_t payload_type, uint32_t timestamp, const uint8_t* payload,
                   uint16_t payload_length, const acm::RTPFragmentationHeader* fragmentation) override;

  // ACMVADCallback
  int32_t InFrameType(int16_t frame_type) override;

  // The network view's side (ChENetworkImpl forwards here).
  int RegisterExternalTransport(voe::Transport& transport);
  int DeRegisterExternalTransport();
  int RegisterChETransport(ChETransport& transport);
  int DeRegisterChETransport();
  int ReceivedRawPacket(uint32_t uid, const uint8_t* data, uint16_t length, int payload_type,
                        uint32_t timestamp, uint16_t sequence_number);
  int ReceivedRTPPacket(const uint8_t* data, uint32_t length);
  int ReceivedRTCPPacket(const uint8_t* data, uint32_t length);

  // Replaces the output mixer as the receiver of split frames (none: the
  // output mixer again).
  void SetReceivedFrameSink(ReceivedFrameSink* sink) { frame_sink_ = sink; }

  // State read by tests and the other views.
  bool Sending() const { return sending_; }
  bool Playing() const { return playing_; }
  bool Receiving() const { return receiving_; }
  AudioEngineObserver* observer() const { return observer_; }
  uint32_t capture_callbacks() const { return capture_callbacks_; }
  uint32_t playout_callbacks() const { return playout_callbacks_; }
  uint32_t silent_frames() const { return silent_frames_; }
  uint32_t frames_handed_over() const { return frames_handed_over_; }
  uint8_t last_received_payload_type() const { return last_received_payload_type_; }
  uint16_t last_received_samples_per_frame() const { return last_received_samples_per_frame_; }
  int near_end_volume() const { return near_end_volume_; }
  const std::string& playout_device_name() const { return playout_device_name_; }
  const std::string& recording_device_name() const { return recording_device_name_; }

 protected:
  explicit ChEBaseImpl(const Config& config);
  ~ChEBaseImpl() override;

  int32_t TerminateInternal();

 private:
  int32_t InitADM();
  int32_t InitAPM();
  int32_t InitACMAndRtpRtcp();
  void UndoFailedInit();

  // Send path.
  uint32_t ProcessNearendDataWithAPM(const int16_t* samples, uint32_t samples_per_channel, uint8_t channels,
                                     uint32_t sample_rate, uint32_t total_delay_ms, int32_t clock_drift,
                                     uint32_t current_mic_level);
  int32_t GenerateRecordFrame(const int16_t* samples, uint32_t samples_per_channel, uint8_t channels,
                              uint32_t sample_rate);
  int32_t EncodeAndSend();
  // The application raw-audio step on the record frame: true when the
  // block ends here (dropped or refused).
  bool RawCaptureStep();
  void HealthChecks();
  void LogStreamDelay(int delay_ms);
  static int16_t FrameKind(acm::FrameType frame_type);
  int CheckRawFormat(int sample_rate, int channels, int mode);
  // Codec-table search for a received payload type.
  void UpdateReceivedPayloadType(uint8_t payload_type);
  // "%s (error=%d)" into the last error and the trace.
  int32_t Fail(int32_t code, TraceLevel level, const char* text);

  // Registration (callback lock).
  std::unique_ptr<CriticalSectionWrapper> callback_critsect_;
  AudioEngineObserver* observer_ = nullptr;
  ChENetEQ* neteq_statistics_ = nullptr;
  voe::Transport* external_transport_ = nullptr;
  ChETransport* che_transport_ = nullptr;

  // Run flags.
  bool playing_ = false;
  bool sending_ = false;
  bool receiving_ = false;
  bool dual_channel_processing_ = false;

  // Send path.
  AudioFrame record_frame_;
  PushResampler record_resampler_;
  std::unique_ptr<int16_t[]> mono_scratch_;
  size_t mono_scratch_capacity_ = 0;
  int frames_per_packet_ = 1;
  int packet_overlap_ = 0;
  std::unique_ptr<PacketAssembler> primary_assembler_;
  std::unique_ptr<PacketAssembler> secondary_assembler_;
  uint8_t send_buffer_[kSendBufferSize];
  uint32_t send_timestamp_ = 0;
  uint32_t last_sent_timestamp_ = 0;
  uint8_t last_sent_payload_type_ = 255;
  int last_agc_level_ = 0;
  uint32_t last_mic_volume_ = 0;
  uint32_t max_mic_volume_ = 0;
  // The stream delays handed to the near-end module over the current second
  // (100 blocks), logged with the echo canceller's own delay figures.
  int delay_log_blocks_ = 0;
  int delay_log_min_ms_ = 0;
  int delay_log_max_ms_ = 0;
  int64_t delay_log_sum_ms_ = 0;
  AudioLevel audio_level_;
  int near_end_volume_ = 0;
  int volume_report_interval_ = -1;
  uint32_t volume_report_count_ = 0;
  bool mute_ = false;
  bool stereo_codec_ = false;
  std::unique_ptr<RawAudioHandler> raw_capture_handler_;

  // Receive and playout paths.
  ReceivedFrameSink* frame_sink_ = nullptr;
  AudioFrame playout_record_frame_;
  uint8_t last_received_payload_type_ = 255;
  uint16_t last_received_samples_per_frame_ = 640;
  bool mute_output_ = false;
  bool on_hold_sending_ = false;
  bool on_hold_playing_ = false;

  // Counters.
  uint32_t capture_callbacks_ = 0;
  uint32_t playout_callbacks_ = 0;
  uint32_t silent_frames_ = 0;
  uint32_t frames_handed_over_ = 0;
  int64_t total_encode_ms_ = 0;
  int64_t total_playout_ms_ = 0;
  int64_t check_time_ms_ = 0;
  uint32_t checked_capture_callbacks_ = 0;
  uint32_t checked_playout_callbacks_ = 0;

 protected:
  // Recordings and file input (file lock inside).
  std::unique_ptr<ChEFileRecorder> file_recorder_;
  // Hardware test mode: the test transport object (created by the first
  // InitHWTest, destroyed with the engine by DestroyTestTransport, both in
  // ch_e_base_test_mode.cc) and the device names given for the next test.
  ChEBaseTestImpl* test_transport_ = nullptr;
  void DestroyTestTransport();
  std::string playout_device_name_;
  std::string recording_device_name_;
};

}  // namespace KovraRTC
