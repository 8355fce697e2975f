// The I420 pass-through decoder: the input is one encoded image (its size
// header and planes) in an exact-size heap block, with the decoder set up
// from the first four bytes.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "media/video_coding/codecs/i420/i420.h"

namespace {

class Sink : public KovraRTC::DecodedImageCallback {
 public:
  int32_t Decoded(uint32_t, KovraRTC::I420VideoFrame& image) override {
    // Every plane the frame claims is readable.
    volatile uint8_t sum = 0;
    for (int p = 0; p < 3; ++p) {
      const auto type = static_cast<KovraRTC::PlaneType>(p);
      for (int i = 0; i < image.allocated_size(type); ++i) sum = static_cast<uint8_t>(sum + image.buffer(type)[i]);
    }
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::Input in(data, size);
  KovraRTC::VideoCodec codec;
  std::memset(&codec, 0, sizeof(codec));
  codec.width = in.u16();
  codec.height = in.u16();
  KovraRTC::I420Decoder decoder;
  Sink sink;
  decoder.InitDecode(&codec, 1);
  decoder.RegisterDecodeCompleteCallback(&sink);
  const std::string bytes = in.rest();
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes.size() ? bytes.size() : 1]);
  std::memcpy(buffer.get(), bytes.data(), bytes.size());
  KovraRTC::EncodedImage image(bytes.empty() ? nullptr : buffer.get(), static_cast<uint32_t>(bytes.size()),
                               static_cast<uint32_t>(bytes.size()));
  image.completeFrame = true;
  const int32_t r = decoder.Decode(image, false, nullptr, nullptr, 0);
  if (r != 0 && r != -1 && r != -3 && r != -4 && r != -7) __builtin_trap();
  return 0;
}
