// The FLV parser on crafted tags (short, lying, several NAL units, other
// formats) and on an ffmpeg-made stream fed whole, in chunks and byte by
// byte: the Annex B frames decode as the FLV's own video does (framemd5)
// and the key frames are ffprobe's; the NAL units are those of ffmpeg's
// h264_mp4toannexb but for the parameter sets it repeats.
#include "engine/services/flv/http_flv_decoder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/rtc/packets/rtc_packet.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

using Bytes = std::vector<uint8_t>;

// Keeps copies of what the decoder hands over, in order of arrival, so a test can read the packets
// after parse_buffer has returned. The three lists are never cleared here: a test that resets its
// decoder still sees the earlier packets and delays.
struct RecordingSink : HttpFlvSink {
  void onFlvVideoPacket(video_packet_t& p) override { video.push_back(p); }
  void onFlvAudioPacket(audio_packet_t& p) override { audio.push_back(p); }
  void setPlayJitterBuffer(int ms) override { delays.push_back(ms); }
  std::vector<video_packet_t> video;
  std::vector<audio_packet_t> audio;
  std::vector<int> delays;
};

// Thirteen bytes: the nine-byte header (its own length, 9, in the last four) and the zero
// previous-tag-size field that stands before the first tag. A decoder that has not seen them only
// waits.
Bytes flvHeader() { return {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0}; }

// One tag and its previous-tag-size field.
Bytes tag(uint8_t type, const Bytes& data) {
  // The size field has three bytes, so data may hold at most 0xFFFFFF bytes; a longer vector would
  // lose its top bits and the tag would lie about its length.
  const uint32_t n = static_cast<uint32_t>(data.size());
  // The seven zeros are the timestamp and the stream id. All tags made here therefore carry time
  // 0, and times that advance in the packets can't have come from the tags.
  Bytes t = {type, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0, 0, 0, 0, 0, 0};
  t.insert(t.end(), data.begin(), data.end());
  // The trailing field counts the 11-byte tag header too, and is big-endian: 7 bytes of data give
  // 18.
  const uint32_t total = n + 11;
  for (int s = 24; s >= 0; s -= 8) t.push_back(uint8_t(total >> s));
  return t;
}

// Puts a 4-byte big-endian length in front of each unit, as the tag carries them, with no start
// codes. The frame byte is 0x27 for an inter frame and 0x17 for a key frame, both AVC. A single
// 3-byte unit makes 5 + 4 + 3 = 12 bytes of data.
Bytes nalTag(std::initializer_list<Bytes> nals, uint8_t frameByte = 0x27) {
  Bytes d = {frameByte, 1, 0, 0, 0};
  for (const Bytes& n : nals) {
    const uint32_t len = static_cast<uint32_t>(n.size());
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(len >> s));
    d.insert(d.end(), n.begin(), n.end());
  }
  return tag(9, d);
}

// The low five bits of the first byte are the unit type: 0x67 gives 7 (SPS) and 0x68 gives 8
// (PPS). The lengths, 5 and 3, enter the sizes in the expected log lines below, so a change here
// changes those too.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xAA};
const Bytes kPps = {0x68, 0xCE, 0x3C};

// Packet type 0 marks a decoder configuration record instead of NAL units. One SPS (the low bits
// of 0xE1) and one PPS follow, each behind a 2-byte length whose high byte is fixed at 0, so both
// sets must stay under 256 bytes.
Bytes sequenceHeaderTag() {
  Bytes d = {0x17, 0, 0, 0, 0, 1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, uint8_t(kSps.size())};
  d.insert(d.end(), kSps.begin(), kSps.end());
  d.push_back(1);
  d.push_back(0);
  d.push_back(uint8_t(kPps.size()));
  d.insert(d.end(), kPps.begin(), kPps.end());
  return tag(9, d);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Feeds the stream in pieces of chunk bytes (0: whole).
void feed(HttpFlvDecoder& d, const Bytes& stream, size_t chunk, std::vector<int>* results = nullptr) {
  // The buffer outlives each round: the decoder takes what it has parsed off the front and leaves
  // the partial tag for the next piece to complete. It dies when feed returns, so the decoder
  // needs a new initialize before it parses again.
  Bytes buffer;
  size_t at = 0;
  while (at < stream.size()) {
    // With chunk 0 the first round takes everything and the loop ends; otherwise the last piece
    // may be shorter than chunk.
    const size_t n = chunk == 0 ? stream.size() : std::min(chunk, stream.size() - at);
    buffer.insert(buffer.end(), stream.begin() + at, stream.begin() + at + n);
    at += n;
    d.initialize(&buffer);
    const int r = d.parse_buffer();
    // One result for each parse call, not for each tag.
    if (results) results->push_back(r);
  }
}

// Skips the 13 header bytes in front of the video data. A packet of exactly 13 bytes gives an
// empty string; a shorter one makes substr throw.
std::string annexB(const video_packet_t& p) { return p.payload.substr(13); }
std::string startCoded(const Bytes& nal) {
  // The length 4 is needed because the literal starts with a zero byte: without it the string
  // would end there and be empty.
  return std::string("\0\0\0\1", 4) + std::string(nal.begin(), nal.end());
}

// Three tags make two packets: the header yields none of its own, and its sets go out with the key
// frame that follows. Byte 3 of the payload counts frames (0, then 1), and byte 12 is 3 for the
// key frame and 2 for the other.
TEST(HttpFlvDecoderTest, SequenceHeaderTravelsInFrontOfTheKeyFrame) {
  RecordingSink sink;
  HttpFlvDecoder d(sink);
  const Bytes idr = {0x65, 0x88, 0x84, 0x00};
  const Bytes p = {0x41, 0x9A, 0x02};
  feed(d, cat({flvHeader(), sequenceHeaderTag(), nalTag({idr}, 0x17), nalTag({p})}), 0);
  ASSERT_EQ(sink.video.size(), 2u);
  const video_packet_t& key = sink.video[0];
  EXPECT_EQ(uint8_t(key.payload[0]), 0x80);
  EXPECT_EQ(uint8_t(key.payload[1]), 0xFF);
  EXPECT_EQ(key.payload.substr(2, 2), std::string("\0\0", 2));
  EXPECT_EQ(key.payload.substr(8, 4), std::string(4, '\0'));
  EXPECT_EQ(uint8_t(key.payload[12]), 3);
  EXPECT_EQ(annexB(key), startCoded(kSps) + startCoded(kPps) + startCoded(idr));
  EXPECT_EQ(key.videoFlags, 0xA0);
  EXPECT_EQ(key.uid, 1u);
  EXPECT_EQ(key.frameInfo1, 1);
  EXPECT_EQ(key.frameInfo2, 0);
  EXPECT_EQ(key.codecMode, 2);
  // The length includes the 13 header bytes: 13 + 9 + 7 + 8 = 37 for this key frame.
  EXPECT_EQ(key.payloadLength, key.payload.size());
  const video_packet_t& delta = sink.video[1];
  EXPECT_EQ(uint8_t(delta.payload[3]), 1);
  EXPECT_EQ(uint8_t(delta.payload[12]), 2);
  EXPECT_EQ(delta.videoFlags, 0x20);
  EXPECT_EQ(annexB(delta), startCoded(p));
  // The delay is set once for the stream, not once for each packet.
  EXPECT_EQ(sink.delays, std::vector<int>{2000});
}

// A sequence header of the given profile whose record goes on after the PPS
// with the bytes given.
Bytes sequenceHeaderTagWithTail(uint8_t profile, const Bytes& tail) {
  // Only the profile byte in the record varies; the SPS itself stays kSps. The decision under test
  // thus rests on the record's byte and on the tail.
  Bytes d = {0x17, 0, 0, 0, 0, 1, profile, 0x00, 0x1E, 0xFF, 0xE1, 0, uint8_t(kSps.size())};
  d.insert(d.end(), kSps.begin(), kSps.end());
  d.push_back(1);
  d.push_back(0);
  d.push_back(uint8_t(kPps.size()));
  d.insert(d.end(), kPps.begin(), kPps.end());
  d.insert(d.end(), tail.begin(), tail.end());
  return tag(9, d);
}

// The tail is accepted for profiles 100, 110 and 144, whose records may go on after the PPS, and
// is never copied into the frame. For 66 and 77 even one extra byte refuses the header.
TEST(HttpFlvDecoderTest, HighProfileRecordTailIsLeftOutOtherTailsRefuseTheHeader) {
  // chroma format 4:2:0, 8-bit luma and chroma, no SPS extension.
  const Bytes highTail = {0xFD, 0xF8, 0xF8, 0x00};
  const Bytes idr = {0x65, 0x88, 0x84};
  struct Row {
    const char* name;
    uint8_t profile;
    Bytes tail;
    bool plays;  // the parameter sets travel in front of the key frame
  } rows[] = {
      {"High, 4 bytes after the PPS", 100, highTail, true},
      {"High 10, 4 bytes after the PPS", 110, highTail, true},
      {"High 4:4:4 (144), an SPS extension too", 144, {0xFD, 0xF8, 0xF8, 0x01, 0x00, 0x01, 0x6D}, true},
      {"High, nothing after the PPS", 100, {}, true},
      {"Baseline, nothing after the PPS", 66, {}, true},
      {"Baseline, 4 bytes after the PPS", 66, highTail, false},
      {"Main, 1 byte after the PPS", 77, {0x00}, false},
  };
  for (const Row& r : rows) {
    RecordingSink sink;
    HttpFlvDecoder d(sink);
    feed(d, cat({flvHeader(), sequenceHeaderTagWithTail(r.profile, r.tail), nalTag({idr}, 0x17)}), 0);
    ASSERT_EQ(sink.video.size(), 1u) << r.name;
    // A refused header costs only the parameter sets: the key frame still arrives, with its IDR
    // unit alone.
    const std::string sets = r.plays ? startCoded(kSps) + startCoded(kPps) : std::string();
    EXPECT_EQ(annexB(sink.video[0]), sets + startCoded(idr)) << r.name;
  }
}

// The units of one tag are joined into one packet in their order. The SEI in front (type 6) must
// neither become a frame of its own nor hide that the frame is a key frame.
TEST(HttpFlvDecoderTest, SeiAndIdrInOneTagMakeOneKeyFrame) {
  RecordingSink sink;
  HttpFlvDecoder d(sink);
  const Bytes sei = {0x06, 0x05, 0x01, 0x80};
  const Bytes idr = {0x65, 0x88, 0x84};
  feed(d, cat({flvHeader(), nalTag({sei, idr}, 0x17)}), 0);
  ASSERT_EQ(sink.video.size(), 1u);
  EXPECT_EQ(annexB(sink.video[0]), startCoded(sei) + startCoded(idr));
  EXPECT_EQ(sink.video[0].videoFlags, 0xA0);
  EXPECT_EQ(uint8_t(sink.video[0].payload[12]), 3);
}

// The outer size of each bad tag is right, since tag() computes it, so the decoder can find the
// next tag; the lies are inside. The length 0xFFFFFFFA is chosen for overflow: 5 + 4 + 4294967290
// is 2^32 + 3, which in 32 bits would wrap to 3 and seem to fit the 10-byte tag.
TEST(HttpFlvDecoderTest, ShortAndLyingTagsAreSkippedAndTheNextPlays) {
  const Bytes good = {0x41, 0x01};
  struct Row {
    const char* name;
    Bytes bad;
  } rows[] = {
      {"video tag of one byte", tag(9, {0x27})},
      {"NAL tag without a length", tag(9, {0x27, 1, 0, 0, 0, 0, 0})},
      {"NAL length past the tag", tag(9, {0x27, 1, 0, 0, 0, 0, 0, 0, 9, 0x41})},
      {"NAL length near 2^32", tag(9, {0x27, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFA, 0x41})},
      {"lengths short of the tag", tag(9, {0x27, 1, 0, 0, 0, 0, 0, 0, 1, 0x41, 0x00, 0x00})},
      {"sequence header cut at the SPS", tag(9, {0x17, 0, 0, 0, 0, 1, 0x42})},
      {"SPS length past the tag", tag(9, {0x17, 0, 0, 0, 0, 1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0xFF, 0xF0, 0x67})},
      {"PPS length past the tag",
       tag(9, {0x17, 0, 0, 0, 0, 1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 1, 0x67, 1, 0xFF, 0xFF, 0x68})},
      {"AAC tag of one byte", tag(8, {0xAF})},
      {"MP3 tag", tag(8, {0x2F, 0x01, 0x02})},
      {"script tag", tag(18, {0x02, 0x00, 0x0A})},
  };
  for (const Row& r : rows) {
    RecordingSink sink;
    HttpFlvDecoder d(sink);
    feed(d, cat({flvHeader(), r.bad, nalTag({good})}), 0);
    ASSERT_EQ(sink.video.size(), 1u) << r.name;
    EXPECT_EQ(annexB(sink.video[0]), startCoded(good)) << r.name;
    // A skipped tag uses up no frame number: the good frame is still number 0.
    EXPECT_EQ(uint8_t(sink.video[0].payload[3]), 0) << r.name;
    EXPECT_TRUE(sink.audio.empty()) << r.name;
  }
}

// The parser length is how far the tag would reach by its own fields. A NAL length of 9 gives 5 +
// 4 + 9 = 18 against 10 bytes present. For an SPS it is 13 + length + 3, the 3 being the PPS count
// and length: 0xFFF0 gives 65536. In the second row the first unit ends at 10 and the next length
// field would end at 14. The bytes printed are the first length field, even when a later one
// fails.
TEST(HttpFlvDecoderTest, ARefusedVideoTagIsLoggedWithTheSizeItClaims) {
  struct Row {
    const char* name;
    Bytes bad;
    const char* line;
  } rows[] = {
      {"NAL length past the tag", tag(9, {0x27, 1, 0, 0, 0, 0, 0, 0, 9, 0x41}),
       "[HTTP-FLV] I/P/B parse error: data length 10, parser length 18, data:[00][00][00][09]"},
      {"second NAL length past the tag", tag(9, {0x27, 1, 0, 0, 0, 0, 0, 0, 1, 0x41, 0x00, 0x00}),
       "[HTTP-FLV] I/P/B parse error: data length 12, parser length 14, data:[00][00][00][01]"},
      {"sequence header cut before the SPS length", tag(9, {0x17, 0, 0, 0, 0, 1, 0x42}),
       "[HTTP-FLV] SPS parse error: data length 7, parser length 16"},
      {"SPS length past the tag",
       tag(9, {0x17, 0, 0, 0, 0, 1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0xFF, 0xF0, 0x67}),
       "[HTTP-FLV] SPS parse error: data length 14, parser length 65536"},
      {"PPS length past the tag",
       tag(9, {0x17, 0, 0, 0, 0, 1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 1, 0x67, 1, 0xFF, 0xFF, 0x68}),
       "[HTTP-FLV] SPS/PPS parse error: data length 18, parser length 65552"},
      {"Baseline record with bytes after the PPS", sequenceHeaderTagWithTail(66, {0xFD, 0xF8, 0xF8, 0x00}),
       "[HTTP-FLV] SPS/PPS parse error: data length 28, parser length 24"},
  };
  for (const Row& r : rows) {
    // The recorder must exist before the decoder runs; a new one for each row keeps the count at
    // that row's lines.
    fakes::scoped_log_recorder log;
    RecordingSink sink;
    HttpFlvDecoder d(sink);
    feed(d, cat({flvHeader(), r.bad}), 0);
    EXPECT_EQ(log->count(r.line, commons::LOG_ERROR), 1u) << r.name;
    EXPECT_TRUE(sink.video.empty()) << r.name;
  }
}

// The two leading tag bytes are replaced by a three-byte prefix, so AF 01 21 22 23 becomes 30 30
// 10 21 22 23. The AAC sequence header (second byte 0) goes out as a frame as well and takes time
// 0.
TEST(HttpFlvDecoderTest, AudioPayloadAndTimestamps) {
  RecordingSink sink;
  HttpFlvDecoder d(sink);
  feed(d, cat({flvHeader(), tag(8, {0xAF, 0x00, 0x12, 0x10}), tag(8, {0xAF, 0x01, 0x21, 0x22, 0x23}),
               tag(8, {0xAF, 0x01, 0x31})}),
       0);
  ASSERT_EQ(sink.audio.size(), 3u);
  EXPECT_EQ(sink.audio[0].payload, std::string("\x30\x30\x10\x12\x10", 5));
  EXPECT_EQ(sink.audio[1].payload, std::string("\x30\x30\x10\x21\x22\x23", 6));
  for (size_t n = 0; n < 3; ++n) {
    // Times come from counting frames, 960 for each: 0, 960, 1920, although all three tags say 0.
    EXPECT_EQ(sink.audio[n].ts, n * 960);
    // The audio engine takes the frame's time from mediaTs (deliverAudio).
    EXPECT_EQ(sink.audio[n].mediaTs, n * 960) << n;
    EXPECT_EQ(sink.audio[n].payloadType, 77);
    EXPECT_EQ(sink.audio[n].uid, 1u);
  }
  EXPECT_EQ(sink.delays, std::vector<int>{2000});
}

// The 70000-byte unit sits in a well-formed tag but is too long for one packet. It is dropped
// without stopping the stream.
TEST(HttpFlvDecoderTest, OverlongFramesAndEndlessGarbageAreRefused) {
  RecordingSink sink;
  HttpFlvDecoder d(sink);
  const Bytes big(70000, 0x41);
  const Bytes small = {0x41, 0x02};
  feed(d, cat({flvHeader(), nalTag({big}), nalTag({small})}), 0);
  ASSERT_EQ(sink.video.size(), 1u);
  EXPECT_EQ(annexB(sink.video[0]), startCoded(small));

  // Bytes that never make a header are dropped once they pass one largest tag.
  RecordingSink none;
  HttpFlvDecoder g(none);
  // The limit is inclusive: exactly kMaxTagBytes of unparsed bytes still waits, and one byte more
  // is an overflow.
  Bytes buffer(HttpFlvDecoder::kMaxTagBytes, 'x');
  g.initialize(&buffer);
  EXPECT_EQ(g.parse_buffer(), HttpFlvDecoder::kWaiting);
  buffer.push_back('x');
  g.initialize(&buffer);
  EXPECT_EQ(g.parse_buffer(), HttpFlvDecoder::kOverflow);
}

// A sequence header with parameter sets of the given size.
Bytes sequenceHeaderTag(size_t spsBytes) {
  // The first byte is overwritten to make the unit an SPS, so spsBytes must be at least 1. It must
  // also fit the two length bytes: 65000 is written as FD E8.
  Bytes sps(spsBytes, 0x42);
  sps[0] = 0x67;
  Bytes d = {0x17, 0, 0, 0, 0, 1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, uint8_t(spsBytes >> 8),
             uint8_t(spsBytes)};
  d.insert(d.end(), sps.begin(), sps.end());
  d.push_back(1);
  d.push_back(0);
  d.push_back(uint8_t(kPps.size()));
  d.insert(d.end(), kPps.begin(), kPps.end());
  return tag(9, d);
}

TEST(HttpFlvDecoderTest, AFloodOfSequenceHeadersHoldsNoMoreThanOnePacket) {
  // Headers that never meet a NAL unit: small ones, and ones near the bound.
  for (const size_t spsBytes : {size_t{100}, size_t{65000}}) {
    SCOPED_TRACE(spsBytes);
    RecordingSink sink;
    HttpFlvDecoder d(sink);
    Bytes stream = flvHeader();
    // Small headers stop at 2000; large ones stop at the byte bound. A 100-byte SPS makes a
    // 134-byte tag, so 2000 of them are about 268 kB; a 65000-byte SPS makes a 65034-byte tag, and
    // 124 pass the bound.
    for (int i = 0; i < 2000 && stream.size() < 8000000; ++i) {
      const Bytes t = sequenceHeaderTag(spsBytes);
      stream.insert(stream.end(), t.begin(), t.end());
    }
    size_t most = 0;
    Bytes buffer;
    for (size_t at = 0; at < stream.size(); at += 4096) {
      buffer.insert(buffer.end(), stream.begin() + at,
                    stream.begin() + std::min(stream.size(), at + 4096));
      d.initialize(&buffer);
      d.parse_buffer();
      // Taken after every piece, so a peak in the middle of the stream counts and not just what is
      // left at the end.
      most = std::max(most, d.pendingFrameBytes());
    }
    // The pending bytes must leave room for the video header, which shares the packet's payload
    // limit.
    EXPECT_LE(most + HttpFlvDecoder::kVideoHeaderSize, HttpFlvDecoder::kMaxPayload);
    EXPECT_TRUE(sink.video.empty());
    // The stream goes on: once what was pending is out of the way, a key
    // frame plays on its own.
    const Bytes idr = {0x65, 0x88, 0x84, 0x00};
    // Two key frames, because the first meets the parameter sets still pending. Only the last
    // packet is checked, and it must hold the IDR unit alone.
    const Bytes next = cat({nalTag({idr}, 0x17), nalTag({idr}, 0x17)});
    buffer.insert(buffer.end(), next.begin(), next.end());
    d.initialize(&buffer);
    d.parse_buffer();
    ASSERT_FALSE(sink.video.empty());
    EXPECT_EQ(annexB(sink.video.back()), startCoded(idr));
    // Stopping gives the memory back.
    d.reset();
    // Capacity, not size: emptying a container usually keeps its memory, so a size of 0 would
    // prove nothing.
    EXPECT_LE(d.pendingFrameCapacity(), HttpFlvDecoder::kFrameReserve);
  }
}

// A tag of 16 MiB can never be played: its data is dropped as it comes, so
// the unparsed bytes stay within one playable tag, and the next tag plays.
TEST(HttpFlvDecoderTest, ATagTooLargeToPlayIsDroppedAsItArrives) {
  RecordingSink sink;
  HttpFlvDecoder d(sink);
  const Bytes small = {0x41, 0x02};
  // 0xFFFFFF is the largest size the three-byte field can state, so no tag can claim more than
  // this one.
  const Bytes stream = cat({flvHeader(), tag(9, Bytes(0xFFFFFF, 0x41)), nalTag({small})});
  Bytes buffer;
  size_t most = 0;
  for (size_t at = 0; at < stream.size(); at += 65536) {
    buffer.insert(buffer.end(), stream.begin() + at,
                  stream.begin() + std::min(stream.size(), at + 65536));
    d.initialize(&buffer);
    EXPECT_NE(d.parse_buffer(), HttpFlvDecoder::kOverflow);
    // Measured after the parse, so it is what the decoder chose to leave in the buffer, not what
    // was fed.
    most = std::max(most, buffer.size());
  }
  EXPECT_LE(most, HttpFlvDecoder::kMaxTagBytes);
  ASSERT_EQ(sink.video.size(), 1u);
  EXPECT_EQ(annexB(sink.video[0]), startCoded(small));
}

// A reset brings back the state before the stream: a tag without the file header is not parsed,
// frame numbers start at 0 again, and the delay is announced a second time. The sink keeps its
// packets, so its counts run on from 2 to 3.
TEST(HttpFlvDecoderTest, ResetNeedsANewHeaderAndFrameZeroAgain) {
  RecordingSink sink;
  HttpFlvDecoder d(sink);
  const Bytes p = {0x41, 0x03};
  feed(d, cat({flvHeader(), nalTag({p}), nalTag({p})}), 0);
  EXPECT_EQ(d.videoFrameNumber(), 2);
  d.reset();
  Bytes noHeader = nalTag({p});
  d.initialize(&noHeader);
  EXPECT_EQ(d.parse_buffer(), HttpFlvDecoder::kWaiting);
  EXPECT_EQ(sink.video.size(), 2u);
  feed(d, cat({flvHeader(), nalTag({p})}), 0);
  ASSERT_EQ(sink.video.size(), 3u);
  EXPECT_EQ(uint8_t(sink.video[2].payload[3]), 0);
  EXPECT_EQ(sink.delays, (std::vector<int>{2000, 2000}));
}

// ------------------------------------------------------------ an ffmpeg stream

std::string run(const std::string& command) {
  // Returns standard output only. A command that can't start or that fails gives an empty or short
  // string and no error, so callers must check what they got.
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// The md5 column of framemd5 output.
std::vector<std::string> md5s(const std::string& framemd5) {
  // Lines starting with # are framemd5's header. Only the text after the last comma is kept,
  // because the time columns may differ between a raw H.264 file and the FLV while the pictures
  // are the same.
  std::vector<std::string> out;
  std::istringstream in(framemd5);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 1));
  }
  return out;
}

TEST(HttpFlvDecoderTest, FfmpegStreamWholeChunkedAndByteByByte) {
  // The shell finds the tools on the path; without both the test is skipped, not failed.
  if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  fakes::scratch_dir dir;
  const std::string flv = dir.path() + "/in.flv";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
                         "-i sine=frequency=440:sample_rate=32000 -t 2 -c:v libx264 -g 25 "
                         "-preset ultrafast -profile:v baseline -pix_fmt yuv420p -c:a aac -ac 1 -f flv " + flv).c_str()),
            0);
  std::ifstream in(flv, std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(stream.size(), 1000u);

  const std::string keys = run("ffprobe -v error -select_streams v -show_entries packet=flags "
                               "-of csv=p=0 " + flv);
  std::vector<bool> keyFlags;
  std::istringstream k(keys);
  for (std::string line; std::getline(k, line);)
    if (!line.empty()) keyFlags.push_back(line[0] == 'K');
  const std::string audioCount = run("ffprobe -v error -select_streams a -count_packets "
                                     "-show_entries stream=nb_read_packets -of csv=p=0 " + flv);

  // Sized before the decoders are made, since each decoder refers to its sink and a growing vector
  // would move them.
  std::vector<RecordingSink> sinks(3);
  const size_t chunks[] = {0, 1024, 1};
  for (int i = 0; i < 3; ++i) {
    HttpFlvDecoder d(sinks[i]);
    feed(d, stream, chunks[i]);
  }
  // The whole-file run is the reference. The sizes are asserted first, so the loops can index both
  // lists.
  for (int i = 1; i < 3; ++i) {
    ASSERT_EQ(sinks[i].video.size(), sinks[0].video.size()) << chunks[i];
    ASSERT_EQ(sinks[i].audio.size(), sinks[0].audio.size()) << chunks[i];
    for (size_t n = 0; n < sinks[0].video.size(); ++n)
      EXPECT_EQ(annexB(sinks[i].video[n]), annexB(sinks[0].video[n])) << n;
    for (size_t n = 0; n < sinks[0].audio.size(); ++n)
      EXPECT_EQ(sinks[i].audio[n].payload, sinks[0].audio[n].payload) << n;
  }
  const RecordingSink& s = sinks[0];
  // The stream's end-of-sequence tag comes as a packet of the header alone.
  std::vector<video_packet_t> frames;
  for (const auto& p : s.video)
    if (!annexB(p).empty()) frames.push_back(p);
  // At most one packet may be empty; more would mean that real frames had lost their data.
  EXPECT_LE(s.video.size() - frames.size(), 1u);
  ASSERT_EQ(frames.size(), keyFlags.size());
  for (size_t n = 0; n < keyFlags.size(); ++n)
    EXPECT_EQ(frames[n].videoFlags == 0xA0, keyFlags[n]) << "frame " << n;
  // The AAC sequence header travels as one more audio frame.
  EXPECT_EQ(s.audio.size(), static_cast<size_t>(std::atoi(audioCount.c_str())) + 1);
  for (size_t n = 0; n < s.audio.size(); ++n) {
    EXPECT_EQ(s.audio[n].ts, n * 960);
    EXPECT_EQ(s.audio[n].mediaTs, n * 960) << n;
  }

  const std::string h264 = dir.path() + "/out.h264";
  {
    // The inner block closes the file, and so flushes it, before ffmpeg opens it below.
    std::ofstream out(h264, std::ios::binary);
    for (const auto& p : frames) out << annexB(p);
  }
  const auto ours = md5s(run("ffmpeg -v error -f h264 -i " + h264 + " -f framemd5 -"));
  const auto theirs = md5s(run("ffmpeg -v error -i " + flv + " -map 0:v -f framemd5 -"));
  // Two failed commands would both give empty lists and compare equal; this rules that out.
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(ours, theirs);
}

// The NAL units of an Annex B stream (start codes of 3 or 4 bytes).
std::vector<std::string> nalUnits(const std::string& annexB) {
  // Example: 00 00 00 01 67 AA 00 00 00 01 68. The code is found at 1, so the unit starts at 4;
  // the next is found at 7, which gives 67 AA 00. The last zero belongs to the 4-byte start code
  // and is trimmed, leaving 67 AA. Bytes before the first start code are ignored.
  std::vector<std::string> out;
  size_t start = std::string::npos;
  // Written as i + 3 <= size because size() - 3 would wrap for an input shorter than three bytes.
  for (size_t i = 0; i + 3 <= annexB.size(); ++i) {
    if (annexB[i] != 0 || annexB[i + 1] != 0 || annexB[i + 2] != 1) continue;
    if (start != std::string::npos) out.push_back(annexB.substr(start, i - start));
    start = i + 3;
    // With the loop's own step this lands just behind the start code.
    i += 2;
  }
  if (start != std::string::npos) out.push_back(annexB.substr(start));
  // A 4-byte start code leaves its first zero behind the unit before it.
  for (std::string& n : out)
    while (!n.empty() && n.back() == 0) n.pop_back();
  return out;
}

TEST(HttpFlvDecoderTest, NalUnitsAreTheBitstreamFiltersApartFromRepeatedParameterSets) {
  if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  fakes::scratch_dir dir;
  const std::string flv = dir.path() + "/in.flv";
  // A key frame every 12 frames, with B-frames (main profile).
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 3 "
                         "-c:v libx264 -g 12 -bf 2 -profile:v main -pix_fmt yuv420p -an -f flv " + flv)
                            .c_str()),
            0);
  const std::string theirsFile = dir.path() + "/theirs.h264";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + flv +
                         " -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 " + theirsFile).c_str()),
            0);
  std::ifstream in(flv, std::ios::binary);
  const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream t(theirsFile, std::ios::binary);
  const std::string theirsBytes((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());

  for (const size_t chunk : {size_t{0}, size_t{1000}}) {
    RecordingSink sink;
    HttpFlvDecoder d(sink);
    feed(d, stream, chunk);
    std::string oursBytes;
    for (const auto& p : sink.video) oursBytes += annexB(p);
    const std::vector<std::string> ours = nalUnits(oursBytes);
    const std::vector<std::string> theirs = nalUnits(theirsBytes);

    // The filter puts SPS and PPS in front of every key frame (after its
    // SEI); the stream carries them once, in its sequence header, and so do
    // we, in front of the first frame. Every other unit is the same, in the
    // same order.
    const auto type = [](const std::string& n) { return n[0] & 0x1F; };
    // Reads the first byte of a unit, so the loops below assert that the unit isn't empty before
    // they ask for its type.
    const auto isParameterSet = [&](const std::string& n) { return type(n) == 7 || type(n) == 8; };
    std::vector<std::string> oursSets, theirsSets, oursRest, theirsRest;
    for (const std::string& n : ours) {
      ASSERT_FALSE(n.empty());
      if (isParameterSet(n)) {
        // Allowed only before the first slice, though an SEI may already have passed.
        EXPECT_TRUE(oursRest.empty() || type(oursRest.back()) == 6) << "a parameter set after a slice";
        oursSets.push_back(n);
      } else {
        oursRest.push_back(n);
      }
    }
    int keyFrames = 0;
    for (size_t i = 0; i < theirs.size(); ++i) {
      const std::string& n = theirs[i];
      ASSERT_FALSE(n.empty());
      if (!isParameterSet(n)) {
        // A key frame can consist of several slices; only the first of a run of type 5 units
        // counts. At 25 frames a second, 3 s hold 75 frames, and a key frame at 0, 12, ... 72
        // makes 7, so the bound of 6 leaves some room.
        if (type(n) == 5 && (theirsRest.empty() || type(theirsRest.back()) != 5)) ++keyFrames;
        theirsRest.push_back(n);
        continue;
      }
      // Only ever right before a key frame's first slice.
      size_t next = i + 1;
      while (next < theirs.size() && isParameterSet(theirs[next])) ++next;
      // Parameter sets at the very end, with no slice behind them, fail here before the index is
      // used.
      ASSERT_LT(next, theirs.size());
      EXPECT_EQ(type(theirs[next]), 5) << "unit " << i;
      // The filter's repeats collapse to one copy of each distinct set, in order of first
      // appearance. Our list is not reduced in this way, so a set that we sent twice would show as
      // a difference.
      if (std::find(theirsSets.begin(), theirsSets.end(), n) == theirsSets.end()) theirsSets.push_back(n);
    }
    EXPECT_GE(keyFrames, 6) << "a key frame every 12 frames for 3 s";
    EXPECT_EQ(oursSets, theirsSets) << chunk;
    ASSERT_EQ(oursRest.size(), theirsRest.size()) << chunk;
    for (size_t i = 0; i < oursRest.size(); ++i)
      EXPECT_EQ(oursRest[i], theirsRest[i]) << "unit " << i << " chunk " << chunk;
  }
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
