#include "media/video_coding/codecs/i420/i420.h"

#include "media/video_processing/video_util.h"

namespace KovraRTC {

namespace {
const int kI420HeaderSize = 4;
// Codec wrapper results.
const int32_t kOk = 0;
const int32_t kError = -1;
const int32_t kMemory = -3;
const int32_t kErrParameter = -4;
const int32_t kErrSize = -5;
const int32_t kUninitialized = -7;
const int32_t kNotImplemented = -20;
}  // namespace

int64_t I420PayloadSize(int64_t width, int64_t height) {
  return width * height + 2 * (((width + 1) / 2) * ((height + 1) / 2));
}

I420Encoder::I420Encoder() = default;

I420Encoder::~I420Encoder() {
  delete[] encoded_image_.buffer;
  encoded_image_.buffer = nullptr;
}

int32_t I420Encoder::InitEncode(const VideoCodec* settings, int32_t, uint32_t) {
  if (settings == nullptr || settings->width == 0 || settings->height == 0) return kErrParameter;
  delete[] encoded_image_.buffer;
  encoded_image_.buffer = nullptr;
  const int64_t new_size = I420PayloadSize(settings->width, settings->height) + kI420HeaderSize;
  encoded_image_.buffer = new uint8_t[new_size];
  encoded_image_.size = static_cast<uint32_t>(new_size);
  encoded_image_.length = 0;
  inited_ = true;
  return kOk;
}

int32_t I420Encoder::Encode(const I420VideoFrame& frame, const CodecSpecificInfo*,
                            const std::vector<VideoFrameType>*) {
  if (!inited_ || encoded_complete_callback_ == nullptr) return kUninitialized;
  encoded_image_.frameType = kKeyFrame;
  encoded_image_.timeStamp = frame.timestamp();
  encoded_image_.encodedWidth = static_cast<uint32_t>(frame.width());
  encoded_image_.encodedHeight = static_cast<uint32_t>(frame.height());
  const int width = frame.width();
  const int height = frame.height();
  if (width > 65535 || height > 65535) return kErrSize;
  const int64_t needed = I420PayloadSize(width, height) + kI420HeaderSize;
  if (encoded_image_.size < needed) {
    delete[] encoded_image_.buffer;
    encoded_image_.buffer = new uint8_t[needed];
    encoded_image_.size = static_cast<uint32_t>(needed);
  }
  uint8_t* payload = InsertHeader(encoded_image_.buffer, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  int extracted = ExtractBuffer(frame, static_cast<size_t>(encoded_image_.size - kI420HeaderSize), payload);
  if (extracted < 0) return kMemory;
  encoded_image_.length = static_cast<uint32_t>(extracted + kI420HeaderSize);
  encoded_complete_callback_->Encoded(encoded_image_, nullptr, nullptr, 4294967295u, 0);
  return kOk;
}

uint8_t* I420Encoder::InsertHeader(uint8_t* buffer, uint16_t width, uint16_t height) {
  buffer[0] = static_cast<uint8_t>(width >> 8);
  buffer[1] = static_cast<uint8_t>(width & 0xFF);
  buffer[2] = static_cast<uint8_t>(height >> 8);
  buffer[3] = static_cast<uint8_t>(height & 0xFF);
  return buffer + kI420HeaderSize;
}

int32_t I420Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  encoded_complete_callback_ = callback;
  return kOk;
}

int32_t I420Encoder::Release() {
  inited_ = false;
  return kOk;
}

int32_t I420Encoder::SetChannelParameters(uint32_t, int) { return kOk; }
int32_t I420Encoder::SetRates(uint32_t, uint32_t) { return kOk; }
int32_t I420Encoder::CodecConfigParameters(uint8_t*, int32_t) { return kOk; }
int32_t I420Encoder::SetFrameRateToEncoder(uint32_t) { return kNotImplemented; }
int32_t I420Encoder::SetMaxVideoBitrate(uint32_t, uint32_t) { return kNotImplemented; }
int32_t I420Encoder::SetSendFecLevel(uint32_t) { return kNotImplemented; }
int32_t I420Encoder::SetFecMode(int, int) { return kNotImplemented; }
int32_t I420Encoder::SetCodecApplicationMode(int) { return kNotImplemented; }
int32_t I420Encoder::SetCodecSEIInformation(const uint8_t*, uint32_t) { return kNotImplemented; }

I420Decoder::I420Decoder() = default;
I420Decoder::~I420Decoder() = default;

int32_t I420Decoder::InitDecode(const VideoCodec* settings, int32_t) {
  if (settings == nullptr || settings->width == 0 || settings->height == 0) return kErrParameter;
  width_ = settings->width;
  height_ = settings->height;
  inited_ = true;
  return kOk;
}

const uint8_t* I420Decoder::ExtractHeader(const uint8_t* buffer, uint16_t* width, uint16_t* height) {
  *width = static_cast<uint16_t>((buffer[0] << 8) | buffer[1]);
  *height = static_cast<uint16_t>((buffer[2] << 8) | buffer[3]);
  return buffer + kI420HeaderSize;
}

int32_t I420Decoder::Decode(const EncodedImage& input_image, bool, const RTPFragmentationHeader*,
                            const CodecSpecificInfo*, int64_t) {
  if (input_image.buffer == nullptr) return kErrParameter;
  if (decode_complete_callback_ == nullptr) return kUninitialized;
  if (input_image.length == 0 || !input_image.completeFrame) return kErrParameter;
  if (!inited_) return kUninitialized;
  if (input_image.length <= 3) return kError;
  uint16_t width = 0;
  uint16_t height = 0;
  const uint8_t* payload = ExtractHeader(input_image.buffer, &width, &height);
  // A picture of no size has nothing to convert into.
  if (width == 0 || height == 0) return kError;
  const int64_t needed = I420PayloadSize(width, height) + kI420HeaderSize;
  if (static_cast<int64_t>(input_image.length) < needed) return kError;
  const int half_width = (width + 1) / 2;
  if (decoded_image_.CreateEmptyFrame(width, height, width, half_width, half_width) < 0) return kMemory;
  if (ConvertToI420(kI420, payload, 0, 0, width, height, static_cast<size_t>(needed - kI420HeaderSize), kRotateNone,
                    &decoded_image_) < 0)
    return kMemory;
  decoded_image_.set_timestamp(input_image.timeStamp);
  decode_complete_callback_->Decoded(0, decoded_image_);
  return kOk;
}

int32_t I420Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  decode_complete_callback_ = callback;
  return kOk;
}

int32_t I420Decoder::Release() {
  inited_ = false;
  return kOk;
}

int32_t I420Decoder::Reset() { return kOk; }
int32_t I420Decoder::SetCodecConfigParameters(const uint8_t*, int32_t) { return kOk; }
void I420Decoder::SetUid(uint32_t) {}
void I420Decoder::RegisterBcManager(BcManager*) {}

}  // namespace KovraRTC
