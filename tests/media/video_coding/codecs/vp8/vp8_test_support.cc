/*
 * Feeds the VP8 tests with pictures and checks their output through ffmpeg, run as a child
 * process. Raw pictures travel as packed I420 (Y, then U, then V, without row padding), which is
 * what the pipe delivers, the frame conversions translate and the PSNR compares. The recorders
 * copy what the codec callbacks hand over, and recorded frames can go into an IVF file that ffmpeg
 * decodes back into packed pictures.
 */
#include "tests/media/video_coding/codecs/vp8/vp8_test_support.h"

#include <libyuv/compare.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>

namespace KovraRTC {
namespace vp8test {

// The trailing space lets callers append arguments directly.
std::string Ffmpeg() { return "ffmpeg -nostdin -loglevel error -threads 1 "; }

FramePipe::FramePipe(const std::string& input_args, int width, int height, int frames)
    : frame_size_(static_cast<size_t>(width) * height * 3 / 2) {
  std::string cmd = Ffmpeg() + input_args + " -frames:v " + std::to_string(frames) +
                    " -f rawvideo -pix_fmt yuv420p -";
  // The command goes through the shell, so input_args must already be quoted as the shell needs.
  pipe_ = popen(cmd.c_str(), "r");
}

FramePipe::~FramePipe() {
  if (pipe_) pclose(pipe_);
}

// Blocks until a whole picture has arrived. At the end of the stream a short read returns false,
// with packed already resized and perhaps partly overwritten, so its content counts only after
// true.
bool FramePipe::Next(std::vector<uint8_t>* packed) {
  if (!pipe_) return false;
  packed->resize(frame_size_);
  return std::fread(packed->data(), 1, frame_size_, pipe_) == frame_size_;
}

std::string TempDir() {
  // mkdtemp writes the final name into this buffer, so it has to be a writable array. On failure
  // the caller gets an empty string.
  char tmpl[] = "/tmp/kovra_vp8_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  return dir ? dir : "";
}

void RemoveDir(const std::string& dir) {
  // The prefix check keeps rm -rf away from other paths, including the empty string of a failed
  // TempDir.
  if (dir.rfind("/tmp/kovra_vp8_", 0) == 0) std::system(("rm -rf " + dir).c_str());
}

void ToFrame(const std::vector<uint8_t>& packed, int width, int height, uint32_t timestamp,
             I420VideoFrame* frame) {
  // Chroma sizes round up, so a 5x3 picture has 3x2 chroma planes. For 640x360, U starts at byte
  // 230400 and V at 288000.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const uint8_t* y = packed.data();
  const uint8_t* u = y + width * height;
  const uint8_t* v = u + cw * ch;
  frame->CreateFrame(width * height, y, cw * ch, u, cw * ch, v, width, height, width, cw, cw);
  frame->set_timestamp(timestamp);
  // Timestamps tick at 90 kHz: 6000 ticks become 66 ms.
  frame->set_render_time_ms(timestamp / 90);
}

std::vector<uint8_t> Packed(const I420VideoFrame& frame) {
  const int w = frame.width(), h = frame.height();
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(w) * h + 2 * cw * ch);
  for (int y = 0; y < h; ++y) {
    // Copied row by row because a plane's stride may exceed its visible width.
    const uint8_t* row = frame.buffer(kYPlane) + y * frame.stride(kYPlane);
    out.insert(out.end(), row, row + w);
  }
  for (PlaneType p : {kUPlane, kVPlane}) {
    for (int y = 0; y < ch; ++y) {
      const uint8_t* row = frame.buffer(p) + y * frame.stride(p);
      out.insert(out.end(), row, row + cw);
    }
  }
  return out;
}

// Both buffers must hold a full packed picture of this size, as no length is checked here.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t ys = static_cast<size_t>(width) * height, cs = static_cast<size_t>(cw) * ch;
  return libyuv::I420Psnr(a.data(), width, a.data() + ys, cw, a.data() + ys + cs, cw, b.data(),
                          width, b.data() + ys, cw, b.data() + ys + cs, cw, width, height);
}

int32_t EncodedRecorder::Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                                 const RTPFragmentationHeader*, uint32_t frame_number,
                                 int stream_index) {
  EncodedFrame f;
  f.data.assign(image.buffer, image.buffer + image.length);
  f.type = image.frameType;
  f.timestamp = image.timeStamp;
  f.width = image.encodedWidth;
  f.height = image.encodedHeight;
  f.frame_number = frame_number;
  f.stream = stream_index;
  // Without codec info the VP8 fields read as zeros.
  std::memset(&f.vp8, 0, sizeof(f.vp8));
  if (info) f.vp8 = info->codecSpecific.VP8;
  frames.push_back(std::move(f));
  return 0;
}

int32_t DecodedRecorder::Decoded(uint32_t, I420VideoFrame& image) {
  // Quality is recorded for every picture, pixels only while keep is set, so the two lists share
  // indexes only if it stays set.
  if (keep) pictures.push_back(Packed(image));
  quality.push_back(image.decodeQuality());
  return 0;
}

namespace {
// Writing byte by byte gives little-endian output on any host: 0x1234 becomes 34 12.
void Le16(FILE* f, unsigned v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}
void Le32(FILE* f, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
}  // namespace

bool WriteIvf(const std::string& path, int width, int height,
              const std::vector<const EncodedFrame*>& frames) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite("DKIF", 1, 4, f);
  Le16(f, 0);
  // The header's own length: the fields from the signature to the last zero word add up to 32
  // bytes.
  Le16(f, 32);
  std::fwrite("VP80", 1, 4, f);
  Le16(f, static_cast<unsigned>(width));
  Le16(f, static_cast<unsigned>(height));
  Le32(f, 30);
  Le32(f, 1);
  Le32(f, static_cast<uint32_t>(frames.size()));
  Le32(f, 0);
  // Frames are numbered 0, 1, 2 and so on; their recorded RTP timestamps are not written.
  uint64_t pts = 0;
  for (const EncodedFrame* e : frames) {
    Le32(f, static_cast<uint32_t>(e->data.size()));
    Le32(f, static_cast<uint32_t>(pts));
    Le32(f, static_cast<uint32_t>(pts >> 32));
    std::fwrite(e->data.data(), 1, e->data.size(), f);
    ++pts;
  }
  // fclose flushes buffered data, so a write error that surfaces only then still returns false.
  return std::fclose(f) == 0;
}

// Stops at the first incomplete picture; if ffmpeg cannot start or decode anything, the result is
// empty.
std::vector<std::vector<uint8_t>> FfmpegDecode(const std::string& ivf, int width, int height) {
  std::vector<std::vector<uint8_t>> out;
  // -vsync passthrough: one picture per frame, none repeated or dropped.
  FramePipe pipe("-c:v vp8 -i " + ivf + " -vsync passthrough", width, height, 100000);
  std::vector<uint8_t> pic;
  while (pipe.Next(&pic)) out.push_back(pic);
  return out;
}

VideoCodec Vp8Settings(int width, int height, int start_kbps, int max_kbps, int fps) {
  VideoCodec c;
  // Fields not set below stay zero. Bitrates are in kbps.
  std::memset(&c, 0, sizeof(c));
  c.codecType = kVideoCodecVP8;
  std::strcpy(c.payloadName, "VP8");
  c.payloadType = 100;
  c.width = static_cast<uint16_t>(width);
  c.height = static_cast<uint16_t>(height);
  c.startBitrate = static_cast<uint32_t>(start_kbps);
  c.maxBitrate = static_cast<uint32_t>(max_kbps);
  c.minBitrate = 30;
  c.maxFramerate = static_cast<uint8_t>(fps);
  c.qpMax = 56;
  c.codecSpecific.VP8.numberOfTemporalLayers = 1;
  c.codecSpecific.VP8.resilience = kResilientStream;
  c.codecSpecific.VP8.complexity = kComplexityNormal;
  return c;
}

}  // namespace vp8test
}  // namespace KovraRTC
