#include "media/audio_file/adts_aac_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "media/audio_file/adts_header.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

int16_t ToS16(float v) {
  const float scaled = v * 32768.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lrintf(scaled));
}

}  // namespace

AdtsAacSource::AdtsAacSource()
    : file_(nullptr),
      context_(nullptr),
      frame_(nullptr),
      packet_(nullptr),
      next_frame_(0),
      sample_rate_(0),
      channels_(0),
      samples_per_frame_(0),
      position_(0),
      decoded_read_(0) {}

AdtsAacSource::~AdtsAacSource() { Close(); }

void AdtsAacSource::Close() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
  frame_offsets_.clear();
  frame_lengths_.clear();
  decoded_.clear();
  decoded_read_ = 0;
  next_frame_ = 0;
  position_ = 0;
}

bool AdtsAacSource::Open(FILE* file) {
  Close();
  file_ = file;
  // Index every frame; the stream ends at the first header that does not
  // parse or a frame cut short.
  int64_t offset = 0;
  uint8_t bytes[AdtsHeader::kSize];
  for (;;) {
    if (fseeko(file_, offset, SEEK_SET) != 0 || fread(bytes, 1, sizeof(bytes), file_) != sizeof(bytes)) {
      break;
    }
    AdtsHeader header;
    if (!AdtsHeader::Parse(bytes, sizeof(bytes), &header)) break;
    if (fseeko(file_, offset + static_cast<int64_t>(header.frame_length) - 1, SEEK_SET) != 0 ||
        fgetc(file_) == EOF) {
      break;
    }
    frame_offsets_.push_back(offset);
    frame_lengths_.push_back(static_cast<uint16_t>(header.frame_length));
    offset += header.frame_length;
  }
  if (frame_offsets_.empty()) {
    Close();
    return false;
  }
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (frame_ == nullptr || packet_ == nullptr || !ResetDecoder()) {
    Close();
    return false;
  }
  // The first frame tells the output format (HE-AAC doubles the rate).
  if (!DecodeNext() || channels_ < 1 || channels_ > 2 || sample_rate_ <= 0) {
    Trace::Add(kTraceError, kTraceFile, -1, "AdtsAacSource: no usable first frame");
    Close();
    return false;
  }
  return true;
}

bool AdtsAacSource::ResetDecoder() {
  avcodec_free_context(&context_);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  context_ = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (context_ == nullptr || avcodec_open2(context_, codec, nullptr) < 0) {
    avcodec_free_context(&context_);
    return false;
  }
  return true;
}

bool AdtsAacSource::DecodeNext() {
  while (next_frame_ < frame_offsets_.size()) {
    const size_t length = frame_lengths_[next_frame_];
    if (av_new_packet(packet_, static_cast<int>(length)) < 0) return false;
    bool read = fseeko(file_, frame_offsets_[next_frame_], SEEK_SET) == 0 &&
                fread(packet_->data, 1, length, file_) == length;
    ++next_frame_;
    int err = read ? avcodec_send_packet(context_, packet_) : -1;
    av_packet_unref(packet_);
    if (err < 0) continue;  // a damaged frame is skipped
    err = avcodec_receive_frame(context_, frame_);
    if (err < 0) continue;
    const int channels = frame_->ch_layout.nb_channels;
    if (sample_rate_ == 0) {
      sample_rate_ = frame_->sample_rate;
      channels_ = channels;
      samples_per_frame_ = frame_->nb_samples;
    }
    if (channels != channels_ || frame_->sample_rate != sample_rate_) {
      av_frame_unref(frame_);
      continue;  // a format change mid-stream is not followed
    }
    // Compact what was handed out before appending.
    decoded_.erase(decoded_.begin(), decoded_.begin() + decoded_read_);
    decoded_read_ = 0;
    const size_t base = decoded_.size();
    const int n = frame_->nb_samples;
    decoded_.resize(base + static_cast<size_t>(n) * channels_);
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame_->format);
    for (int c = 0; c < channels_; ++c) {
      for (int i = 0; i < n; ++i) {
        int16_t v = 0;
        switch (format) {
          case AV_SAMPLE_FMT_FLTP: v = ToS16(reinterpret_cast<const float*>(frame_->data[c])[i]); break;
          case AV_SAMPLE_FMT_FLT: v = ToS16(reinterpret_cast<const float*>(frame_->data[0])[i * channels_ + c]); break;
          case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const int16_t*>(frame_->data[c])[i]; break;
          case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(frame_->data[0])[i * channels_ + c]; break;
          default: break;
        }
        decoded_[base + static_cast<size_t>(i) * channels_ + c] = v;
      }
    }
    av_frame_unref(frame_);
    return true;
  }
  return false;
}

int AdtsAacSource::ReadFrames(int16_t* out, int frames) {
  if (context_ == nullptr || frames <= 0) return 0;
  int done = 0;
  while (done < frames) {
    const size_t available = (decoded_.size() - decoded_read_) / channels_;
    if (available == 0) {
      if (!DecodeNext()) break;
      continue;
    }
    const int take = static_cast<int>(std::min<size_t>(available, frames - done));
    std::memcpy(out + static_cast<size_t>(done) * channels_, decoded_.data() + decoded_read_,
                sizeof(int16_t) * take * channels_);
    decoded_read_ += static_cast<size_t>(take) * channels_;
    done += take;
  }
  position_ += done;
  return done;
}

void AdtsAacSource::Seek(int64_t frame) {
  if (context_ == nullptr) return;
  if (frame < 0) frame = 0;
  if (frame > length_frames()) frame = length_frames();
  // A fresh decoder rather than a flushed one, so that a pass after a
  // rewind gives exactly the samples of the first.
  if (!ResetDecoder()) return;
  decoded_.clear();
  decoded_read_ = 0;
  next_frame_ = static_cast<size_t>(frame / samples_per_frame_);
  position_ = static_cast<int64_t>(next_frame_) * samples_per_frame_;
  // Decode up to the wanted sample inside its frame.
  int64_t skip = frame - position_;
  int16_t scratch[2 * 256];
  while (skip > 0) {
    const int n = ReadFrames(scratch, static_cast<int>(std::min<int64_t>(skip, 256)));
    if (n == 0) break;
    skip -= n;
  }
}

}  // namespace KovraRTC
