// The hardware H.264 Parts over the session stand-in: encoder output through
// ffmpeg, deliveries on the session thread, draining, the rate and size edge
// cases, Annex B and length-prefixed conversions, the reorder buffer, the
// wrappers' low stream and the choice of the software pair.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/data/device_profile.h"
#include "media/platform/video_toolbox/video_toolbox.h"
#include "media/video_coding/codecs/h264/av_encoder.h"
#include "media/video_coding/codecs/h264/avc_decoder.h"
#include "media/video_coding/codecs/h264/hardware/h264_hardware_codec.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "tests/media/video_coding/codecs/h264/parser/h264_test_util.h"
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

namespace KovraRTC {
namespace {

namespace vt = video_toolbox;

// Zeroes the struct first, so each field not set below stays 0; the low-stream fields among them
// then count as unset, which LowStreamTable relies on for its default sizes. Start and maximum
// bitrate get the same value, so a test has one rate to reason about.
VideoCodec H264HardwareSettings(int w, int h, int kbps, int fps) {
  VideoCodec c;
  std::memset(&c, 0, sizeof(c));
  c.codecType = kVideoCodecH264;
  c.width = static_cast<uint16_t>(w);
  c.height = static_cast<uint16_t>(h);
  c.startBitrate = static_cast<uint32_t>(kbps);
  c.maxBitrate = static_cast<uint32_t>(kbps);
  c.maxFramerate = static_cast<uint8_t>(fps);
  return c;
}

// Renders ffmpeg's testsrc2 pattern and keeps one byte vector per picture. The loop ends when the
// pipe has no more, so the number returned comes from the pipe and not from n itself; a test that
// indexes the result depends on ffmpeg having delivered enough pictures.
std::vector<std::vector<uint8_t>> H264HardwarePictures(int w, int h, int n) {
  vp8test::FramePipe pipe("-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                              ":rate=15",
                          w, h, n);
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> p;
  while (pipe.Next(&p)) out.push_back(p);
  return out;
}

// Records deliveries and the thread they came on.
class ThreadRecorder : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader* frag,
                  uint32_t number, int stream) override {
    // Deliveries arrive on the session's thread while the test thread may still be encoding, so
    // the whole record is built and stored under the lock.
    std::lock_guard<std::mutex> l(mutex);
    Frame f;
    // The bytes are copied, so the record does not depend on what becomes of the image buffer once
    // this call returns.
    f.data.assign(image.buffer, image.buffer + image.length);
    f.key = image.frameType == kKeyFrame;
    f.number = number;
    f.stream = stream;
    f.thread = std::this_thread::get_id();
    // A delivery without a fragmentation header is recorded with 0 fragments and an empty types
    // list, so a test must check the size of types before it indexes it.
    f.fragments = frag ? frag->fragmentationVectorSize : 0;
    if (frag) {
      for (int i = 0; i < frag->fragmentationVectorSize; ++i) {
        // The low five bits of a NAL unit's first byte are its type: 0x67 gives 7 (SPS), 0x68
        // gives 8 (PPS), 0x65 gives 5 (IDR slice). This works only if the fragment offsets point
        // past the start code, at the NAL header itself.
        f.types.push_back(image.buffer[frag->fragmentationOffset[i]] & 0x1f);
      }
    }
    frames.push_back(f);
    return 0;
  }
  // Lends out a pointer to the member mm, so the recorder keeps ownership and has to outlive any
  // use of the text. The return value and *length both give its 2 bytes.
  int32_t EncodeSEI(uint8_t** data, int* length) override {
    std::lock_guard<std::mutex> l(mutex);
    ++sei_requests;
    *data = mm;
    *length = 2;
    return 2;
  }
  struct Frame {
    std::vector<uint8_t> data;
    bool key;
    uint32_t number;
    int stream;
    std::thread::id thread;
    int fragments;
    std::vector<int> types;
  };
  // Guards frames and sei_requests. The tests read both without taking it, which holds only
  // because they first drain the encoder with Release or CompleteFrames.
  std::mutex mutex;
  std::vector<Frame> frames;
  int sei_requests = 0;
  uint8_t mm[2] = {'h', 'w'};
};

// Puts the process-wide switches these tests depend on into a known state for one scope. Being a
// destructor, the reset also runs when a failed ASSERT returns early from the test.
class H264HardwareModeGuard {
 public:
  // The initialiser reads g_tv_fec before the body clears it; the other order would save false and
  // lose the caller's value.
  explicit H264HardwareModeGuard(vt::Mode mode) : saved_fec_(g_tv_fec.load()) {
    vt::SetMode(mode);
    g_tv_fec = false;
    BcManager::SetCodingScheme(0);
  }
  ~H264HardwareModeGuard() {
    // The mode and the coding scheme go back to fixed values, not to what they were before; only
    // g_tv_fec is really restored. Guards therefore follow one another in these tests and are not
    // nested.
    vt::SetMode(vt::Mode::kAvailable);
    g_tv_fec = saved_fec_;
    BcManager::SetCodingScheme(0);
  }

 private:
  bool saved_fec_;
};

// Runs the whole encoder path: raw pictures in, Annex B out through the recorder, then ffmpeg as
// an independent decoder to show that the stream is valid and looks like the source.
TEST(H264HardwareEncoderTest, OneSecondDecodesWithFfmpegDeliveredOnTheSessionThread) {
  H264HardwareModeGuard mode(vt::Mode::kAvailable);
  const auto pictures = H264HardwarePictures(640, 360, 15);
  ASSERT_EQ(pictures.size(), 15u);
  H264VideoToolboxEncoder encoder(0);
  ThreadRecorder out;
  VideoCodec c = H264HardwareSettings(640, 360, 1000, 15);
  ASSERT_EQ(encoder.InitEncode(&c, 1, 1200), 0);
  ASSERT_EQ(encoder.RegisterEncodeCompleteCallback(&out), 0);
  I420VideoFrame frame;
  for (int i = 0; i < 15; ++i) {
    // Timestamps step by 6000, which is 90,000 / 15: one frame at 15 fps on the 90 kHz clock that
    // RTP uses for video.
    vp8test::ToFrame(pictures[i], 640, 360, static_cast<uint32_t>(i * 6000), &frame);
    ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  }
  // Read before Release, while there is still a running session to ask. It is compared below with
  // the thread each delivery came on.
  const std::thread::id session_thread = encoder.session()->thread_id();
  // Release drains: every frame is out when it returns.
  ASSERT_EQ(encoder.Release(), 0);
  ASSERT_EQ(out.frames.size(), 15u);
  std::vector<uint8_t> all;
  for (size_t i = 0; i < out.frames.size(); ++i) {
    EXPECT_EQ(out.frames[i].thread, session_thread);
    EXPECT_NE(out.frames[i].thread, std::this_thread::get_id());
    // Numbers start at 0 and match the position in the record, so this also shows that nothing was
    // dropped or delivered out of order.
    EXPECT_EQ(out.frames[i].number, i);
    // Annex B units carry their own start codes, so plain concatenation of the frames gives a
    // valid .h264 file for ffmpeg.
    all.insert(all.end(), out.frames[i].data.begin(), out.frames[i].data.end());
  }
  EXPECT_TRUE(out.frames[0].key);
  // The key frame starts with SPS and PPS, each its own fragment.
  ASSERT_GE(out.frames[0].types.size(), 3u);
  EXPECT_EQ(out.frames[0].types[0], 7);
  EXPECT_EQ(out.frames[0].types[1], 8);
  // The SEI text was asked for once: the main stream's one I frame.
  EXPECT_EQ(out.sei_requests, 1);
  h264test::TempDir dir;
  h264test::WriteFile(dir.path("hw.h264"), all);
  vp8test::FramePipe dec("-i " + dir.path("hw.h264"), 640, 360, 15);
  std::vector<uint8_t> pic;
  int n = 0;
  while (dec.Next(&pic)) {
    // Encoding is lossy, so the decoded picture is held to a PSNR above 30 dB against its source
    // and not to equality. Picture n is compared with source n, so a missing or swapped frame
    // would tend to show up here too.
    EXPECT_GT(vp8test::Psnr(pictures[n], pic, 640, 360), 30.0) << n;
    ++n;
  }
  EXPECT_EQ(n, 15);
}

// One encoder goes through a series of accepted and refused calls, and the later counts depend on
// each of them: adding or removing an Encode call changes the record indexes and the statistics at
// the end.
TEST(H264HardwareEncoderTest, RatesSizesAndKeyFrames) {
  H264HardwareModeGuard mode(vt::Mode::kAvailable);
  const auto pictures = H264HardwarePictures(160, 90, 3);
  H264VideoToolboxEncoder encoder(1);
  ThreadRecorder out;
  VideoCodec c = H264HardwareSettings(160, 90, 300, 15);
  ASSERT_EQ(encoder.InitEncode(&c, 1, 1200), 0);
  I420VideoFrame frame;
  vp8test::ToFrame(pictures[0], 160, 90, 0, &frame);
  // No callback: -7 once the session exists.
  EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr), -7);
  ASSERT_NE(encoder.session(), nullptr);
  encoder.RegisterEncodeCompleteCallback(&out);
  // 1000 kbit/s: 950,000 bit/s and 427,500 bytes per 2 s; the same rate
  // again sets nothing; a zero live target changes nothing.
  const int sets = encoder.session()->property_sets();
  ASSERT_EQ(encoder.SetRates(1000, 15), 0);
  EXPECT_EQ(encoder.session()->average_bit_rate(), 950000);
  EXPECT_EQ(encoder.session()->data_rate_limit_bytes(), 427500);
  EXPECT_EQ(encoder.session()->data_rate_limit_seconds(), 2);
  EXPECT_EQ(encoder.session()->property_sets(), sets + 2);
  ASSERT_EQ(encoder.SetRates(1000, 15), 0);
  ASSERT_EQ(encoder.SetMaxVideoBitrate(5000, 0), 0);
  EXPECT_EQ(encoder.session()->property_sets(), sets + 2);
  // First frame accepted with a callback in place; it becomes out.frames[0].
  ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  // A frame of another size is refused.
  I420VideoFrame other;
  const auto big = H264HardwarePictures(320, 180, 1);
  vp8test::ToFrame(big[0], 320, 180, 0, &other);
  EXPECT_EQ(encoder.Encode(other, nullptr, nullptr), -1);
  // A requested key frame is a sync sample with its parameter sets.
  vp8test::ToFrame(pictures[1], 160, 90, 6000, &frame);
  // Also shows that the refused size did no lasting harm: a frame of the configured size still
  // encodes. With no key frame requested it comes out as a delta frame, out.frames[1].
  ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  const std::vector<VideoFrameType> key = {kKeyFrame};
  vp8test::ToFrame(pictures[2], 160, 90, 12000, &frame);
  ASSERT_EQ(encoder.Encode(frame, nullptr, &key), 0);
  // Waits for pending output without releasing the encoder, so the record can be read and the
  // statistics are still asked of a live encoder.
  encoder.session()->CompleteFrames();
  ASSERT_EQ(out.frames.size(), 3u);
  EXPECT_FALSE(out.frames[1].key);
  EXPECT_TRUE(out.frames[2].key);
  EXPECT_EQ(out.frames[2].types[0], 7);
  EXPECT_EQ(out.frames[2].types[1], 8);
  // The low-stream encoder never asks for the SEI text.
  EXPECT_EQ(out.sei_requests, 0);
  EncoderStats stats;
  ASSERT_EQ(encoder.GetEncoderStatistics(&stats), 0);
  EXPECT_EQ(stats.framesOut, 3u);
  // Five Encode calls were made: one without a callback, one of the wrong size and three accepted.
  // Refused frames count as in but not as out, hence 5 against 3.
  EXPECT_EQ(stats.framesIn, 5u);
  // The recorder is declared after the encoder and so is destroyed before it; Release makes sure
  // nothing is left to be delivered to it by then.
  encoder.Release();
}

// Feeds a block whose second length field claims more than is there. The conversion still succeeds
// and keeps the units before the bad length, so callers get a shortened frame and not a failure.
TEST(H264HardwareEncoderTest, AvccLengthPastTheBlockEndsTheWalk) {
  vt::FormatDescription* format = nullptr;
  ASSERT_EQ(vt::FormatDescription::CreateFromH264ParameterSets({{0x67, 1, 2}, {0x68, 3}}, 4, &format),
            vt::kNoErr);
  // Two units, each behind a 4-byte big-endian length: the first has 2 bytes (0x65 0xAA), the
  // second claims 50 while only 2 remain, so 0x41 0xBB must not reach the output.
  const std::vector<uint8_t> block = {0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 50, 0x41, 0xBB};
  vt::SampleBuffer* sample = nullptr;
  ASSERT_EQ(vt::SampleBuffer::Create(block.data(), block.size(), format, true, false, &sample), vt::kNoErr);
  std::vector<uint8_t> annexb;
  std::unique_ptr<RTPFragmentationHeader> header;
  ASSERT_TRUE(H264CMSampleBufferToAnnexBBuffer(sample, true, &annexb, &header));
  // The parameter sets come from the format description, not from the block, and go in front; each
  // unit gets a 4-byte start code in place of its length.
  const std::vector<uint8_t> expected = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 0xAA};
  EXPECT_EQ(annexb, expected);
  ASSERT_TRUE(header);
  ASSERT_EQ(header->fragmentationVectorSize, 3);
  // Offsets skip the start codes: SPS takes bytes 0 to 6, PPS 7 to 12, the slice's start code 13
  // to 16, so its data starts at 17 and is 2 bytes long.
  EXPECT_EQ(header->fragmentationOffset[2], 17u);
  EXPECT_EQ(header->fragmentationLength[2], 2u);
  sample->Release();
  format->Release();
}

TEST(H264HardwareDecoderTest, AnnexBHelpers) {
  // SPS, PPS and SEI are left out of the sample; a 3-byte start code makes
  // the block one byte longer than the rest of the unit.
  const std::vector<uint8_t> unit = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE,
                                     0, 0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x65, 0x88, 0x84};
  EXPECT_TRUE(H264AnnexBBufferHasVideoFormatDescription(unit.data(), unit.size()));
  vt::FormatDescription* format = CreateVideoFormatDescription(unit.data(), unit.size());
  ASSERT_NE(format, nullptr);
  vt::SampleBuffer* sample = nullptr;
  ASSERT_TRUE(H264AnnexBBufferToCMSampleBuffer(unit.data(), unit.size(), format, &sample));
  // The slice takes 3 + 3 = 6 bytes in the unit and 4 + 3 = 7 here, since the length field has 4
  // bytes whatever the start code had. A buffer sized from the Annex B bytes alone would be one
  // short.
  const std::vector<uint8_t> expected = {0, 0, 0, 3, 0x65, 0x88, 0x84};
  EXPECT_EQ(sample->GetDataBuffer(), expected);
  sample->Release();
  format->Release();
  // A lone delta slice (type 1) has no parameter sets, so no format can be built from it and the
  // result is null; a caller must check for that before using the format.
  const std::vector<uint8_t> slice = {0, 0, 0, 1, 0x41, 0x9A};
  EXPECT_FALSE(H264AnnexBBufferHasVideoFormatDescription(slice.data(), slice.size()));
  EXPECT_EQ(CreateVideoFormatDescription(slice.data(), slice.size()), nullptr);
  // Each unit costs 4 length bytes plus its data. Two bytes need 6 and do not fit in 5; one byte
  // needs exactly 5. The final count of 5 shows that the refused write left nothing behind.
  uint8_t small[5];
  AvccBufferWriter writer(small, sizeof(small));
  const uint8_t two[2] = {1, 2};
  EXPECT_FALSE(writer.WriteNalu(two, 2));
  const uint8_t one[1] = {9};
  EXPECT_TRUE(writer.WriteNalu(one, 1));
  EXPECT_EQ(writer.BytesWritten(), 5u);
}

// Takes no lock: ReorderBuffer reads the widths straight after its last OutputOneFrame, so it
// counts on Decoded being called within that call.
class OrderRecorder : public DecodedImageCallback {
 public:
  int32_t Decoded(uint32_t uid, I420VideoFrame& image) override {
    uids.push_back(uid);
    widths.push_back(image.width());
    timestamps.push_back(image.timestamp());
    return 0;
  }
  std::vector<uint32_t> uids;
  std::vector<int> widths;
  std::vector<uint32_t> timestamps;
};

// Builds a tiny picture whose width serves as its identity, so the order of delivery can be read
// from the recorded widths. Chroma strides round up, so a width of 3 gets 2 bytes per chroma row.
std::unique_ptr<H264VideoToolboxFrame> Frame(int width_tag, uint32_t poc, bool idr, uint32_t ts) {
  std::unique_ptr<H264VideoToolboxFrame> f(new H264VideoToolboxFrame());
  f->frame->CreateEmptyFrame(width_tag, 2, width_tag, (width_tag + 1) / 2, (width_tag + 1) / 2);
  f->frame->set_timestamp(ts);
  f->order_count = poc;
  f->idr = idr;
  return f;
}

// Each call hands in one picture and delivers one. For depth 2 the order counts 0, 4, 2, 6 have
// widths 2 to 5: calls one and two show slot 0 (width 2) while the buffer fills, call three picks
// 0 from {0, 4, 2} and removes it, call four picks 2 from {4, 2, 6}, which is width 4.
TEST(H264HardwareDecoderTest, ReorderBuffer) {
  struct Case {
    const char* what;
    int depth;
    // In the "idr stops" case the second call holds {8, IDR 0}. By order count alone 0 would win,
    // but counts restart at an IDR, so the older 8 (width 2) has to go out first; the IDR (width
    // 3) follows on the third call.
    std::vector<std::pair<uint32_t, bool>> in;  // order count, IDR; width = index + 2
    std::vector<int> out_widths;
  } cases[] = {
      {"depth 0 delivers at once", 0, {{0, true}, {4, false}, {2, false}}, {2, 3, 4}},
      // Two held: slot 0 is shown twice, then the smallest order count.
      {"depth 2", 2, {{0, true}, {4, false}, {2, false}, {6, false}}, {2, 2, 2, 4}},
      // An IDR behind the candidate stops the search.
      {"idr stops", 1, {{8, false}, {0, true}, {2, false}}, {2, 2, 3}},
      // Depth 4 holds four back; every slot index stays within the five.
      {"depth 4", 4, {{0, true}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}},
       {2, 2, 2, 2, 2, 3, 4}},
      // Beyond the buffer's reach: delivered at once.
      {"depth 5", 5, {{0, true}, {2, false}, {1, false}}, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    // A new decoder for each case, so no picture held back by the previous case is left in the
    // buffer.
    H264VideoToolboxDecoder decoder;
    OrderRecorder out;
    decoder.RegisterDecodeCompleteCallback(&out);
    decoder.SetUid(5);
    for (size_t i = 0; i < c.in.size(); ++i) {
      decoder.OutputOneFrame(Frame(static_cast<int>(i) + 2, c.in[i].first, c.in[i].second,
                                   static_cast<uint32_t>(1000 * (i + 1))),
                             c.depth);
    }
    EXPECT_EQ(out.widths, c.out_widths) << c.what;
  }
}

// Feeds the hardware encoder's output to the hardware decoder and takes ffmpeg's decoding of the
// same bytes as the reference.
TEST(H264HardwareDecoderTest, DecodesTheEncoderOutputLikeFfmpeg) {
  H264HardwareModeGuard mode(vt::Mode::kAvailable);
  const auto pictures = H264HardwarePictures(320, 180, 8);
  H264VideoToolboxEncoder encoder(0);
  ThreadRecorder out;
  VideoCodec c = H264HardwareSettings(320, 180, 500, 15);
  ASSERT_EQ(encoder.InitEncode(&c, 1, 1200), 0);
  encoder.RegisterEncodeCompleteCallback(&out);
  I420VideoFrame frame;
  for (int i = 0; i < 8; ++i) {
    vp8test::ToFrame(pictures[i], 320, 180, static_cast<uint32_t>(i * 6000), &frame);
    ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  }
  encoder.Release();
  ASSERT_EQ(out.frames.size(), 8u);

  std::unique_ptr<H264HardwareDecoder> decoder(H264HardwareDecoder::Create());
  EXPECT_TRUE(decoder->GetIsHardware());
  vp8test::DecodedRecorder pics;
  decoder->RegisterDecodeCompleteCallback(&pics);
  ASSERT_EQ(decoder->InitDecode(&c, 1), 0);
  // A delta frame before any parameter sets is refused.
  EncodedImage early(out.frames[1].data.data(), static_cast<uint32_t>(out.frames[1].data.size()),
                     static_cast<uint32_t>(out.frames[1].data.size()));
  EXPECT_EQ(decoder->Decode(early, false, nullptr, nullptr, 0), -1);
  std::vector<uint8_t> all;
  for (auto& f : out.frames) {
    // EncodedImage is given the recorded bytes by pointer, so out.frames must stay unchanged while
    // the decoder works on them.
    EncodedImage image(f.data.data(), static_cast<uint32_t>(f.data.size()), static_cast<uint32_t>(f.data.size()));
    image.completeFrame = true;
    EXPECT_EQ(decoder->Decode(image, false, nullptr, nullptr, 0), 0);
    all.insert(all.end(), f.data.begin(), f.data.end());
  }
  // Comes before the count, so that pictures still on their way are delivered first.
  decoder->FlushRemainmingFrames();
  ASSERT_EQ(pics.pictures.size(), 8u);
  h264test::TempDir dir;
  h264test::WriteFile(dir.path("s.h264"), all);
  vp8test::FramePipe ref("-i " + dir.path("s.h264"), 320, 180, 8);
  std::vector<uint8_t> pic;
  for (size_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(ref.Next(&pic));
    // Byte equality is a fair demand here, unlike in the encoder test: H.264 defines decoding
    // exactly, so two conforming decoders give the same samples for the same stream.
    EXPECT_TRUE(pic == pics.pictures[i]) << i;
  }
  // Same parameter sets again: the session stays.
  vt::DecompressionSession* session = decoder->decoder()->session();
  EncodedImage key(out.frames[0].data.data(), static_cast<uint32_t>(out.frames[0].data.size()),
                   static_cast<uint32_t>(out.frames[0].data.size()));
  EXPECT_EQ(decoder->Decode(key, false, nullptr, nullptr, 0), 0);
  // The key frame repeats the SPS and PPS already in use. The pointer comparison shows that the
  // decoder does not rebuild its session for every key frame, only to end up with the same format.
  EXPECT_EQ(decoder->decoder()->session(), session);
  EXPECT_EQ(decoder->Release(), 0);
}

// The session hands out pictures from a pool: a picture its receiver still
// holds is never refilled, and released ones are used again rather than
// allocated for every frame.
struct HeldPictures {
  // Guards the fields below, which Output writes from the session's callback and the test reads at
  // the end.
  std::mutex lock;
  // Addresses kept for comparison only, with no reference taken; they must not be dereferenced, as
  // the pool may have reused or freed the pictures.
  std::vector<vt::PixelBuffer*> seen;
  // The one picture kept back. Output takes a reference to it with Retain, and the test gives that
  // back with Release.
  vt::PixelBuffer* held = nullptr;
  std::vector<uint8_t> held_luma;
  // Copies plane 0, the luma plane, with whole rows including any padding. The copy has to be
  // finished before UnlockBaseAddress, as the pointer is only good while the picture is locked.
  static std::vector<uint8_t> Luma(vt::PixelBuffer* p) {
    p->LockBaseAddress(true);
    const uint8_t* y = p->BaseAddressOfPlane(0);
    std::vector<uint8_t> out(y, y + static_cast<size_t>(p->BytesPerRowOfPlane(0)) * p->HeightOfPlane(0));
    p->UnlockBaseAddress();
    return out;
  }
  // Static, to fit the session's callback type; the object itself comes back through context. A
  // failed decode is left out of seen, so the test's count of 12 also shows that every frame
  // decoded.
  static void Output(void* context, void* ref, vt::Status status, vt::PixelBuffer* picture) {
    HeldPictures* self = static_cast<HeldPictures*>(context);
    if (status != vt::kNoErr || picture == nullptr) return;
    std::lock_guard<std::mutex> l(self->lock);
    self->seen.push_back(picture);
    // Only the first marked picture is kept, so there is exactly one Retain to match the test's
    // one Release. Its luma is copied at once, as the reference for the later comparison.
    if (ref != nullptr && self->held == nullptr) {
      picture->Retain();
      self->held = picture;
      self->held_luma = Luma(picture);
    }
  }
};

// Expected use of the pool, with A and B as pictures: frames 0 and 1 both get A, frame 2's picture
// is held, and frames 3 to 11 all get one other picture, B, because the held one may not be
// refilled.
TEST(H264HardwareDecoderTest, SessionPicturesComeFromAPoolAndHeldOnesStayIntact) {
  H264HardwareModeGuard mode(vt::Mode::kAvailable);
  const auto pictures = H264HardwarePictures(320, 180, 12);
  H264VideoToolboxEncoder encoder(0);
  ThreadRecorder out;
  VideoCodec c = H264HardwareSettings(320, 180, 500, 15);
  ASSERT_EQ(encoder.InitEncode(&c, 1, 1200), 0);
  encoder.RegisterEncodeCompleteCallback(&out);
  I420VideoFrame frame;
  for (int i = 0; i < 12; ++i) {
    vp8test::ToFrame(pictures[i], 320, 180, static_cast<uint32_t>(i * 6000), &frame);
    ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr), 0);
  }
  encoder.Release();
  ASSERT_EQ(out.frames.size(), 12u);

  // Frame 0 is the key frame and carries the parameter sets; the format made from it serves all 12
  // samples.
  vt::FormatDescription* format = CreateVideoFormatDescription(out.frames[0].data.data(), out.frames[0].data.size());
  ASSERT_NE(format, nullptr);
  HeldPictures held;
  vt::DecompressionSession* session = nullptr;
  ASSERT_EQ(vt::DecompressionSession::Create(format, vt::kPixelFormatNV12FullRange, &HeldPictures::Output, &held,
                                             &session),
            vt::kNoErr);
  for (size_t i = 0; i < out.frames.size(); ++i) {
    vt::SampleBuffer* sample = nullptr;
    ASSERT_TRUE(H264AnnexBBufferToCMSampleBuffer(out.frames[i].data.data(), out.frames[i].data.size(), format,
                                                 &sample));
    // The receiver keeps the picture of frame 2.
    void* keep = i == 2 ? reinterpret_cast<void*>(1) : nullptr;
    // keep is handed back to Output as ref. The value 1 is just a non-null mark and is never
    // dereferenced.
    ASSERT_EQ(session->DecodeFrame(sample, keep), vt::kNoErr);
    sample->Release();
    // Waiting after each frame keeps one picture in use at a time. With several frames in flight
    // the pool could need more pictures, and the checks for the same address below would no longer
    // hold.
    ASSERT_EQ(session->WaitForAsynchronousFrames(), vt::kNoErr);
  }
  std::lock_guard<std::mutex> l(held.lock);
  ASSERT_EQ(held.seen.size(), 12u);
  ASSERT_NE(held.held, nullptr);
  // Frames 3 to 11 got other pictures, and the held one kept its samples.
  for (size_t i = 3; i < held.seen.size(); ++i) EXPECT_NE(held.seen[i], held.held) << i;
  EXPECT_TRUE(HeldPictures::Luma(held.held) == held.held_luma);
  // One picture at a time was in use otherwise: the same one came back.
  EXPECT_EQ(held.seen[1], held.seen[0]);
  for (size_t i = 4; i < held.seen.size(); ++i) EXPECT_EQ(held.seen[i], held.seen[3]) << i;
  held.held->Release();
  // held.lock is still taken here. That works because each frame was waited for in the loop; an
  // Output call still pending would block on the lock.
  session->Invalidate();
  delete session;
  format->Release();
}

// Derives the low stream from the main stream's shape: 16:9 gives 192x108, 4:3 gives 160x120, and
// portrait swaps the sides. 1000x300 fits neither and gets the same 160x160 and 68 kbit/s as a
// square picture.
TEST(H264HardwareWrapperTest, LowStreamTable) {
  struct Case {
    int w, h;
    int low_w, low_h, kbps;
  } cases[] = {{640, 360, 192, 108, 50}, {480, 640, 120, 160, 45}, {320, 240, 160, 120, 45},
               {400, 400, 160, 160, 68}, {360, 640, 108, 192, 50}, {1000, 300, 160, 160, 68}};
  for (const Case& c : cases) {
    VideoCodec low;
    H264HardwareEncoder::LowStreamSettings(H264HardwareSettings(c.w, c.h, 800, 15), &low);
    EXPECT_EQ(low.width, c.low_w) << c.w << "x" << c.h;
    EXPECT_EQ(low.height, c.low_h) << c.w << "x" << c.h;
    EXPECT_EQ(static_cast<int>(low.maxBitrate), c.kbps);
    EXPECT_EQ(low.maxFramerate, 5);
  }
  VideoCodec s = H264HardwareSettings(640, 360, 800, 15);
  // Settings override one by one: the width becomes 320 while the height keeps its default of 108,
  // with no attempt to hold the aspect ratio.
  s.lowStreamWidth = 320;
  s.lowStreamFramerate = 7;
  VideoCodec low;
  H264HardwareEncoder::LowStreamSettings(s, &low);
  EXPECT_EQ(low.width, 320);
  EXPECT_EQ(low.height, 108);
  EXPECT_EQ(low.maxFramerate, 7);

  // Device model 112 sends 320 x 240 at 3 frames per second and 60 kbit/s,
  // whatever the main stream and the settings say; other models do not.
  for (int magic : {112, 111}) {
    // For 111 the given width and bitrate (100 and 20) apply, while the height of 160 and rate of
    // 5 are the portrait defaults; for 112 both given values are ignored.
    kovra::profile::SetAudioEngineIntValue("magicId", magic);
    VideoCodec portrait = H264HardwareSettings(480, 640, 800, 15);
    portrait.lowStreamWidth = 100;
    portrait.lowStreamMaxBitrate = 20;
    H264HardwareEncoder::LowStreamSettings(portrait, &low);
    const bool fixed = magic == 112;
    EXPECT_EQ(low.width, fixed ? 320 : 100) << magic;
    EXPECT_EQ(low.height, fixed ? 240 : 160) << magic;
    EXPECT_EQ(low.maxFramerate, fixed ? 3 : 5) << magic;
    EXPECT_EQ(static_cast<int>(low.maxBitrate), fixed ? 60 : 20) << magic;
    EXPECT_EQ(static_cast<int>(low.startBitrate), fixed ? 60 : 20) << magic;
    EXPECT_EQ(low.codecSpecific.H264.keyFrameInterval, fixed ? 3 : 5) << magic;
  }
  // The profile value outlives this test, so it is put back for the ones that follow. Only EXPECT
  // checks stand above, so this line is reached even after a failure.
  kovra::profile::SetAudioEngineIntValue("magicId", 0);
}

TEST(H264HardwareWrapperTest, DualStreamSwitchAndResults) {
  H264HardwareModeGuard mode(vt::Mode::kAvailable);
  const auto pictures = H264HardwarePictures(640, 360, 1);
  std::unique_ptr<H264HardwareEncoder> encoder(H264HardwareEncoder::Create());
  ThreadRecorder out;
  VideoCodec c = H264HardwareSettings(640, 360, 800, 15);
  ASSERT_EQ(encoder->InitEncode(&c, 1, 1200), 0);
  ASSERT_EQ(encoder->RegisterEncodeCompleteCallback(&out), 0);
  EXPECT_EQ(encoder->low_inits(), 1);
  I420VideoFrame frame;
  vp8test::ToFrame(pictures[0], 640, 360, 0, &frame);
  ASSERT_EQ(encoder->Encode(frame, nullptr, nullptr), 0);
  // Turned on mid-call, after one frame has gone out as main stream only. The mode guard sets the
  // scheme back to 0 at the end.
  BcManager::SetCodingScheme(1);
  for (int i = 1; i <= 6; ++i) {
    vp8test::ToFrame(pictures[0], 640, 360, static_cast<uint32_t>(i * 6000), &frame);
    ASSERT_EQ(encoder->Encode(frame, nullptr, nullptr), 0);
  }
  // Re-initialised once, at the first frame with dual stream on.
  EXPECT_EQ(encoder->low_inits(), 2);
  encoder->Release();
  int low = 0;
  for (const auto& f : out.frames) low += f.stream == 1;
  // One frame before the switch and six after it: the main stream gets all 7, whatever the low
  // stream does. Of the six, one in three goes to the low stream, since 15 / 5 = 3.
  EXPECT_EQ(out.frames.size() - low, 7u);
  EXPECT_EQ(low, 2);  // 15 fps in, 5 fps out over 6 frames
}

TEST(H264HardwareWrapperTest, UnavailableGivesTheSoftwarePairAndLaterFailuresAreErrors) {
  {
    // Each half has its own scope, so this guard has reset the mode before the next one sets its
    // own.
    H264HardwareModeGuard mode(vt::Mode::kUnavailable);
    EXPECT_FALSE(H264HardwareEncoder::isH264HardwareSupported());
    std::unique_ptr<VideoEncoder> enc(CreateH264Encoder(true));
    std::unique_ptr<VideoDecoder> dec(CreateH264Decoder(true));
    EXPECT_NE(dynamic_cast<AVEncoder*>(enc.get()), nullptr);
    EXPECT_NE(dynamic_cast<AVDecoder*>(dec.get()), nullptr);
    // A hardware encoder made anyway cannot start a session.
    std::unique_ptr<H264HardwareEncoder> hw(H264HardwareEncoder::Create());
    ThreadRecorder out;
    VideoCodec c = H264HardwareSettings(160, 90, 200, 15);
    // Succeeds although no session can be made: the session is only created on the first Encode,
    // so that is where the failure appears. The callback is registered, so the -7 there is not the
    // one for a missing callback.
    ASSERT_EQ(hw->InitEncode(&c, 1, 1200), 0);
    hw->RegisterEncodeCompleteCallback(&out);
    const auto pictures = H264HardwarePictures(160, 90, 1);
    I420VideoFrame frame;
    vp8test::ToFrame(pictures[0], 160, 90, 0, &frame);
    EXPECT_EQ(hw->Encode(frame, nullptr, nullptr), -7);
  }
  {
    H264HardwareModeGuard mode(vt::Mode::kAvailable);
    std::unique_ptr<VideoEncoder> enc(CreateH264Encoder(true));
    EXPECT_NE(dynamic_cast<H264HardwareEncoder*>(enc.get()), nullptr);
    std::unique_ptr<VideoEncoder> soft(CreateH264Encoder(false));
    EXPECT_NE(dynamic_cast<AVEncoder*>(soft.get()), nullptr);
    // The session breaks later: -1, no switch to software.
    ThreadRecorder out;
    VideoCodec c = H264HardwareSettings(160, 90, 200, 15);
    ASSERT_EQ(enc->InitEncode(&c, 1, 1200), 0);
    enc->RegisterEncodeCompleteCallback(&out);
    const auto pictures = H264HardwarePictures(160, 90, 1);
    I420VideoFrame frame;
    vp8test::ToFrame(pictures[0], 160, 90, 0, &frame);
    ASSERT_EQ(enc->Encode(frame, nullptr, nullptr), 0);
    // Set only after a frame has been encoded, so the session already exists and the error is -1,
    // not the -7 for a session that could not start.
    vt::SetMode(vt::Mode::kFailAfterCreate);
    EXPECT_EQ(enc->Encode(frame, nullptr, nullptr), -1);
    EXPECT_NE(dynamic_cast<H264HardwareEncoder*>(enc.get()), nullptr);
    // The mode is still kFailAfterCreate at this point; the guard was declared first in the scope,
    // so it is destroyed last and puts kAvailable back after the encoder is gone.
    enc->Release();
  }
}

}  // namespace
}  // namespace KovraRTC
