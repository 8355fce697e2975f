// Two voice engines in one process: A's microphone is a file (a 1 kHz tone,
// then speech), A's payloads go straight into B's receive path, B records
// what it plays. The test steps both engines' device callbacks per 10 ms on
// driven clocks and compares B's recording with the file.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "media/audio_engine/voice_engine/audio_engine_impl.h"
#include "media/audio_file/audio_file_path.h"
#include "media/audio_processing/agc/gain_control.h"
#include "media/audio_processing/audio_processing.h"
#include "tests/media/audio_engine/voice_engine/voice_engine_harness.h"
#include "tests/support/test_paths.h"

namespace kovra_test {
namespace {

const char kInputName[] = "tone_speech_16k.wav";
const double kToneSeconds = 1.0;
const uint32_t kSenderUid = 42;

// Runs the command through the shell, so callers put paths in single quotes. Returns its standard
// output only. The status is -1 if the pipe cannot be opened, else what pclose reports, where 0 is
// a clean exit.
std::string RunCapture(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  *status = pclose(pipe);
  return output;
}

// Turns lines such as tone_hz=1000.2 into map entries. Lines without an equals sign are skipped, a
// repeated name keeps its last value, and text that is not a number becomes 0.
std::map<std::string, double> ParseValues(const std::string& text) {
  std::map<std::string, double> values;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Lets the last line count even without a closing newline.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = atof(line.c_str() + eq + 1);
    start = end + 1;
  }
  return values;
}

// A's transport: every payload into B's receive path, and a copy kept.
class LinkTransport : public KovraRTC::ChETransport {
 public:
  // The receiver is borrowed, so it has to outlive this object.
  explicit LinkTransport(KovraRTC::ChENetwork* receiver) : receiver_(receiver) {}
  int SendPacket(const uint8_t* payload, uint16_t length, uint32_t payload_type, int16_t kind,
                 uint32_t timestamp) override {
    sent.push_back({std::vector<uint8_t>(payload, payload + length), payload_type, kind, timestamp});
    // B receives the payload inside A's send call, with no queue or thread of the test's own
    // between them. The sequence number starts at 0 and wraps from 65535 back to 0.
    receive_results.push_back(receiver_->ReceivedRawPacket(kSenderUid, payload, length,
                                                           static_cast<int>(payload_type), timestamp, sequence_++));
    // A is told the send succeeded even if B refused the payload; RunCall finds refusals in
    // receive_results once the call is over.
    return 0;
  }
  std::vector<SentPayload> sent;
  std::vector<int> receive_results;

 private:
  KovraRTC::ChENetwork* receiver_;
  uint16_t sequence_ = 0;
};

class TwoEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kovra_two_engine_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    ASSERT_EQ(0, KovraRTC::SetAudioFileDataDirectory(dir_));
    std::ifstream in(std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/voice_engine/" + kInputName,
                     std::ios::binary);
    std::ofstream out(dir_ + "/" + kInputName, std::ios::binary);
    out << in.rdbuf();
    // Catches a missing fixture through the input stream and an empty one through the output
    // stream, which fails when no characters are inserted.
    ASSERT_TRUE(in.good() && out.good());
  }
  void TearDown() override {
    KovraRTC::SetAudioFileDataDirectory("");
    // Setting this variable keeps the directory, so the recordings can be listened to after a
    // failed run.
    if (getenv("KOVRA_KEEP_TWO_ENGINE_FILES") != nullptr) return;
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }

  // Runs the call with A sending codec (name, rate); B records the far end
  // into far_end.wav. Returns A's payloads.
  std::vector<SentPayload> RunCall(const char* codec, int rate) {
    EngineHarness a, b;
    EXPECT_EQ(0, a.base().Init());
    EXPECT_EQ(0, b.base().Init());
    // The file is the microphone: nothing may change its level.
    EXPECT_EQ(0, a.impl->audio_processing()->gain_control()->Enable(false));
    EXPECT_TRUE(a.SetSendCodec(codec, rate));
    // Declared after both harnesses, so it is destroyed before them and its pointer into B stays
    // valid for its whole life.
    LinkTransport link(&b.network());
    EXPECT_EQ(0, a.network().RegisterChETransport(link));
    const std::string input = dir_ + "/" + kInputName;
    EXPECT_EQ(0, a.base().StartFileAsInput(input.c_str()));
    const std::string recording = dir_ + "/Recordings/far_end.wav";
    EXPECT_EQ(0, b.base().StartFarEndRecording(recording.c_str()));

    // The file's length in blocks, then time for the receiver to drain.
    int file_rate = 0;
    EXPECT_EQ(0, a.base().QueryUrlFileSampleRate(input.c_str(), file_rate));
    EXPECT_EQ(16000, file_rate);
    int status = 0;
    const int file_samples = atoi(RunCapture("soxi -s '" + input + "'", &status).c_str());
    EXPECT_GT(file_samples, 16000);
    // Rounds up so that a partial last block still gets a step: 16001 samples make 101 blocks of
    // 160, each 10 ms at 16 kHz.
    const int file_blocks = (file_samples + 159) / 160;
    // 40 steps of 10 ms, that is 400 ms.
    const int tail_blocks = 40;
    // 480 zero samples are 10 ms at 48 kHz. The device side stays silent, so any sound B records
    // has come from the file.
    std::vector<int16_t> mic(480, 0);
    std::vector<int16_t> speaker(480);
    for (int i = 0; i < file_blocks + tail_blocks; ++i) {
      if (i == file_blocks) a.base().StartFileAsInput(nullptr);
      uint32_t new_mic = 0;
      // A captures before B plays in each step, and both clocks then move by the same 10 ms, so
      // the two engines cannot drift apart.
      a.base().RecordedDataIsAvailable(mic.data(), 480, 2, 1, 48000, 0, 0, 0, false, new_mic);
      uint32_t samples_out = 0;
      b.base().NeedMorePlayData(480, 2, 1, 48000, speaker.data(), samples_out);
      a.clock.AdvanceTimeMilliseconds(10);
      b.clock.AdvanceTimeMilliseconds(10);
    }
    EXPECT_EQ(0, b.base().StopFarEndRecording());
    // The link goes out of scope before A does, so it is unregistered while it still exists.
    EXPECT_EQ(0, a.network().DeRegisterChETransport());
    for (int result : link.receive_results) EXPECT_GE(result, 0);
    return link.sent;
  }

  // Passes the input file as reference, then B's recording, the tone length and the mode. A
  // non-zero exit fails the test and prints what the script wrote.
  std::map<std::string, double> Compare(const char* mode) {
    int status = 0;
    const std::string command = std::string("/usr/bin/python3 ") + KOVRA_SOURCE_DIR +
                                "/tests/media/audio_engine/voice_engine/compare_far_end.py '" + dir_ + "/" +
                                kInputName + "' '" + dir_ + "/Recordings/far_end.wav' " +
                                std::to_string(kToneSeconds) + " " + mode;
    const std::string output = RunCapture(command, &status);
    EXPECT_EQ(0, status) << output;
    return ParseValues(output);
  }

  void CheckRecordingFormat() {
    int status = 0;
    const std::string file = dir_ + "/Recordings/far_end.wav";
    // B records at 32 kHz although the file is at 16 kHz and the device at 48 kHz. Comparing the
    // text with its newline also fails a missing file, which prints nothing to standard output.
    EXPECT_EQ("32000\n", RunCapture("soxi -r '" + file + "'", &status));
    EXPECT_EQ("1\n", RunCapture("soxi -c '" + file + "'", &status));
  }

  std::string dir_;
};

TEST_F(TwoEngineTest, L16At16kHzArrivesAsSent) {
  const std::vector<SentPayload> sent = RunCall("L16", 16000);
  ASSERT_GT(sent.size(), 300u);
  CheckRecordingFormat();
  const auto values = Compare("waveform");
  // The names are checked first because at() throws on a missing key. L16 is uncompressed, so the
  // waveform itself is compared here.
  ASSERT_EQ(1u, values.count("tone_correlation"));
  ASSERT_EQ(1u, values.count("speech_correlation"));
  EXPECT_GE(values.at("tone_correlation"), 0.99);
  EXPECT_GE(values.at("speech_correlation"), 0.99);
}

// The parameter is a codec name and its sample rate, as SetSendCodec looks them up.
class TwoEngineOpusTest : public TwoEngineTest, public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(TwoEngineOpusTest, ToneAndSpeechSurvive) {
  const char* codec = GetParam().first;
  const int rate = GetParam().second;
  const std::vector<SentPayload> sent = RunCall(codec, rate);
  ASSERT_GT(sent.size(), 100u);
  CheckRecordingFormat();

  // Every payload's body is a frame libopus decodes to the codec's 20 ms.
  int error = 0;
  // One decoder takes all payloads in send order, because Opus carries state from frame to frame.
  OpusDecoder* decoder = opus_decoder_create(rate, 1, &error);
  ASSERT_EQ(OPUS_OK, error);
  // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can be, so a wrong duration
  // shows up as a count and not as a buffer error.
  std::vector<int16_t> pcm(5760);
  // 320 samples at 16 kHz and 960 at 48 kHz.
  const int pacsize = rate / 50;
  for (const SentPayload& payload : sent) {
    // Three bytes precede the Opus frame, so anything longer has a frame to decode and makes the
    // reads below valid.
    ASSERT_GT(payload.bytes.size(), 3u);
    EXPECT_EQ(0x10, payload.bytes[2]);
    const int samples = opus_decode(decoder, payload.bytes.data() + 3, static_cast<int>(payload.bytes.size() - 3),
                                    pcm.data(), static_cast<int>(pcm.size()), 0);
    EXPECT_EQ(pacsize, samples);
  }
  opus_decoder_destroy(decoder);

  // Opus is lossy and does not keep sample values, so pitch, level and envelope are compared
  // instead of the waveform.
  const auto values = Compare("envelope");
  ASSERT_EQ(1u, values.count("tone_hz"));
  EXPECT_NEAR(1000.0, values.at("tone_hz"), 10.0);
  EXPECT_NEAR(0.0, values.at("tone_level_diff_db"), 1.0);
  EXPECT_GE(values.at("envelope_correlation"), 0.9);
}

INSTANTIATE_TEST_SUITE_P(Rates, TwoEngineOpusTest,
                         ::testing::Values(std::make_pair("OPUS", 16000), std::make_pair("OPUSFB", 48000)));

TEST_F(TwoEngineTest, CallRecordingGetsOnlyPairsOfBlocks) {
  EngineHarness e;
  ASSERT_EQ(0, e.base().Init());
  ASSERT_TRUE(e.SetSendCodec("L16", 16000));
  const std::string call = dir_ + "/Recordings/call.wav";
  const std::string near_end = dir_ + "/Recordings/near.wav";
  ASSERT_EQ(0, e.base().StartCallRecording(call.c_str()));
  ASSERT_EQ(0, e.base().StartNearEndRecording(near_end.c_str()));
  std::vector<int16_t> mic(480, 100);
  // 480 samples for each of two channels; the other calls in this file play mono and need half as
  // much.
  std::vector<int16_t> speaker(960);
  // 30 playout pulls, but only 20 captured blocks: 20 pairs.
  for (int i = 0; i < 30; ++i) {
    uint32_t samples_out = 0;
    e.base().NeedMorePlayData(480, 2, 2, 48000, speaker.data(), samples_out);
    // The first 20 turns supply both directions, the last 10 only playout, which leaves 10 far-end
    // blocks without a partner.
    if (i < 20) {
      uint32_t new_mic = 0;
      e.base().RecordedDataIsAvailable(mic.data(), 480, 2, 1, 48000, 0, 0, 0, false, new_mic);
    }
    e.clock.AdvanceTimeMilliseconds(10);
  }
  ASSERT_EQ(0, e.base().StopCallRecording());
  ASSERT_EQ(0, e.base().StopNearEndRecording());
  int status = 0;
  for (const std::string& file : {call, near_end}) {
    EXPECT_EQ("32000\n", RunCapture("soxi -r '" + file + "'", &status)) << file;
    EXPECT_EQ("1\n", RunCapture("soxi -c '" + file + "'", &status)) << file;
  }
  // 320 samples are 10 ms at 32 kHz, so 20 pairs make 6400. Counting all 30 playout blocks would
  // make 9600.
  EXPECT_EQ(20 * 320, atoi(RunCapture("soxi -s '" + call + "'", &status).c_str()));
}

TEST_F(TwoEngineTest, RecordingsRefuseUnopenablePaths) {
  EngineHarness e;
  ASSERT_EQ(0, e.base().Init());
  EXPECT_EQ(-1, e.base().StartCallRecording((dir_ + "/no/such/dir/call.wav").c_str()));
  // This path lies outside the data directory set in SetUp.
  EXPECT_EQ(-1, e.base().StartNearEndRecording("/etc/kovra_outside.wav"));
  EXPECT_EQ(-1, e.base().StartFarEndRecording(nullptr));
  // The earlier refusals must not leave the engine thinking that a recording is running.
  EXPECT_EQ(0, e.base().StartCallRecording((dir_ + "/Recordings/call.wav").c_str()));
  EXPECT_EQ(0, e.base().StopCallRecording());
}

}  // namespace
}  // namespace kovra_test
