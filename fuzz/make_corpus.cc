// Writes the seed corpora of the harnesses under <out>/<harness>/: frames
// made by the project's own packers (every packet and command with sample
// values, well-formed answers and sessions), so that fuzzing starts from
// inputs that pass the header checks and reach the handlers.
//   kovra_fuzz_corpus <out dir>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/commons/zbase64.h"
#include "engine/commons/zip.h"
#include "engine/report/compact_codec.h"
#include "engine/report/zeldk_report_items_types.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/core/rtc_event_packets.h"
#include "engine/rtc/media/sei_encoder.h"
#include "engine/rtc/media/video_compositing_layout.h"
#include "engine/services/cache_items_types.h"
#include "engine/transport/broadcast_packets.h"
#include "engine/transport/inner_frame.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_report_packets.h"
#include "engine/transport/zelk_packets.h"
#include "media/audio_coding/neteq/comfort_noise_codec.h"
#include "media/codecs/fdk_aac_interface.h"
#include "media/codecs/g722_interface.h"
#include "media/codecs/opus_interface.h"
#include "media/codecs/pcm16b/pcm16b.h"
#include "media/codecs/silk/silk_encoder.h"
#include "tests/support/test_paths.h"

namespace {

using namespace kovra;
using namespace std::string_literals;
using namespace kovra::rtc::protocol;

// Set once by main before the first generator runs and read by put. While it is empty the
// directories would land directly under the file system root, so no seed may be written earlier.
std::string g_out;

// Writes one seed file. The result of mkdir is not looked at, because from the second seed of a
// harness on the directory already exists. The file is truncated on opening, so a name used twice
// within one harness keeps just the later bytes.
void put(const std::string& harness, const std::string& name, const std::string& bytes) {
  const std::string dir = g_out + "/" + harness;
  mkdir(dir.c_str(), 0755);
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete when put returns.
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// Packs into a local buffer and copies n bytes out by explicit length, so zero bytes inside the
// frame survive. When pack returns zero or less the result is an empty string, and callers then
// write their selector or a step of length 0 with nothing after it.
std::string frame(const commons::packet& p) {
  commons::packer pk;
  const int n = p.pack(pk);
  return n > 0 ? std::string(pk.data(), static_cast<size_t>(n)) : std::string();
}

// Low byte first: 700 is 0x02BC and becomes BC 02.
std::string u16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
// Returns a string rather than a char so that + between two calls joins bytes; with bare chars it
// would add their values. Arguments are reduced to 8 bits.
std::string b(uint8_t v) { return std::string(1, static_cast<char>(v)); }
// One step of the link harnesses: op, u16 length, bytes.
std::string step(uint8_t op, const std::string& bytes) {
  // The prefix holds the low 16 bits of the size, so bytes has to stay below 65536 for the two to
  // agree. step(0, "hi") gives 00 02 00 68 69.
  return b(op) + u16(static_cast<uint16_t>(bytes.size())) + bytes;
}

// Channel 4242 and uid 7 are the ones in the login answer that zelLink builds, and the peer delay
// is for 99, the uid that sampleVideo and most callers of sampleAudio use as sender. Change these
// together.
PPong1_v4 samplePong() {
  PPong1_v4 p;
  p.cid = 4242;
  p.uid = 7;
  p.seq = 1;
  p.audio = {200, 150, 120};
  p.video = {100, 90, 95};
  p.peerDelays[99] = 40;
  return p;
}

PAudioData_v2 sampleAudio(uint32_t uid, uint16_t seq) {
  PAudioData_v2 a;
  a.cid = 4242;
  a.uid = uid;
  a.seq = seq;
  a.payload = std::string(40, '\x11');
  // Derived from the payload, so it must follow the payload's assignment. A caller that replaces
  // the payload has to recompute it; loopbackService changes cid alone and can leave it.
  a.length = static_cast<uint16_t>(a.payload.size() + PAudioData_v2::kLengthOverhead);
  return a;
}

// Speaks for uid 99 in channel 4242. loopbackService overrides both fields to place the same video
// in its own channel.
PVideoData3 sampleVideo() {
  PVideoData3 v;
  v.cid = 4242;
  v.uid = 99;
  v.seq = 3;
  v.header.codecKind = 2;
  v.header.interop = 1;
  v.payload = std::string(60, '\x22');
  return v;
}

PCreateChannelAndGetAddrs_Res_v3 createAnswerV3() {
  PCreateChannelAndGetAddrs_Res_v3 r;
  r.cid = 4242;
  r.uid = 99;
  zel_address_info_v1 edge;
  // The first octet of the dotted form is in the low byte: 0x7F is 127, then two zeros, and the
  // top byte 0x14 is 20.
  edge.ip = 0x1400007Fu;  // 127.0.0.20
  edge.port = 4001;
  edge.ticket = "ticket-a";
  r.addresses.push_back(edge);
  r.details["wan_ip"] = "203.0.113.5";
  return r;
}

// Unlike the v3 answer it sets no address entry: just channel and uid are filled in, and the rest
// keeps its defaults.
PCreateChannelAndGetAddrs_Res_v4 createAnswerV4() {
  PCreateChannelAndGetAddrs_Res_v4 r;
  r.cid = 4242;
  r.uid = 99;
  return r;
}

// Accepts whatever frame can take, that is, packets derived from commons::packet. Seeds whose
// bytes have no such outer packet go through put directly.
template <class P>
void wire(uint8_t selector, const P& p, const std::string& name) {
  put("wire_frames", name, b(selector) + frame(p));
}

// The first byte groups the seeds: 0, 1, 2 and 4 are followed by a whole frame, 3 and 5 by the
// output of packInnerFrame, and 6 by bare records. A new packet has to go under the selector whose
// reader knows it.
void wireFrames() {
  wire(0, PLoginZel_v6(), "login");
  wire(0, PLoginZelRes_v2(), "login_res");
  wire(0, PPing1_v4(), "ping1");
  wire(0, samplePong(), "pong");
  wire(0, PPing2_v2(), "ping2");
  wire(0, PQuitZel(), "quit");
  wire(0, sampleAudio(99, 1), "audio");
  wire(0, PAudioRexferRes_v2(), "audio_rexfer_res");
  wire(0, PAudioRexferReq_v2(), "audio_rexfer_req");
  wire(0, sampleVideo(), "video3");
  wire(0, PVideoDataHigh(), "video_high");
  wire(0, PVideoRexferReq4(), "video_rexfer_req");
  wire(0, PVideoRexferRes4(), "video_rexfer_res");
  wire(0, PVideoStreamSwitchReq(), "switch_req");
  wire(0, PVideoStreamSwitchRes(), "switch_res");
  wire(0, PVideoBitrateReq(), "bitrate_req");
  wire(0, PStreamSubscriptionReq(), "subscription_req");
  wire(0, PStreamMessage(), "stream_message");
  wire(0, PStreamMessageNak(), "stream_nak");
  wire(0, PStreamMessageSync(), "stream_sync");
  wire(0, PClientRoleChangeReq(), "role_req");
  wire(0, PPing2ET(), "ping2et");
  wire(0, PPongET(), "pongET");
  wire(0, PSpeakerReport(), "speaker");
  wire(0, PVideoDownlinkStat(), "downlink");
  wire(0, PKovraRTCPToClient(), "rtcp");
  wire(0, PTestCommand(), "test_command");
  wire(1, PVideoBilling_v2(), "billing");
  wire(2, PCreateChannelAndGetAddrs_v3(), "create_v3");
  wire(2, createAnswerV3(), "create_res_v3");
  wire(2, createAnswerV4(), "create_res_v4");
  wire(2, PGetZel_v1(), "getzel_v1");
  wire(2, PGetZel_Res_v2(), "getzel_res_v2");

  broadcast::PPeerState state;
  state.state = 3;
  broadcast::PUnsupportedAudioCodec codecs;
  codecs.codecs = {1, 2};
  std::string payload;
  packInnerFrame(state, payload);
  put("wire_frames", "payload_peer_state", b(3) + payload);
  packInnerFrame(codecs, payload);
  put("wire_frames", "payload_codecs", b(3) + payload);
  PBroadcastPacket bp;
  // payload was last filled from codecs, so this broadcast nests an inner frame that is also
  // stored alone as payload_codecs.
  bp.payload = payload;
  wire(4, bp, "broadcast_with_payload");
  PUserReport report;
  // The inner frame is packed straight into the report's field and used again below, so the same
  // bytes are seen once inside an outer packet and once alone under selector 5.
  packInnerFrame(PSpeakerReport(), report.report);
  wire(4, report, "user_report");
  put("wire_frames", "inner_speaker", b(5) + report.report);

  commons::packer records;
  records << std::vector<LastMileStat>{{1, 2, 3}};
  records.seal();
  // The first two bytes of the sealed buffer are left out, so the record list directly follows the
  // selector. The subtraction relies on the buffer holding at least those two bytes.
  put("wire_frames", "records_last_mile", b(6) + std::string(records.data() + 2, records.length() - 2));
}

// Commands go under first byte 0. Events go under 1 or 2, followed by a number that depends on
// that first byte: the same error bytes are stored as 1, 1 and as 2, 0, and the same volume bytes
// as 1, 25 and as 2, 14.
void engineFrames() {
  CmdJoinChannel join;
  join.channelName = "room";
  join.uid = 7;
  put("engine_frames", "join", b(0) + frame(join));
  CmdSetParameters params;
  params.parameters = "{\"rtc.log_filter\":1}";
  put("engine_frames", "set_parameters", b(0) + frame(params));
  CmdSeiLayout sei;
  sei.canvasWidth = 640;
  sei.canvasHeight = 480;
  sei.backgroundColor = "#102030";
  // Two regions with default fields, so that the packed list is not empty.
  sei.regions.resize(2);
  put("engine_frames", "sei_layout", b(0) + frame(sei));
  put("engine_frames", "counters", b(0) + frame(CmdReportPimloCounters()));
  put("engine_frames", "stream_message", b(0) + frame(CmdStreamMessage()));

  std::string packed;
  evt::PError err;
  err.code = 17;
  err.message = "x";
  // packed is shared by all the events here, so both seeds of one event must be written before the
  // next packEvent call.
  evt::packEvent(err, &packed);
  put("engine_frames", "event_error", b(1) + b(1) + packed);
  put("engine_frames", "packet_error", b(2) + b(0) + packed);
  evt::PCallStats stats;
  evt::packEvent(stats, &packed);
  put("engine_frames", "event_stats", b(1) + b(18) + packed);
  evt::PPeerVolume volume;
  volume.speakers.resize(2);
  evt::packEvent(volume, &packed);
  put("engine_frames", "event_volume", b(1) + b(25) + packed);
  put("engine_frames", "packet_volume", b(2) + b(14) + packed);
}

// Each seed is a small script. After the first byte come operations: 0 and 1 carry a u16 length
// and a frame, 2 carries a bare u16, and 3 stands alone. The seed that starts with 0 brings its
// own login answer; the others start with 1 and go straight to traffic.
void zelLink() {
  PLoginZelRes_v2 res;
  res.cid = 4242;
  res.uid = 7;
  put("zel_link", "pong", b(1) + b(3) + step(0, frame(samplePong())));
  put("zel_link", "login_then_pong", b(0) + step(0, frame(res)) + b(3) + step(0, frame(samplePong())));
  // The sequence numbers are 1 and 3, so the receiver sees a hole at 2 before the closing
  // operation 2 with the value 50.
  put("zel_link", "audio", b(1) + step(0, frame(sampleAudio(99, 1))) + step(0, frame(sampleAudio(99, 3))) +
                               b(2) + u16(50));
  put("zel_link", "video", b(1) + step(0, frame(sampleVideo())) + b(2) + u16(700));
  PStreamMessage message;
  message.uid = 99;
  message.payload = "hello";
  put("zel_link", "stream_message", b(1) + step(0, frame(message)) + step(0, frame(PStreamMessageSync())));
  PBroadcastPacket bp;
  broadcast::PMuteAudio mute;
  packInnerFrame(mute, bp.payload);
  // One frame is sent twice, first by operation 0 and then by operation 1, so both routes get
  // identical bytes.
  put("zel_link", "broadcast", b(1) + step(0, frame(bp)) + step(1, frame(bp)));
  put("zel_link", "rexfer", b(1) + step(0, frame(PAudioRexferReq_v2())) +
                                step(0, frame(PVideoRexferReq4())) + b(2) + u16(25));
  put("zel_link", "reports", b(1) + step(0, frame(PSpeakerReport())) +
                                 step(0, frame(PPresenterReport())) + step(0, frame(PTestCommand())));
  // No frame at all, just two operations 2: 4100 is 0x1004, so the seed is 01 02 04 10 02 BC 02.
  put("zel_link", "timers", b(1) + b(2) + u16(4100) + b(2) + u16(700));
}

// The same kind of script as in zelLink, but with its own numbers: here 0, 1 and 2 carry length
// and frame, while 4 is followed by a single byte. That byte limits its value to 255.
void zelkLink() {
  put("zelk_link", "create_v3", b(0) + step(0, frame(createAnswerV3())));
  put("zelk_link", "create_v4", b(0) + step(1, frame(createAnswerV4())));
  // A v3 answer with a nonzero code and no address, in contrast to the one from createAnswerV3.
  PCreateChannelAndGetAddrs_Res_v3 refused;
  refused.code = 9;
  put("zelk_link", "refused", b(0) + step(2, frame(refused)));
  put("zelk_link", "getzel", b(0) + b(4) + b(129) + step(0, frame(PGetZel_Res_v2())));
  // Both operations 4 come before the answer, so the answer arrives late in the script.
  put("zelk_link", "timeouts", b(1) + b(4) + b(40) + b(4) + b(40) + step(0, frame(createAnswerV3())));
}

// One serialized layout is stored under 0 and 1, the block made from the same layout under 2, and
// a command packet under 3. The layout must be fully set before serialize, since the record is
// taken from its state at that moment.
void compactLayout() {
  rtc::sei::VideoCompositingLayout layout;
  rtc::sei::Canvas canvas;
  canvas.width = 640;
  canvas.height = 360;
  canvas.setBgColor(0x102030);
  layout.setCanvas(canvas);
  rtc::sei::Region region;
  region.uid = 7;
  region.width = 320;
  region.height = 180;
  region.setAlpha(255);
  // The same region twice, so the list also holds a repeated uid.
  layout.regions = {region, region};
  // This value needs 41 bits, so it does not fit a 32-bit integer.
  layout.ts = 1700000000000;
  layout.setAppData("app");
  std::vector<uint8_t> bytes;
  layout.serialize(bytes);
  const std::string record(bytes.begin(), bytes.end());
  put("compact_layout", "walk", b(0) + record);
  put("compact_layout", "layout", b(1) + record);
  std::vector<uint8_t> block;
  rtc::SeiEncoder::makeBlock(layout, block);
  put("compact_layout", "sei_block", b(2) + std::string(block.begin(), block.end()));
  CmdSeiLayout cmd;
  cmd.canvasWidth = 640;
  cmd.canvasHeight = 360;
  cmd.backgroundColor = "#AABBCC";
  PSeiRegion r;
  r.uid = 7;
  // Sizes in the command are fractions, whereas the Region above has whole numbers: half of
  // 640x360 is 320x180, the size given there.
  r.width = 0.5;
  r.height = 0.5;
  r.alpha = 1.0;
  cmd.regions = {r};
  put("compact_layout", "command", b(3) + frame(cmd));
}

void json() {
  // Two documents in one seed, split by a zero byte. The separator is built as a one-character
  // string, because a zero inside the plain literal would end its conversion to std::string. The
  // second document repeats che.video with another member and the filter key in other letter case,
  // so merging and key comparison both get work.
  put("json", "parameters",
      "{\"rtc.log_filter\":65535,\"che.video\":{\"width\":640,\"list\":[1,2.5,\"x\",true,null]}}" +
          std::string(1, '\0') + "{\"che.video\":{\"height\":480},\"Rtc.Log_Filter\":1}");
  // The uid is 2^32 - 1, the largest unsigned 32-bit value.
  put("json", "command", "{\"command\":\"joinChannel\",\"channelKey\":\"k\",\"uid\":4294967295}");
  put("json", "array", "[[[]],{},-1e308,1e400,\"\\u00e9\\ud83d\\ude00\"]");
}

// The first byte picks the codec: 0 base64, 1 URL, 2 zlib, 3 zip.
void textCodecs() {
  // Ends in a control byte and a byte above 0x7F. The text is 17 bytes long, five groups of three
  // and two left over, so base64 also has to code a partial last group.
  const std::string text = "hello, kovrant \x01\xff";
  put("text_codecs", "base64",
      b(0) + commons::ZBase64::Encode(reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size())));
  // A valid escape, a plus sign, an escape with non-hex digits and one cut off after a single
  // digit.
  put("text_codecs", "url", b(1) + "a%20b+c%zz%4");
  std::string compressed;
  commons::zip::compress_to_buffer(std::string(300, 'k'), compressed);
  put("text_codecs", "zlib", b(2) + compressed);
  // A writable array, because mkstemp replaces the X characters in place. If it fails, the two zip
  // seeds are left out and the rest of the corpus is still made.
  char path[] = "/tmp/kovra_corpus_zip_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) {
    close(fd);
    // mkstemp serves just to obtain a unique name. Its empty file is removed so that the first add
    // starts with no file rather than with one that is not an archive.
    unlink(path);
    commons::zip::add_to_zip_from_buffer(path, "a.txt", "stored or deflated");
    commons::zip::add_to_zip_from_buffer(path, "dir/b.json", std::string(200, '{'));
    std::ifstream in(path, std::ios::binary);
    const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    put("text_codecs", "zip_a", b(3) + b(5) + "a.txt" + archive);
    put("text_codecs", "zip_b", b(3) + b(10) + "dir/b.json" + archive);
    unlink(path);
  }
}

void buffers() {
  // The 8 counts the bytes of the first literal; the data to read comes after them. The s suffix
  // keeps the zero bytes, at which a plain literal would end.
  put("buffers", "bit_reader", b(0) + b(8) + "\x07\x00\x03\x05\x08\x00\x09\x02"s + "\x5a\xa5\x0f\xf0\x33"s);
  put("buffers", "bit_writer", b(1) + b(16) + "\x00\x7f\x03\x01\x00\x00\x00\x02\x00\x00\x00\x21\x04\x09"s);
  // The literal is split before abc because a, b and c are hex digits and would otherwise be taken
  // into the \x01 escape. The same split is needed in the byte_writer seed.
  put("buffers", "byte_reader", b(2) + b(8) + "\x05\x00\x06\x03\x00\x00\x04\x00"s + "\x96\x01" "abc\x01\x02\x03\x04\x05\x06\x07\x08"s);
  put("buffers", "byte_writer", b(4) + "\x00\x01\x01\x02\x03\x04\x05\x03" "abc\x04\x96\x01\x00\x00\x00\x00\x00\x00"s);
  std::string stat = b(5) + u16(50) + "\x00\x10\x00\x00"s;
  // Each turn appends 12 bytes, 480 in all. The second counter runs at 20 per turn, from 0 to 780,
  // in step with i.
  for (uint16_t i = 0; i < 40; ++i)
    stat += b(0) + u16(i) + u16(0) + u16(static_cast<uint16_t>(i * 20)) + u16(0) + b(20) + u16(200);
  stat += b(230) + u16(1500) + u16(1000);
  put("buffers", "receive_stat", stat);
  // Drops the leading 5 and puts 6 in its place, so both selectors run the same script.
  put("buffers", "receive_stat2", b(6) + stat.substr(1));
}

void agentMessages() {
  // The array order is the order within the session, so the join has to stay ahead of the leave.
  // The index also becomes the file name, so an entry inserted in the middle renames the seeds
  // after it. The parameters value is JSON text inside a JSON string, hence the doubled escaping.
  const char* control[] = {
      "{\"command\":\"getVersion\"}",
      "{\"command\":\"joinChannel\",\"channelKey\":\"k\",\"channelName\":\"room\",\"uid\":7}",
      "{\"command\":\"setParameters\",\"parameters\":\"{\\\"rtc.log_filter\\\":1}\"}",
      "{\"command\":\"setVideoProfile\",\"profile\":\"480P\",\"swapWidthAndHeight\":false}",
      "{\"command\":\"setChannelProfile\",\"profile\":1}",
      "{\"command\":\"setClientRole\",\"role\":1}",
      "{\"command\":\"videoStat\",\"stats\":{\"uid\":7}}",
      "{\"command\":\"muteLocal\",\"audio\":true}",
      "{\"command\":\"enableVideo\"}",
      "{\"command\":\"leaveChannel\"}",
      "{\"command\":\"setEncryptionMode\",\"mode\":\"aes-128-xts\"}",
      "{\"command\":\"getDevices\"}",
  };
  std::string session = b(1);
  int i = 0;
  for (const char* m : control) {
    // Each message is stored alone, behind the same first byte 1 the session starts with, and is
    // then appended to the session.
    put("agent_message", "control_" + std::to_string(i++), b(1) + step(0, m));
    session += step(0, m);
  }
  put("agent_message", "session", session);
  put("agent_message", "video",
      b(1) + step(1, "{\"command\":\"preview\",\"width\":320,\"height\":240}") +
          step(1, "{\"command\":\"subscribe\",\"uid\":99}") + step(6, "{\"command\":\"subscribe\",\"uid\":98}"));
  // Starts with 0 and sends initialize itself, while the other seeds of this harness start with 1.
  put("agent_message", "initialize", b(0) + step(0, "{\"command\":\"initialize\",\"appID\":\"app\"}"));
}

// First byte 0 is followed by one bare frame; 1 and 2 are followed by steps.
void loopbackService() {
  put("loopback_service", "reader", b(0) + frame(PPing1_v4()));
  // The v3 and v4 requests name the same key and channel, so both ask about one room.
  PCreateChannelAndGetAddrs_v3 create;
  create.key = "app";
  create.channel = "room";
  PCreateChannelAndGetAddrs_v4 create4;
  create4.key = "app";
  create4.channel = "room";
  PGetZel_v2 find;
  find.appId = "app";
  put("loopback_service", "control", b(1) + step(0, frame(create)) + step(4, frame(create4)) +
                                         step(1, frame(find)) + step(0, frame(PGetZel_v1())));
  // Two members in channel 1, then their traffic.
  PPing1_v4 ping;
  ping.cid = 1;
  ping.uid = 100;
  // After selector 2 come two groups of three bytes, 3 0 0 and 3 1 0, which differ just in the
  // middle byte. The frames sent below follow them.
  std::string edge = b(2) + b(3) + b(0) + b(0) + b(3) + b(1) + b(0);
  edge += step(0, frame(ping));
  PAudioData_v2 audio = sampleAudio(100, 1);
  // Moves the sample from channel 4242 to the channel of the ping. The video below needs its uid
  // changed as well, since sampleVideo speaks for 99 and not for 100.
  audio.cid = 1;
  edge += step(0, frame(audio));
  PVideoData3 video = sampleVideo();
  video.cid = 1;
  video.uid = 100;
  edge += step(0, frame(video));
  PStreamSubscriptionReq sub;
  edge += step(1, frame(sub));
  PBroadcastPacket bp;
  packInnerFrame(broadcast::PMuteVideo(), bp.payload);
  edge += step(0, frame(bp));
  edge += step(1, frame(PAudioRexferReq_v2())) + step(0, frame(PVideoRexferReq4()));
  // The quit comes last, so that all the traffic before it is handled while the member is still
  // there.
  edge += step(0, frame(PClientRoleChangeReq())) + step(0, frame(PQuitZel()));
  put("loopback_service", "edge", edge);
}

// 20 ms blocks of a 440 Hz tone over a little noise at the given rate.
std::vector<int16_t> tone(int rate, int blocks) {
  // There are rate / 50 samples in 20 ms: 160 at 8000 Hz, so three blocks give 480. The division
  // is whole, so the rate should be a multiple of 50.
  std::vector<int16_t> pcm(static_cast<size_t>(rate / 50 * blocks));
  // A fixed start value makes the noise, and with it the seeds, the same on each run. The
  // multiplication below wraps modulo 2^32, which is defined for unsigned types.
  uint32_t seed = 1;
  for (size_t i = 0; i < pcm.size(); i++) {
    seed = seed * 1103515245u + 12345u;
    // The noise lies between -512 and 511, so with the tone the sum stays within about 8512 either
    // way and the cast to 16 bits cannot overflow.
    const double v = 8000.0 * std::sin(2 * 3.14159265358979 * 440.0 * i / rate) +
                     static_cast<double>((seed >> 16) & 0x3FF) - 512.0;
    pcm[i] = static_cast<int16_t>(v);
  }
  return pcm;
}

// Packets of the audio decoders harness: two-byte length, then the bytes.
std::string packets(const std::vector<std::string>& list) {
  std::string s;
  // An empty list gives an empty string, and the seed is then its control byte alone.
  for (const std::string& p : list) s += u16(static_cast<uint16_t>(p.size())) + p;
  return s;
}

void audioDecoders() {
  // Control bytes pick the decoder: kind = control % 6 (see the harness).
  std::vector<int16_t> pcm8 = tone(8000, 3);
  // Used by both the G.722 and the Opus part, which take 320 samples, or 20 ms at 16 kHz, per
  // turn. Three turns use up the three blocks.
  std::vector<int16_t> pcm16 = tone(16000, 3);
  std::vector<std::string> list;
  for (int f = 0; f < 3; f++) {
    uint8_t out[640];
    const int n = KovraRtcPcm16b_Encode(&pcm8[static_cast<size_t>(f) * 160], 160, out);
    list.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  }
  put("audio_decoders", "pcm16b", b(0) + packets(list));
  // The list is shared by all codecs in this function; without clearing it, a seed would also
  // carry the packets of the codec before it.
  list.clear();
  G722EncInst* g722 = nullptr;
  KovraRtcG722_CreateEncoder(&g722);
  KovraRtcG722_EncoderInit(g722);
  for (int f = 0; f < 3; f++) {
    uint8_t out[320];
    const int n = KovraRtcG722_Encode(g722, &pcm16[static_cast<size_t>(f) * 320], 320, out);
    if (n > 0) list.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  }
  KovraRtcG722_FreeEncoder(g722);
  put("audio_decoders", "g722", b(2) + packets(list));
  list.clear();
  CNG_enc_inst* cng = nullptr;
  KovraRtcCng_CreateEnc(&cng);
  KovraRtcCng_InitEnc(cng, 8000, 100, 8);
  // Comfort noise describes noise: white noise gives a stable filter.
  std::vector<int16_t> noise(480);
  uint32_t seed = 7;
  for (int16_t& v : noise) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<int16_t>(static_cast<int>((seed >> 16) & 0x7FF) - 1024);
  }
  for (int f = 0; f < 3; f++) {
    uint8_t sid[16];
    // Reset on each turn, so a call that produces no bytes adds no packet.
    int16_t bytes = 0;
    KovraRtcCng_Encode(cng, &noise[static_cast<size_t>(f) * 160], 160, sid, &bytes, 1);
    if (bytes > 0) list.emplace_back(reinterpret_cast<char*>(sid), static_cast<size_t>(bytes));
  }
  KovraRtcCng_FreeEnc(cng);
  put("audio_decoders", "cng", b(3) + packets(list));
  for (int channels = 1; channels <= 2; channels++) {
    list.clear();
    OpusEncInst* opus = nullptr;
    KovraRtcOpus_EncoderCreate(&opus, 16000, channels, 0);
    KovraRtcOpus_EnableFec(opus);
    // Opus puts in-band FEC data in its packets just when it expects loss, so enabling FEC needs
    // this rate as well.
    KovraRtcOpus_SetPacketLossRate(opus, 20);
    std::vector<int16_t> in(static_cast<size_t>(320 * channels));
    for (int f = 0; f < 3; f++) {
      // Interleaves the mono tone: sample i goes to i * channels + c. In stereo, sample 5 fills
      // positions 10 and 11 with the same value.
      for (int i = 0; i < 320; i++)
        for (int c = 0; c < channels; c++) in[static_cast<size_t>(i * channels + c)] = pcm16[static_cast<size_t>(f * 320 + i)];
      uint8_t out[1000];
      const int n = KovraRtcOpus_Encode(opus, in.data(), 320, sizeof(out), out);
      if (n > 0) list.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    }
    KovraRtcOpus_EncoderFree(opus);
    // kind 4, 16 kHz (rate index 1 in bits 5-6), stereo in bit 4.
    put("audio_decoders", channels == 1 ? "opus_mono" : "opus_stereo",
        b(static_cast<uint8_t>(4 | (channels == 2 ? 0x10 : 0) | (1 << 5))) + packets(list));
  }
  list.clear();
  FDKAACEncInst* aac = nullptr;
  // The second call runs just when the first has succeeded. If either fails, the list stays empty
  // and both AAC seeds consist of their first byte.
  if (KovraRtcFDKAAC_CreateEncoder(&aac, 32000) == 0 &&
      KovraRtcFDKAAC_EncoderInit(aac, 2, 16000, 1) == 0) {
    std::vector<int16_t> long_tone = tone(16000, 8);
    // Takes whole frames of 1024 samples. The tone has 320 * 8 = 2560, so offsets 0 and 1024 are
    // used and the last 512 samples are left over. A call that merely buffers its input returns no
    // bytes and adds nothing.
    for (size_t off = 0; off + 1024 <= long_tone.size(); off += 1024) {
      uint8_t out[2048];
      const int n = KovraRtcFDKAAC_Encode(aac, &long_tone[off], 1024, sizeof(out), out);
      if (n > 0) list.emplace_back(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    }
    KovraRtcFDKAAC_FreeEncoder(aac);
  }
  put("audio_decoders", "aac_adts", b(5) + packets(list));
  // The same frames back to back are an ADTS file for the file readers.
  std::string adts;
  // No length prefixes here, since each ADTS header states the length of its own frame.
  for (const std::string& frame : list) adts += frame;
  put("audio_file_readers", "aac", b(1) + adts);
}

// Low half first, and each half low byte first: 0x12345678 becomes 78 56 34 12.
std::string le32(uint32_t v) { return u16(static_cast<uint16_t>(v)) + u16(static_cast<uint16_t>(v >> 16)); }

// A canonical 16-bit PCM WAV file of the tone.
std::string wav(int rate, int channels, int blocks) {
  const std::vector<int16_t> pcm = tone(rate, blocks);
  std::string data;
  for (int16_t v : pcm)
    for (int c = 0; c < channels; c++) data += u16(static_cast<uint16_t>(v));
  // Bytes of one sample across all channels: 2 for mono, 4 for stereo. The byte rate below is the
  // sample rate times this, for example 48000 * 4 = 192000.
  const uint32_t block_align = static_cast<uint32_t>(2 * channels);
  // The RIFF size leaves out its own first 8 bytes, so it is 44 - 8 = 36 header bytes plus the
  // data. For 16 kHz mono with three blocks that is 960 samples, 1920 data bytes and a size of
  // 1956. Chunk names are four bytes long, hence the blank after fmt.
  return "RIFF" + le32(static_cast<uint32_t>(36 + data.size())) + "WAVEfmt " + le32(16) + u16(1) +
         u16(static_cast<uint16_t>(channels)) + le32(static_cast<uint32_t>(rate)) +
         le32(static_cast<uint32_t>(rate) * block_align) + u16(static_cast<uint16_t>(block_align)) +
         u16(16) + "data" + le32(static_cast<uint32_t>(data.size())) + data;
}

void audioFileReaders() {
  put("audio_file_readers", "wav_mono_16k", b(0) + wav(16000, 1, 3));
  // The first byte is 23: 3 in the two low bits and 5 above them.
  put("audio_file_readers", "wav_stereo_48k", b(3 | (5 << 2)) + wav(48000, 2, 1));
  // G.722.1 C at 24 kbit/s (rate index 0): 60-byte frames of words.
  std::string frames;
  // 180 bytes that are all different: 37 is odd, so multiplying by it modulo 256 repeats no value
  // within 256 steps. For i = 7 the product 259 becomes 3.
  for (int i = 0; i < 3 * 60; i++) frames += b(static_cast<uint8_t>(i * 37));
  put("audio_file_readers", "g7221c_24k", b(2) + frames);
}

// One received packet of the audio packets harness.
std::string audioPacket(uint8_t type, uint16_t seq, uint32_t ts, const std::string& payload) {
  // A header of 9 bytes: type, sequence number, timestamp with its low half first, and payload
  // length. The timestamp 1600 is written as 40 06 00 00.
  return b(type) + u16(seq) + u16(static_cast<uint16_t>(ts & 0xFFFF)) +
         u16(static_cast<uint16_t>(ts >> 16)) + u16(static_cast<uint16_t>(payload.size())) + payload;
}

void audioPackets() {
  // 320 bytes are 160 samples of 16 bits, which is why the timestamps below advance by 160 per
  // packet.
  const std::string pcm(320, '\x10');
  std::string run;
  for (int i = 0; i < 4; i++)
    run += audioPacket(93, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160), pcm);
  put("audio_packets", "pcm16b", run);
  // RED (RFC 2198): one redundant block of 20 ms (type 93, offset 160), then
  // the primary block header and both payloads.
  const uint32_t block = (160u << 10) | 255u;  // 14-bit offset, 10-bit length
  // The top bit of the first header byte says that another header follows, so 93 is sent as 0xDD
  // here and as a plain 0x5D in the primary header. The payload is 4 + 1 + 255 + 320 = 580 bytes.
  const std::string red_payload = b(0x80 | 93) + b(static_cast<uint8_t>(block >> 16)) +
                                  b(static_cast<uint8_t>(block >> 8)) + b(static_cast<uint8_t>(block)) +
                                  b(93) + pcm.substr(0, 255) + pcm;
  // With the offset of 160, the redundant block of the second packet belongs to 1760 - 160 = 1600,
  // the time of the first packet's primary data.
  put("audio_packets", "red", audioPacket(127, 10, 1600, red_payload) +
                                  audioPacket(127, 11, 1760, red_payload));
  // Speech, two comfort noise packets of different types at the same timestamp 480, then speech
  // again. The sequence numbers run on without a gap, so this is a pause and not a loss.
  put("audio_packets", "g722_cng",
      audioPacket(9, 1, 320, std::string(160, '\x55')) + audioPacket(13, 2, 480, std::string(9, '\x20')) +
          audioPacket(106, 3, 480, std::string(4, '\x01')) + audioPacket(9, 4, 640, std::string(160, '\x55')));
}

// The H.264 fixtures' first access units, one unit per slice NAL.
void h264Parser() {
  static const char* kFixtures[] = {"p_640x360", "b_nonref", "interlaced", "cqm_custom", "vui", "hrd"};
  for (const char* name : kFixtures) {
    // A fixture that cannot be opened reads as empty, and no seed is then written for it.
    std::ifstream f(std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/h264/" + name + ".h264",
                    std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string seed;
    // Where the current unit begins. It moves on just after a slice has been stored, so whatever
    // stands before a slice goes into the same unit.
    size_t start = 0;
    for (size_t i = 0; i + 4 < all.size() && seed.size() < 3500; i++) {
      // Looks for the three-byte start code. With a four-byte one the match is one byte later, and
      // the extra zero stays with the preceding bytes.
      if (all[i] != 0 || all[i + 1] != 0 || all[i + 2] != 1) continue;
      const int type = all[i + 3] & 0x1F;
      // The unit ends at the start code after a slice.
      size_t next = all.find(std::string("\0\0\1", 3), i + 3);
      // The last NAL has no start code after it and runs to the end of the file.
      if (next == std::string::npos) next = all.size();
      // Types 1 and 5 are slices. Other NALs leave start alone: with SPS, PPS, IDR slice, slice,
      // the first unit holds the first three and the second unit the last slice.
      if (type == 1 || type == 5) {
        const std::string unit = all.substr(start, next - start);
        // Keeps the seed at 4000 bytes or less, the two-byte lengths included. If even the first
        // unit is too long, the seed stays empty and no file is written.
        if (seed.size() + unit.size() + 2 > 4000) break;
        seed += u16(static_cast<uint16_t>(unit.size())) + unit;
        start = next;
      }
      // The loop's increment then puts i exactly on the next start code.
      i = next - 1;
    }
    if (!seed.empty()) put("h264_parser", name, seed);
  }
}

// Our own sealed packets, damaged or not (see the harness for the steps).
void packetEncryption() {
  const std::string plain(100, '\x42');
  // Each text has its length in one byte before it, so a text here can be at most 255 bytes long.
  // The trailing bytes after each text differ between the two messages.
  put("packet_encryption", "sealed",
      b(2) + b(100) + plain + b(0) + b(0) + b(0) + b(3) + b(100) + plain + b(7) + b(0) + b(0));
  // The lengths 40 and 16 have to match the substr calls next to them. The final block of 30 bytes
  // has a two-byte length instead.
  put("packet_encryption", "damaged",
      b(2) + b(40) + plain.substr(0, 40) + b(9) + b(0x10) + b(0) + b(3) + b(16) +
          plain.substr(0, 16) + b(3) + b(0) + b(1) + b(0) + u16(30) + std::string(30, '\x01'));
}

// SILK payloads from our encoder on a synthetic vowel (harmonics of 140 Hz
// under a slow envelope): the control byte, then length-prefixed payloads.
void silkDecoder() {
  struct Seed {
    const char* name;
    int32_t rate, bitrate, packet_ms, fec, loss;
    uint8_t control;
  } seeds[] = {{"wide_16k", 16000, 16000, 20, 0, 0, 2},
               {"wide_fec", 16000, 24000, 20, 1, 10, 2},
               {"two_frames_to_48k", 16000, 16000, 40, 0, 0, 6 | 0x40},
               {"narrow_8k", 8000, 8000, 20, 0, 0, 0}};
  // Each row gets a fresh encoder state and control struct, so nothing carries over from one seed
  // to the next.
  for (const Seed& sd : seeds) {
    int32_t size = 0;
    SKP_Silk_SDK_Get_Encoder_Size(&size);
    // The caller owns the encoder's memory, so its size has to be asked for first. The vector
    // releases it at the end of the turn.
    std::vector<uint8_t> state(static_cast<size_t>(size));
    SKP_SILK_SDK_EncControlStruct c = {};
    SKP_Silk_SDK_InitEncoder(state.data(), &c);
    // The settings go in after InitEncoder, which takes the struct as an output.
    c.inputRateHz = sd.rate;
    c.maxInternalRateHz = sd.rate;
    // 320 samples for 20 ms at 16 kHz, 640 for 40 ms. The loop still feeds 20 ms per call, so with
    // 40 ms packets a payload comes out on every second call.
    c.packetSamples = sd.rate / 1000 * sd.packet_ms;
    c.bitRateBps = sd.bitrate;
    c.complexity = 2;
    c.useInbandFec = sd.fec;
    c.lossPercent = sd.loss;
    std::string bytes(1, static_cast<char>(sd.control));
    const int frame = sd.rate / 50;
    std::vector<int16_t> pcm(static_cast<size_t>(frame));
    for (int f = 0; f < 12; f++) {
      for (int i = 0; i < frame; i++) {
        // Counts time across frames, so the wave runs on without a jump at the frame borders.
        const double t = static_cast<double>(f * frame + i) / sd.rate;
        double v = 0;
        for (int h = 1; h <= 12; h++) v += std::sin(2 * 3.14159265358979 * 140 * h * t) / h;
        // The harmonic sum stays below 1.9 and the envelope runs from 0.2 to 1.0, so the sample
        // stays under about 11400 and fits 16 bits.
        pcm[static_cast<size_t>(i)] = static_cast<int16_t>(6000 * v * (0.6 + 0.4 * std::sin(6.0 * t)));
      }
      std::vector<uint8_t> out(1024);
      // In and out: the room in the buffer before the call, the payload size after it. It must be
      // set again for each call.
      int16_t n = 1024;
      if (SKP_Silk_SDK_Encode(state.data(), &c, pcm.data(), frame, out.data(), &n, nullptr) != 0) continue;
      // Skips the calls that just collected input, and payloads too long for the one-byte length.
      if (n <= 0 || n > 255) continue;
      bytes += static_cast<char>(n);
      bytes.append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
    }
    put("silk_decoder", sd.name, bytes);
  }
}

}  // namespace

// The Thrift records' readers: the pinned encodings of the report and cache
// records, and a few fuller ones, each under every selector that reads it.
std::string compact(const apache::thrift::TBase& record) {
  // The parameter is the common Thrift base class, so report and cache records share this one
  // path.
  std::string out;
  report::encodeCompact(record, out);
  return out;
}

// The __set_ methods also mark a field as present. A nested struct or container filled in place
// gets no such mark, so its __isset flag is raised by hand; an optional field without it is left
// out of the encoding.
void thriftRecords() {
  using namespace io::kovra::pimlo;
  namespace cache = rtc::cache;
  auto hex = [](std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s += static_cast<char>(c);
    return s;
  };
  put("thrift_records", "item_empty", b(0) + hex({0x15, 0x00, 0x00}));
  put("thrift_records", "item_1007", b(0) + hex({0x15, 0xDE, 0x0F, 0x0C, 0xDE, 0x0F, 0x00, 0x00}));
  put("thrift_records", "item_unknown_5000",
      b(0) + hex({0x15, 0xDE, 0x0F, 0x05, 0x90, 0x4E, 0x02, 0x0C, 0xDE, 0x0F, 0x00, 0x00}));
  ReportItem item;
  item.__set_uri(1001);
  ZeldkSession session;
  session.header.__set_sid("0123456789ABCDEF");
  session.header.__set_uid(4294967295LL);
  session.__isset.header = true;
  session.__set_vk("a");
  session.__set_os1(8);
  session.__set_lsid("old");
  item.__set_zeldkSession(session);
  put("thrift_records", "item_session", b(0) + compact(item));
  ReportItem counters;
  counters.__set_uri(1000);
  ZeldkCounterItem c1;
  c1.__set_id(1);
  c1.__set_value(2);
  // The same counter twice, so the list has a repeated id.
  counters.zeldkCounter.__set_items({c1, c1});
  counters.__isset.zeldkCounter = true;
  put("thrift_records", "item_counters", b(0) + compact(counters));
  ReportItem ice;
  ice.__set_uri(1014);
  ice.zeldkJoinIce.externalAddresses["127.0.0.1:1"] = "127.0.0.2:2";
  ice.zeldkJoinIce.__isset.externalAddresses = true;
  ice.zeldkJoinIce.__set_localAddress({"127.0.0.1:5"});
  ice.__isset.zeldkJoinIce = true;
  put("thrift_records", "item_join_ice", b(0) + compact(ice));
  ReportItem netob;
  netob.__set_uri(1022);
  netob.zeldkNetOb3.__set_payload({1, 2, -1});
  netob.__isset.zeldkNetOb3 = true;
  put("thrift_records", "item_netob3", b(0) + compact(netob));

  const std::string dns = hex({0x5B, 0x01, 0x8B, 0x01, 0x6B, 0x01, 0x8C, 0x01, 0x68, 0x16,
                               0x80, 0xC6, 0x0A, 0x19, 0x18, 0x07, 0x31, 0x2E, 0x32, 0x2E,
                               0x33, 0x2E, 0x34, 0x00, 0x00});
  cache::CacheDocument doc;
  doc.__set_lastSid("S1");
  doc.__set_failedSid("S0");
  doc.policy.__set_expired(1000);
  doc.policy.__set_params("p");
  doc.__isset.policy = true;
  doc.dnsList["k"]["h"].__set_ipList({0x7F000001});
  doc.__isset.dnsList = true;
  doc.__set_installId("0123456789ABCDEF0123456789ABCDEF");
  cache::ReportCacheDocument reports;
  for (int i = 0; i < 3; ++i) {
    cache::ReportCacheItem r;
    r.__set_sent_ts(1700000000000LL + i);
    // The payload is itself an encoded record, so these seeds hold one compact record inside
    // another.
    r.__set_payload(compact(item));
    r.__set_level(10);
    // The keys are 0, 7919 and 15838: distinct, so the map keeps all three entries.
    reports.reportCacheList[i * 7919] = r;
  }
  reports.__isset.reportCacheList = true;
  cache::PolicyDocument policy;
  policy.__set_version(3);
  policy.__set_params("xyz");
  // Selectors 1 and 4 get the same cache documents, as 2 and 5 below get the same report lists.
  for (int s : {1, 4}) {
    put("thrift_records", "cache_dns2_" + std::to_string(s), b(s) + dns);
    put("thrift_records", "cache_full_" + std::to_string(s), b(s) + compact(doc));
    // A complete document followed by the first 20 bytes of another record, so a reader meets data
    // beyond the end of the document.
    put("thrift_records", "cache_trailing_" + std::to_string(s),
        b(s) + compact(doc) + compact(reports).substr(0, 20));
  }
  for (int s : {2, 5}) {
    put("thrift_records", "reports_" + std::to_string(s), b(s) + compact(reports));
    put("thrift_records", "reports_empty_" + std::to_string(s), b(s) + hex({0x1B, 0x00, 0x00}));
  }
  put("thrift_records", "policy", b(3) + compact(policy));
}

// A u16 length and the text, as the policy merge harness reads it.
std::string sized(const std::string& text) { return u16(static_cast<uint16_t>(text.size())) + text; }

// Each seed is exactly four sized texts. The length prefixes allow texts that are not valid JSON,
// such as a lone brace, without disturbing the ones after them.
void policyMerge() {
  // Has a nested che.n with x, which meets a che.n with y in the first seed, and configVersion 3
  // against 1 there.
  const std::string object = R"({"configVersion":3,"che.audio.enable.aec":true,"che.n":{"x":1}})";
  put("policy_merge", "objects",
      sized(object) + sized(R"({"configVersion":1,"che.b":2})") + sized("{}") + sized(R"({"che.n":{"y":2}})"));
  put("policy_merge", "scalar_global", sized("5") + sized(object) + sized("{}") + sized("{}"));
  put("policy_merge", "junk_after_number", sized("5{") + sized(object) + sized("[1,{\"a\":1}]") + sized("null"));
  put("policy_merge", "every_kind", sized("\"x\"") + sized("true") + sized("{") + sized(object));
}

// A status frame as peers send it: length, service 99, uri, then the record
// (uid first); 0xFF as the uid's first byte asks the harness for the
// sender's uid.
std::string statusFrame(uint16_t uri, size_t size, uint8_t uid) {
  std::string f = u16(static_cast<uint16_t>(size)) + u16(99) + u16(uri);
  f += static_cast<char>(uid);
  // Fills the frame with zeros up to the size announced in its first field. For 70 that is 6
  // header bytes, the uid byte and 63 zeros. A size below 7 would cut into the header or the uid.
  f.resize(size, '\0');
  return f;
}

void netObserverPayloads() {
  const std::string own = statusFrame(2, 70, 0xFF), foreign = statusFrame(2, 70, 3);
  const std::string video = statusFrame(3, 94, 0xFF);
  // Wraps a frame as the sender's number, a u16 with the actual byte count, and the bytes.
  auto payload = [](uint8_t sender, const std::string& f) {
    return std::string(1, static_cast<char>(sender)) + u16(static_cast<uint16_t>(f.size())) + f;
  };
  put("net_observer_payloads", "own_and_foreign",
      "\x00"s + payload(1, own) + payload(2, foreign) + payload(2, video));
  put("net_observer_payloads", "broadcasting", "\x01"s + payload(4, own) + payload(5, video));
  // The frame's own length field still says 70, but just 30 bytes are delivered, and the outer
  // length says 30.
  put("net_observer_payloads", "short", "\x00"s + payload(1, own.substr(0, 30)));
}

void httpFlvPlayer() {
  // The FLV header, a sequence header and a key frame, in chunks the
  // harness makes (mode 3), and as a plain body of a response it writes
  // whole (mode 0).
  const std::string header = "FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00"s;
  const std::string seq = "\x17\x00\x00\x00\x00\x01\x42\xC0\x1E\xFF\xE1\x00\x05\x67\x42\xC0\x1E\xAA\x01\x00\x03\x68\xCE\x3C"s;
  const std::string idr = "\x17\x01\x00\x00\x00\x00\x00\x00\x04\x65\x88\x84\x00"s;
  // Builds a video tag: type 9, the data size in 24 bits with the high byte first, seven zero
  // bytes for timestamp and stream id, the data, and then the size of the whole tag in 32 bits.
  // The 13 bytes of idr give 00 00 0D in front and 13 + 11 = 24, or 00 00 00 18, at the end.
  auto tag = [](const std::string& data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    std::string t = "\x09"s + static_cast<char>(n >> 16) + static_cast<char>(n >> 8) +
                    static_cast<char>(n) + std::string(7, '\0') + data;
    const uint32_t total = n + 11;
    for (int sh = 24; sh >= 0; sh -= 8) t += static_cast<char>(total >> sh);
    return t;
  };
  const std::string flv = header + tag(seq) + tag(idr);
  std::string chunked;
  // Each chunk has one byte with its size less one, then up to 16 bytes. The stream is 13 + 39 +
  // 28 = 80 bytes, which makes five full chunks with the prefix 15.
  for (size_t at = 0; at < flv.size(); at += 16)
    chunked += static_cast<char>(flv.substr(at, 16).size() - 1) + flv.substr(at, 16);
  put("http_flv_player", "chunked_by_harness", "\x03\x00"s + chunked);
  // The Content-Length is taken from the built stream, so it stays right when the tags change.
  put("http_flv_player", "plain_body",
      "\x00\x07"s + "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(flv.size()) +
          "\r\n\r\n" + flv);
  put("http_flv_player", "not_found", "\x00\x00HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"s);
  // Announces a chunk of 2^63 - 1 bytes and delivers three. The literal is split so that the
  // digits of the size do not run into the \x00 escape.
  put("http_flv_player", "endless_chunk", "\x01\x00" "7fffffffffffffff\r\nFLV"s);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  g_out = argv[1];
  // Creates just the last part of the path; the parent directory must already exist. The
  // generators called below use no results of one another, so their order is free.
  mkdir(g_out.c_str(), 0755);
  wireFrames();
  engineFrames();
  zelLink();
  zelkLink();
  compactLayout();
  json();
  textCodecs();
  buffers();
  agentMessages();
  loopbackService();
  audioDecoders();
  audioFileReaders();
  packetEncryption();
  audioPackets();
  h264Parser();
  silkDecoder();
  thriftRecords();
  policyMerge();
  netObserverPayloads();
  httpFlvPlayer();
  return 0;
}
