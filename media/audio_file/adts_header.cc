#include "media/audio_file/adts_header.h"

namespace KovraRTC {

namespace {
const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                        22050, 16000, 12000, 11025, 8000,  7350};
}  // namespace

int AdtsHeader::RateIndex(int sample_rate) {
  for (int i = 0; i < 13; ++i) {
    if (kRates[i] == sample_rate) return i;
  }
  return -1;
}

int AdtsHeader::RateFromIndex(int index) { return index >= 0 && index < 13 ? kRates[index] : 0; }

bool AdtsHeader::Write(uint8_t* out) const {
  if (object_type < 1 || object_type > 4 || sample_rate_index < 0 || sample_rate_index > 12 ||
      channel_config < 1 || channel_config > 7 || frame_length < kSize ||
      frame_length > kMaxFrameLength) {
    return false;
  }
  const int profile = object_type - 1;
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  out[2] = static_cast<uint8_t>((profile << 6) | (sample_rate_index << 2) | (channel_config >> 2));
  out[3] = static_cast<uint8_t>(((channel_config & 3) << 6) | (frame_length >> 11));
  out[4] = static_cast<uint8_t>((frame_length >> 3) & 0xFF);
  out[5] = static_cast<uint8_t>(((frame_length & 7) << 5) | 0x1F);  // buffer fullness: VBR
  out[6] = 0xFC;
  return true;
}

bool AdtsHeader::Parse(const uint8_t* data, size_t len, AdtsHeader* header) {
  if (data == nullptr || len < kSize) return false;
  if (data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return false;  // sync, layer 0
  header->has_crc = (data[1] & 0x01) == 0;
  header->object_type = ((data[2] >> 6) & 3) + 1;
  header->sample_rate_index = (data[2] >> 2) & 0x0F;
  header->channel_config = ((data[2] & 1) << 2) | (data[3] >> 6);
  header->frame_length =
      (static_cast<size_t>(data[3] & 3) << 11) | (static_cast<size_t>(data[4]) << 3) | (data[5] >> 5);
  const size_t header_size = header->has_crc ? kSize + 2 : kSize;
  return header->sample_rate_index <= 12 && header->frame_length > header_size;
}

}  // namespace KovraRTC
