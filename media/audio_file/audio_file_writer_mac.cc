/*
 * Records 16-bit blocks as an AAC stream with an ADTS header before each packet. AudioFileWrite
 * splits a block into one float queue per channel, EncodePending cuts the queues into encoder
 * frames, and Drain writes the packets that come out. The encoder holds samples back, so
 * AudioFileClose must push the remainder through before Release frees anything. Packets pass the
 * recording byte caps before they reach the file.
 */
#include "media/audio_file/audio_file_writer_mac.h"

#include <unistd.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "media/audio_file/adts_header.h"
#include "media/audio_file/audio_file_path.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

AudioFileWriterMac::AudioFileWriterMac()
    : file_(nullptr),
      context_(nullptr),
      frame_(nullptr),
      packet_(nullptr),
      rate_index_(-1),
      frame_size_(0),
      next_pts_(0),
      priming_samples_(0),
      packets_written_(0),
      write_error_reported_(false) {}

AudioFileWriterMac::~AudioFileWriterMac() { AudioFileClose(); }

// Works from any stage of a failed open and may be called twice: the libav free functions accept
// null pointers and reset the ones they free. Clearing the queues keeps leftover samples out of
// the next file.
void AudioFileWriterMac::Release() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
  pending_[0].clear();
  pending_[1].clear();
}

bool AudioFileWriterMac::AudioFileOpen(const char* path, int sample_rate, int channels) {
  // Finishes a recording still in progress, flushing its tail, before any member is reused.
  AudioFileClose();
  // The ADTS header carries this index instead of the rate itself, so a rate without one cannot be
  // recorded.
  rate_index_ = AdtsHeader::RateIndex(sample_rate);
  if (rate_index_ < 0 || sample_rate > 96000 || channels < 1 || channels > 2) {
    Trace::Add(kTraceError, kTraceFile, -1, "AudioFileWriterMac: unusable format %d Hz, %d ch",
               sample_rate, channels);
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (codec == nullptr) {
    Trace::Add(kTraceError, kTraceFile, -1, "AudioFileWriterMac: no AAC encoder");
    return false;
  }
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    Release();
    return false;
  }
  context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context_->sample_rate = sample_rate;
  av_channel_layout_default(&context_->ch_layout, channels);
  context_->bit_rate = static_cast<int64_t>(kBitRatePerChannel) * channels;
  context_->profile = FF_PROFILE_AAC_LOW;
  // One tick per sample, so timestamps are plain sample counts.
  context_->time_base = AVRational{1, sample_rate};
  const int err = avcodec_open2(context_, codec, nullptr);
  if (err < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    Trace::Add(kTraceError, kTraceFile, -1, "AudioFileWriterMac: encoder: %s", text);
    Release();
    return false;
  }
  frame_size_ = context_->frame_size;
  priming_samples_ = context_->initial_padding;

  // Opened only once the encoder is ready: opening for writing deletes this run's earlier
  // recording of the same name and counts a new name towards the file cap, which a failed encoder
  // setup should not cause.
  const int fd = OpenConfinedAudioFile(path, true);
  if (fd < 0) {
    Release();
    return false;
  }
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    close(fd);
    Release();
    return false;
  }
  sample_rate_ = sample_rate;
  channels_ = channels;
  size_10ms_ = channels * (sample_rate / 100);
  next_pts_ = 0;
  packets_written_ = 0;
  write_error_reported_ = false;
  bytes_.Reset();
  return true;
}

void AudioFileWriterMac::AudioFileWrite(const int16_t* samples) {
  if (file_ == nullptr || samples == nullptr) return;
  // size_10ms_ covers all channels: 48000 Hz stereo has 960 samples, hence 480 frames.
  const int frames = size_10ms_ / channels_;
  for (int c = 0; c < channels_; ++c) {
    std::vector<float>& pending = pending_[c];
    // Deinterleaves for the planar float format; -32768 becomes -1.0 and 32767 lands just below
    // 1.0.
    for (int i = 0; i < frames; ++i) pending.push_back(samples[i * channels_ + c] / 32768.0f);
  }
  EncodePending(false);
}

bool AudioFileWriterMac::EncodePending(bool final_block) {
  // Both queues always have equal length, so the first one decides. With a frame size of 1024 and
  // 480 frames per block, the third block brings 1440: one frame is encoded and 416 samples wait.
  // Only final_block lets a shorter frame through.
  while (!pending_[0].empty() &&
         (static_cast<int>(pending_[0].size()) >= frame_size_ || final_block)) {
    int n = static_cast<int>(pending_[0].size());
    if (n > frame_size_) n = frame_size_;
    // Set afresh on each round, since av_frame_unref below clears these fields along with the
    // buffers.
    frame_->nb_samples = n;
    frame_->format = context_->sample_fmt;
    frame_->sample_rate = context_->sample_rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0 ||
        av_frame_get_buffer(frame_, 0) < 0) {
      return false;
    }
    for (int c = 0; c < channels_; ++c) {
      float* dst = reinterpret_cast<float*>(frame_->data[c]);
      std::copy(pending_[c].begin(), pending_[c].begin() + n, dst);
      pending_[c].erase(pending_[c].begin(), pending_[c].begin() + n);
    }
    frame_->pts = next_pts_;
    next_pts_ += n;
    const int err = avcodec_send_frame(context_, frame_);
    av_frame_unref(frame_);
    if (err < 0 || !Drain()) return false;
  }
  return true;
}

bool AudioFileWriterMac::Drain() {
  for (;;) {
    const int err = avcodec_receive_packet(context_, packet_);
    // EAGAIN means the encoder wants more input, EOF that a flush is complete; both are the normal
    // end of the loop.
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
    if (err < 0) return false;
    AdtsHeader header;
    header.object_type = 2;
    header.sample_rate_index = rate_index_;
    header.channel_config = channels_;
    // The length field covers the header as well as the payload.
    header.frame_length = AdtsHeader::kSize + packet_->size;
    header.has_crc = false;
    uint8_t bytes[AdtsHeader::kSize];
    bool ok = header.Write(bytes);
    // Header and payload are claimed together before either is written, so a cap never splits a
    // frame.
    if (ok && !bytes_.Take(sizeof(bytes) + static_cast<size_t>(packet_->size))) {
      // Past the caps the frames are dropped; the file stays a valid stream.
      av_packet_unref(packet_);
      // Packets are still received after a cap is hit, so the encoder can go on taking input.
      continue;
    }
    if (ok) {
      ok = fwrite(bytes, 1, sizeof(bytes), file_) == sizeof(bytes) &&
           fwrite(packet_->data, 1, packet_->size, file_) == static_cast<size_t>(packet_->size);
    }
    av_packet_unref(packet_);
    if (!ok) {
      if (!write_error_reported_) {
        printf("error description : %s\n", "the AAC frame could not be written");
        write_error_reported_ = true;
      }
    } else {
      ++packets_written_;
    }
  }
}

void AudioFileWriterMac::AudioFileClose() {
  if (file_ != nullptr && context_ != nullptr) {
    EncodePending(true);
    // A null frame starts the flush; without it the packets still delayed in the encoder would be
    // lost. It must follow the last samples, as the encoder takes no more input afterwards.
    avcodec_send_frame(context_, nullptr);
    Drain();
  }
  Release();
}

}  // namespace KovraRTC
