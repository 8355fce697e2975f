#include "engine/rtc/media/sei_encoder.h"

#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "engine/rtc/core/rtc_engine_commands.h"

namespace kovra {
namespace rtc {

namespace {

int64_t wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#RRGGBB" (either case) as 0xRRGGBB; false for any other text.
bool parseColor(const std::string& text, int32_t& color) {
  if (text.size() != 7 || text[0] != '#') return false;
  int32_t value = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) return false;
    value = value * 16 + digit;
  }
  color = value;
  return true;
}

// Truncates toward zero. The values come from the application: a NaN or a
// value beyond the 32-bit range would make the conversion undefined, so they
// become 0 or the nearest end of the range.
int32_t truncateToI32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(value);
}

}  // namespace

SeiEncoder::SeiEncoder() : SeiEncoder(WallClock()) {}

SeiEncoder::SeiEncoder(WallClock clock) : clock_(clock ? std::move(clock) : wallClockMs) {}

SeiEncoder::~SeiEncoder() { clear(); }

sei::VideoCompositingLayout SeiEncoder::buildLayout(const protocol::CmdSeiLayout& cmd) {
  sei::VideoCompositingLayout layout;
  sei::Canvas canvas;
  canvas.width = cmd.canvasWidth > 0 ? cmd.canvasWidth : 0;
  canvas.height = cmd.canvasHeight > 0 ? cmd.canvasHeight : 0;
  int32_t color = 0;
  if (parseColor(cmd.backgroundColor, color)) canvas.setBgColor(color);
  layout.setCanvas(canvas);
  if (!cmd.appData.empty()) layout.setAppData(cmd.appData);

  layout.regions.reserve(cmd.regions.size());
  for (const protocol::PSeiRegion& in : cmd.regions) {
    sei::Region region;
    region.uid = static_cast<int32_t>(in.uid);
    region.x = truncateToI32(in.x * 65536.0);
    region.y = truncateToI32(in.y * 65536.0);
    region.width = truncateToI32(in.width * 65536.0);
    region.height = truncateToI32(in.height * 65536.0);
    region.renderMode = in.renderMode;
    if (in.zOrder != 0) region.setZOrder(in.zOrder);
    if (in.alpha != 0.0) {
      int32_t alpha = truncateToI32(in.alpha * 255.0);
      if (alpha < 0) alpha = 0;
      if (alpha > 255) alpha = 255;
      region.setAlpha(alpha);
    }
    layout.regions.push_back(region);
  }
  return layout;
}

sei::VideoCompositingLayout* SeiEncoder::busy() {
  static sei::VideoCompositingLayout marker;
  return &marker;
}

void SeiEncoder::release(sei::VideoCompositingLayout* old) {
  if (old != busy()) delete old;
}

void SeiEncoder::setSeiInfo(const protocol::CmdSeiLayout& cmd) {
  auto layout = std::make_unique<sei::VideoCompositingLayout>(buildLayout(cmd));
  release(current_.exchange(layout.release()));
}

void SeiEncoder::clear() { release(current_.exchange(nullptr)); }

bool SeiEncoder::encode(std::vector<uint8_t>& out) {
  sei::VideoCompositingLayout* taken = current_.exchange(busy());
  if (taken == busy()) return false;  // another encode holds it
  if (taken == nullptr) {
    // Leave the pointer empty again unless a layout came meanwhile.
    sei::VideoCompositingLayout* expected = busy();
    current_.compare_exchange_strong(expected, nullptr);
    return false;
  }
  taken->ts = clock_();
  const bool made = makeBlock(*taken, out);

  // Put the layout back only when nobody installed or cleared meanwhile;
  // otherwise it is no longer wanted.
  sei::VideoCompositingLayout* expected = busy();
  if (!current_.compare_exchange_strong(expected, taken)) delete taken;
  return made;
}

bool SeiEncoder::makeBlock(const sei::VideoCompositingLayout& layout, std::vector<uint8_t>& out) {
  std::vector<uint8_t> record;
  if (!layout.serialize(record) || record.empty()) return false;
  const size_t total = kHeaderSize + record.size();
  // The length field is 16 bits: a larger block would announce a wrong size.
  if (total > 0xFFFF) return false;
  std::vector<uint8_t> block;
  block.reserve(total);
  block.push_back(static_cast<uint8_t>(total & 0xFF));
  block.push_back(static_cast<uint8_t>(total >> 8));
  block.push_back(static_cast<uint8_t>(kVersion & 0xFF));
  block.push_back(static_cast<uint8_t>(kVersion >> 8));
  block.insert(block.end(), record.begin(), record.end());
  out = std::move(block);
  return true;
}

bool SeiEncoder::decode(const uint8_t* data, size_t size, sei::VideoCompositingLayout& out) {
  if (data == nullptr || size < kHeaderSize) return false;
  const size_t length = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
  if (length != size || data[2] != kVersion) return false;
  return out.deserialize(data + kHeaderSize, size - kHeaderSize);
}

}  // namespace rtc
}  // namespace kovra
