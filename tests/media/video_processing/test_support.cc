/*
 * Gives the video processing tests their pictures and a way to run shell commands. The first
 * request for a path makes a temporary folder, fills it by a script and registers its removal at
 * exit; a failure there aborts the test program. Raw files are read whole and copied row by row
 * into frames with chosen strides, and Contiguous undoes that copy so frames can be compared with
 * files byte for byte.
 */
#include "tests/media/video_processing/test_support.h"
#include "tests/support/test_paths.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kovra_test {

using KovraRTC::I420VideoFrame;

namespace {
// A copy of the path for the exit handler, which takes no arguments. As a namespace-scope object
// set up before main, it outlives handlers registered from a running test.
std::string g_made_dir;
// The folder is ours (mkdtemp): it goes when the test program ends.
void RemoveFixtureDir() {
  // rfind with position 0 can match only at the start, so this is a prefix test. It keeps rm -rf
  // away from other folders and from an empty name.
  if (g_made_dir.rfind("/tmp/kovra_vp_fixtures_", 0) != 0) return;
  std::string out;
  Run("rm -rf '" + g_made_dir + "'", &out);
}
}  // namespace

const std::string& FixtureDir() {
  // The function-local static makes the script run once, however many tests ask for a path.
  static const std::string dir = [] {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/kovra_vp_fixtures_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::string path = made;
    g_made_dir = path;
    std::atexit(RemoveFixtureDir);
    std::string out;
    const int rc = Run(std::string("bash ") + KOVRA_SOURCE_DIR +
                           "/tests/media/video_processing/make_fixtures.sh " + path,
                       &out);
    if (rc != 0) {
      std::fprintf(stderr, "make_fixtures.sh failed (%d): %s\n", rc, out.c_str());
      std::abort();
    }
    return path;
  }();
  return dir;
}

std::string FixturePath(const std::string& name) { return FixtureDir() + "/" + name; }

std::string TempPath(const std::string& name) { return FixtureDir() + "/tmp_" + name; }

// A file that cannot be opened gives an empty vector, just like an empty file, so callers test the
// size.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// Chroma sizes round up so odd pictures keep their last column and row: 641x481 gives 308321 + 2 *
// 321 * 241 = 463043 bytes.
size_t I420Size(int width, int height) {
  const size_t hw = (width + 1) / 2, hh = (height + 1) / 2;
  return static_cast<size_t>(width) * height + 2 * hw * hh;
}

bool LoadI420(const uint8_t* data, int width, int height, I420VideoFrame* frame, int stride_y,
              int stride_uv) {
  const int hw = (width + 1) / 2, hh = (height + 1) / 2;
  if (stride_y == 0) stride_y = width;
  if (stride_uv == 0) stride_uv = hw;
  if (frame->CreateEmptyFrame(width, height, stride_y, stride_uv, stride_uv) != 0) return false;
  const uint8_t* src = data;
  for (int p = 0; p < 3; ++p) {
    const auto type = static_cast<KovraRTC::PlaneType>(p);
    const int w = p == 0 ? width : hw, h = p == 0 ? height : hh;
    uint8_t* dst = frame->buffer(type);
    const int stride = frame->stride(type);
    // Padding bytes get a value no picture row has, so reading them shows.
    std::memset(dst, 0xA5, static_cast<size_t>(stride) * h);
    for (int r = 0; r < h; ++r) std::memcpy(dst + static_cast<size_t>(r) * stride, src + static_cast<size_t>(r) * w, w);
    // The source has no padding, so it advances by the visible width times the height and not by
    // the frame's stride.
    src += static_cast<size_t>(w) * h;
  }
  return true;
}

bool LoadI420File(const std::string& name, int width, int height, I420VideoFrame* frame,
                  int stride_y, int stride_uv, int index) {
  const std::vector<uint8_t> data = ReadFile(FixturePath(name));
  const size_t size = I420Size(width, height);
  // index counts whole pictures within the file, so index 2 needs at least three of them.
  if (data.size() < size * (index + 1)) return false;
  return LoadI420(data.data() + size * index, width, height, frame, stride_y, stride_uv);
}

std::vector<uint8_t> Contiguous(const I420VideoFrame& frame) {
  std::vector<uint8_t> out;
  const int hw = (frame.width() + 1) / 2, hh = (frame.height() + 1) / 2;
  for (int p = 0; p < 3; ++p) {
    const auto type = static_cast<KovraRTC::PlaneType>(p);
    const int w = p == 0 ? frame.width() : hw, h = p == 0 ? frame.height() : hh;
    const uint8_t* src = frame.buffer(type);
    for (int r = 0; r < h; ++r) {
      const uint8_t* row = src + static_cast<size_t>(r) * frame.stride(type);
      out.insert(out.end(), row, row + w);
    }
  }
  return out;
}

int Run(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) output->append(buf, n);
  const int status = pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, the same as a pipe that did not
  // open.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double SignalStat(const std::string& path, int width, int height, const std::string& key) {
  std::ostringstream cmd;
  cmd << "ffmpeg -hide_banner -loglevel error -f rawvideo -pix_fmt yuv420p -s " << width << "x"
      << height << " -i " << path
      << " -frames:v 1 -vf signalstats,metadata=print:file=- -f null -";
  std::string out;
  if (Run(cmd.str(), &out) != 0) return -1;
  const std::string tag = "lavfi.signalstats." + key + "=";
  const size_t pos = out.find(tag);
  if (pos == std::string::npos) return -1;
  // The value follows the tag directly, and atof stops at the end of that line. A failed ffmpeg
  // run or a missing key has already returned -1.
  return std::atof(out.c_str() + pos + tag.size());
}

}  // namespace kovra_test
