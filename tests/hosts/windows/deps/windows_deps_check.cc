// The libraries scripts/windows-deps cross-builds, linked statically into one
// program run under wine: a real round trip through each, as the engine
// library will make them (codecs encode and decode a frame, the protocol
// writes and reads a message, and so on).
#include <winsock2.h>

#include <cjson/cJSON.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/thread.h>
#include <gtest/gtest.h>
#include <libyuv.h>
#include <openssl/sha.h>
#include <opus.h>
#include <sndfile.h>
#include <speex/speex_bits.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <x264.h>
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace {

// Puts each library through a small job in its own test case, on data generated here, and checks
// the result against a known value or the input. Video cases encode I420Picture frames and judge
// the decoded luma with LumaPsnr; the lossy audio cases encode a Sine tone and judge its level
// with Rms. Lossless cases demand the exact bytes or values back. Within a case the order matters:
// configure, open, feed, drain, then free. Assertions that stop the case guard results which later
// steps use.
constexpr double kPi = 3.14159265358979323846;

// A moving diagonal gradient, the same for every run.
struct I420Picture {
  int width;
  int height;
  // Tightly packed planes: rows are width bytes in y and width / 2 in u and v. Width and height
  // must be even, or the quarter-size chroma planes would not fit the loops below.
  std::vector<uint8_t> y, u, v;
  // Luma moves on by 3 levels per step of t and wraps at 256: row 100, column 200 at t = 2 gives
  // 306, stored as 50.
  I420Picture(int w, int h, int t) : width(w), height(h), y(w * h), u(w * h / 4), v(w * h / 4) {
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<uint8_t>((r + c + 3 * t) & 0xff);
    }
    // Chroma does not depend on t. U runs from 96 to 127 across the columns and V from 160 down to
    // 129 along the rows.
    for (int r = 0; r < h / 2; ++r) {
      for (int c = 0; c < w / 2; ++c) {
        u[r * w / 2 + c] = static_cast<uint8_t>(96 + (c & 31));
        v[r * w / 2 + c] = static_cast<uint8_t>(160 - (r & 31));
      }
    }
  }
};

// Each side is walked with its own stride, because decoders may pad their rows. Identical pictures
// return 99 in place of a division by zero. An error of one level on every pixel gives a mean
// square of 1 and so about 48 dB; 30 dB corresponds to a mean square of about 65.
double LumaPsnr(const uint8_t* a, int a_stride, const I420Picture& ref) {
  double sse = 0;
  for (int r = 0; r < ref.height; ++r) {
    for (int c = 0; c < ref.width; ++c) {
      const double d = double(a[r * a_stride + c]) - ref.y[r * ref.width + c];
      sse += d * d;
    }
  }
  const double mse = sse / (ref.width * ref.height);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Amplitude is 0.5, so the level to expect is 0.5 / sqrt(2), about 0.354. The phase comes from the
// absolute index, so consecutive slices join without a jump when they are fed as frames.
std::vector<float> Sine(int n, int rate, double hz) {
  std::vector<float> s(n);
  for (int i = 0; i < n; ++i) s[i] = 0.5f * static_cast<float>(std::sin(2 * kPi * hz * i / rate));
  return s;
}

// Needs n above zero. Squares are summed in double, so long blocks don't lose precision.
double Rms(const float* s, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += double(s[i]) * s[i];
  return std::sqrt(e / n);
}

TEST(WindowsDepsCheck, ZlibRoundTrip) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "kovra ";
  std::vector<Bytef> packed(compressBound(text.size()));
  // Holds the capacity going in and the compressed size coming out. compressBound gives the worst
  // case, so the buffer can't be too small.
  uLongf packed_len = packed.size();
  ASSERT_EQ(compress2(packed.data(), &packed_len, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9),
            Z_OK);
  // The text is 1200 bytes of one repeated word, so it has to shrink below 120.
  EXPECT_LT(packed_len, text.size() / 10);
  std::string back(text.size(), '\0');
  uLongf back_len = back.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&back[0]), &back_len, packed.data(), packed_len), Z_OK);
  EXPECT_EQ(back, text);
}

// Counts calls through the pointer given to evtimer_new.
void OnTimer(evutil_socket_t, short, void* arg) { ++*static_cast<int*>(arg); }

// The Windows threading the engine turns on in place of the pthreads one, a
// timer through the event loop, and the extra library's URI parser.
TEST(WindowsDepsCheck, LibeventWindowsThreadsTimerAndUri) {
  // Winsock has to be up before libevent creates a base, which uses sockets on Windows.
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  // Must come before event_base_new: a base gets its locks when it is created, and only if
  // threading is already on.
  ASSERT_EQ(evthread_use_windows_threads(), 0);
  event_base* base = event_base_new();
  ASSERT_NE(base, nullptr);
  int fired = 0;
  event* timer = evtimer_new(base, OnTimer, &fired);
  // Zero seconds and 1000 microseconds. The timer is not persistent, so it fires once and leaves
  // the loop with nothing to wait for.
  const timeval one_ms{0, 1000};
  ASSERT_EQ(evtimer_add(timer, &one_ms), 0);
  EXPECT_EQ(event_base_dispatch(base), 1);  // 1: no events left after the timer
  EXPECT_EQ(fired, 1);
  // The event is freed before the base it belongs to.
  event_free(timer);
  event_base_free(base);

  evhttp_uri* uri = evhttp_uri_parse("http://127.0.0.1:8922/rtc?x=1");
  ASSERT_NE(uri, nullptr);
  EXPECT_STREQ(evhttp_uri_get_host(uri), "127.0.0.1");
  EXPECT_EQ(evhttp_uri_get_port(uri), 8922);
  evhttp_uri_free(uri);
  WSACleanup();
}

TEST(WindowsDepsCheck, OpensslSha256) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, digest);
  char hex[2 * SHA256_DIGEST_LENGTH + 1];
  // Each call writes two digits and a terminator, and the next call overwrites that terminator.
  // The last one lands in the extra byte of hex.
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(WindowsDepsCheck, CjsonParse) {
  cJSON* root = cJSON_Parse("{\"uid\": 42, \"name\": \"kovra\"}");
  ASSERT_NE(root, nullptr);
  // The items and their strings belong to root, so they are read before it is deleted.
  EXPECT_EQ(cJSON_GetObjectItem(root, "uid")->valueint, 42);
  EXPECT_STREQ(cJSON_GetObjectItem(root, "name")->valuestring, "kovra");
  cJSON_Delete(root);
}

// 20 ms frames of a 440 Hz tone through encoder and decoder: the decoded
// tone keeps its level once the decoder has settled.
TEST(WindowsDepsCheck, OpusEncodeDecode) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  ASSERT_EQ(err, OPUS_OK);
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  ASSERT_EQ(err, OPUS_OK);
  // At 48 kHz, 20 ms is 960 samples, and ten such frames are made in one piece.
  const std::vector<float> tone = Sine(960 * 10, 48000, 440);
  std::vector<float> out(960);
  double rms = 0;
  for (int f = 0; f < 10; ++f) {
    unsigned char packet[1500];
    const int n = opus_encode_float(enc, tone.data() + f * 960, 960, packet, sizeof packet);
    ASSERT_GT(n, 0);
    ASSERT_EQ(opus_decode_float(dec, packet, n, out.data(), 960, 0), 960);
    // Overwritten on each pass, so only the tenth frame is judged and the codec's start-up delay
    // doesn't count.
    rms = Rms(out.data(), 960);
  }
  EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.1);
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
}

// The bit buffer the RUVA codec packs its fields with.
TEST(WindowsDepsCheck, SpeexBitsRoundTrip) {
  SpeexBits bits;
  speex_bits_init(&bits);
  speex_bits_pack(&bits, 0x5a, 8);
  speex_bits_pack(&bits, 5, 3);
  speex_bits_pack(&bits, 1, 1);
  char bytes[16];
  const int n = speex_bits_write(&bits, bytes, sizeof bytes);
  // 8 + 3 + 1 = 12 bits, rounded up to whole bytes.
  EXPECT_EQ(n, 2);
  SpeexBits in;
  speex_bits_init(&in);
  speex_bits_read_from(&in, bytes, n);
  // The stream carries no field marks, so the widths must be repeated in the order in which they
  // were packed.
  EXPECT_EQ(speex_bits_unpack_unsigned(&in, 8), 0x5au);
  EXPECT_EQ(speex_bits_unpack_unsigned(&in, 3), 5u);
  EXPECT_EQ(speex_bits_unpack_unsigned(&in, 1), 1u);
  speex_bits_destroy(&bits);
  speex_bits_destroy(&in);
}

// White ARGB to I420: BT.601 studio range, so luma 235 and neutral chroma.
TEST(WindowsDepsCheck, LibyuvArgbToI420) {
  const int w = 64, h = 32;
  // Every byte is ff, which makes the pixels white and opaque whatever the channel order.
  std::vector<uint8_t> argb(w * h * 4, 0xff);
  std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
  ASSERT_EQ(libyuv::ARGBToI420(argb.data(), w * 4, y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h), 0);
  // Looks at row 16, column 7, inside the picture; the tolerance of 1 allows for rounding.
  EXPECT_NEAR(y[w * h / 2 + 7], 235, 1);
  EXPECT_NEAR(u[5], 128, 1);
  EXPECT_NEAR(v[5], 128, 1);
}

// The VP8 encoder in real-time mode and the decoder with post-processing, as
// the engine opens them.
TEST(WindowsDepsCheck, Vp8EncodeDecode) {
  const int w = 176, h = 144;
  vpx_codec_enc_cfg_t cfg;
  ASSERT_EQ(vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0), VPX_CODEC_OK);
  cfg.g_w = w;
  cfg.g_h = h;
  cfg.rc_target_bitrate = 1500;
  // Ticks of 1/90000 s, so the step of 3000 used below means 30 frames a second.
  cfg.g_timebase = {1, 90000};
  // No look-ahead: each encode call has to hand back its own frame at once, which the loop below
  // relies on.
  cfg.g_lag_in_frames = 0;
  cfg.g_threads = 2;
  vpx_codec_ctx_t enc;
  // With output partitions a single frame may arrive as several packets, which is why the loop
  // below joins them before decoding.
  ASSERT_EQ(vpx_codec_enc_init(&enc, vpx_codec_vp8_cx(), &cfg, VPX_CODEC_USE_OUTPUT_PARTITION), VPX_CODEC_OK);
  ASSERT_EQ(vpx_codec_control(&enc, VP8E_SET_CPUUSED, -6), VPX_CODEC_OK);
  ASSERT_EQ(vpx_codec_control(&enc, VP8E_SET_NOISE_SENSITIVITY, 1), VPX_CODEC_OK);
  vpx_codec_ctx_t dec;
  // Two threads; width and height stay 0 because the stream itself supplies them.
  vpx_codec_dec_cfg_t dcfg{2, 0, 0};
  ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), &dcfg, VPX_CODEC_USE_POSTPROC), VPX_CODEC_OK);

  int decoded = 0;
  double psnr = 0;
  for (int t = 0; t < 5; ++t) {
    I420Picture pic(w, h, t);
    vpx_image_t img;
    // Wrapping copies nothing, so pic must outlive the encode call. The wrapper derives the chroma
    // planes from the luma pointer, but here they are separate vectors, so the planes and strides
    // are set by hand.
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, w, h, 1, pic.y.data());
    img.planes[VPX_PLANE_U] = pic.u.data();
    img.planes[VPX_PLANE_V] = pic.v.data();
    img.stride[VPX_PLANE_Y] = w;
    img.stride[VPX_PLANE_U] = img.stride[VPX_PLANE_V] = w / 2;
    ASSERT_EQ(vpx_codec_encode(&enc, &img, t * 3000, 3000, 0, VPX_DL_REALTIME), VPX_CODEC_OK);
    std::vector<uint8_t> frame;
    vpx_codec_iter_t it = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&enc, &it)) {
      // The encoder can return other kinds of packet as well, and those are not part of the
      // bitstream.
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const auto* p = static_cast<const uint8_t*>(pkt->data.frame.buf);
      frame.insert(frame.end(), p, p + pkt->data.frame.sz);
    }
    ASSERT_FALSE(frame.empty());
    ASSERT_EQ(vpx_codec_decode(&dec, frame.data(), frame.size(), nullptr, 0), VPX_CODEC_OK);
    vpx_codec_iter_t dit = nullptr;
    while (vpx_image_t* out = vpx_codec_get_frame(&dec, &dit)) {
      ASSERT_EQ(int(out->d_w), w);
      // With no delay in the codec, the frame that comes out belongs to the picture just encoded,
      // so pic is the right reference.
      psnr = LumaPsnr(out->planes[VPX_PLANE_Y], out->stride[VPX_PLANE_Y], pic);
      ++decoded;
    }
  }
  EXPECT_EQ(decoded, 5);
  EXPECT_GT(psnr, 30);
  vpx_codec_destroy(&enc);
  vpx_codec_destroy(&dec);
}

// x264 encodes (as the engine's H.264 encoder opens it), libavcodec's
// parser splits the Annex B stream and its decoder decodes it.
TEST(WindowsDepsCheck, X264EncodeAvcodecParseDecode) {
  const int w = 176, h = 144;
  x264_param_t param;
  // The zerolatency tuning turns off B-frames and look-ahead, so each call returns the frame it
  // was given and the size check in the loop can demand output.
  ASSERT_EQ(x264_param_default_preset(&param, "ultrafast", "zerolatency"), 0);
  param.i_width = w;
  param.i_height = h;
  param.i_csp = X264_CSP_I420;
  param.i_threads = 1;
  // A fixed quantiser keeps rate control out of the result, so the quality threshold at the end
  // stays predictable.
  param.rc.i_rc_method = X264_RC_CQP;
  param.rc.i_qp_constant = 18;
  // Puts the parameter sets into the stream ahead of each key frame. The decoder is opened without
  // extradata and learns the format from them.
  param.b_repeat_headers = 1;
  param.b_annexb = 1;
  // Applied after the settings above, so that the profile's limits act on the final values.
  ASSERT_EQ(x264_param_apply_profile(&param, "baseline"), 0);
  x264_t* enc = x264_encoder_open(&param);
  ASSERT_NE(enc, nullptr);

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_NE(codec, nullptr);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  ASSERT_NE(parser, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();

  std::vector<uint8_t> stream;
  const int frames = 3;
  for (int t = 0; t < frames; ++t) {
    I420Picture pic(w, h, t);
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = pic.y.data();
    in.img.plane[1] = pic.u.data();
    in.img.plane[2] = pic.v.data();
    in.img.i_stride[0] = w;
    in.img.i_stride[1] = in.img.i_stride[2] = w / 2;
    in.i_pts = t;
    x264_nal_t* nals = nullptr;
    int n_nal = 0;
    const int size = x264_encoder_encode(enc, &nals, &n_nal, &in, &out);
    ASSERT_GT(size, 0);
    // x264 lays the payloads of one call end to end, so the first pointer and the total size cover
    // all of them. They are copied because the next call may reuse that memory.
    stream.insert(stream.end(), nals[0].p_payload, nals[0].p_payload + size);
  }
  x264_encoder_close(enc);

  // The whole stream through the parser, then a flush of both.
  int decoded = 0;
  double psnr = 0;
  // Only the final picture serves as reference. The value is overwritten for each frame, so just
  // the last one, compared with its own source, reaches the check.
  I420Picture last(w, h, frames - 1);
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      EXPECT_EQ(frame->width, w);
      psnr = LumaPsnr(frame->data[0], frame->linesize[0], last);
      ++decoded;
      av_frame_unref(frame);
    }
  };
  std::vector<uint8_t> padded(stream);
  // libavcodec may read beyond the end of its input, so zeroed padding follows the data. The count
  // in left excludes it.
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const uint8_t* p = padded.data();
  int left = static_cast<int>(stream.size());
  while (left > 0) {
    uint8_t* out = nullptr;
    int out_size = 0;
    // The parser reports how much it consumed and sets out_size only when a frame is complete.
    // Demanding progress keeps the loop from spinning forever.
    const int used = av_parser_parse2(parser, ctx, &out, &out_size, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    ASSERT_GT(used, 0);
    p += used;
    left -= used;
    if (out_size > 0) {
      // The parser's output is not a packet of its own. av_new_packet allocates one with the
      // padding the decoder needs, and the bytes are copied in.
      ASSERT_EQ(av_new_packet(pkt, out_size), 0);
      std::copy(out, out + out_size, pkt->data);
      ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
      av_packet_unref(pkt);
      receive();
    }
  }
  uint8_t* out = nullptr;
  int out_size = 0;
  // A frame's end is recognised by the start of the next one, so the parser still holds the last
  // frame. Empty input makes it give that up.
  av_parser_parse2(parser, ctx, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (out_size > 0) {
    ASSERT_EQ(av_new_packet(pkt, out_size), 0);
    std::copy(out, out + out_size, pkt->data);
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
    av_packet_unref(pkt);
  }
  // A null packet starts draining. It has to come after the last real packet, since the decoder
  // takes no more until it is flushed.
  ASSERT_EQ(avcodec_send_packet(ctx, nullptr), 0);
  receive();
  EXPECT_EQ(decoded, frames);
  EXPECT_GT(psnr, 35);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
}

// FFmpeg's own AAC encoder and decoder (found by id and by name, as the
// engine finds them): a 1 kHz tone keeps its level.
TEST(WindowsDepsCheck, AvcodecAacEncodeDecode) {
  const AVCodec* ecodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  ASSERT_NE(ecodec, nullptr);
  EXPECT_EQ(ecodec, avcodec_find_encoder_by_name("aac"));
  const AVCodec* dcodec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  ASSERT_NE(dcodec, nullptr);
  AVCodecContext* ectx = avcodec_alloc_context3(ecodec);
  ectx->sample_rate = 48000;
  ectx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ectx->bit_rate = 96000;
  av_channel_layout_default(&ectx->ch_layout, 1);
  ASSERT_EQ(avcodec_open2(ectx, ecodec, nullptr), 0);
  AVCodecContext* dctx = avcodec_alloc_context3(dcodec);
  dctx->sample_rate = 48000;
  av_channel_layout_default(&dctx->ch_layout, 1);
  ASSERT_GT(ectx->extradata_size, 0);
  // The encoder's packets are raw AAC without headers, so the decoder needs this configuration
  // before it opens. It gets a copy of its own because each context frees its extradata;
  // av_mallocz matches that free and zeroes the padding.
  dctx->extradata = static_cast<uint8_t*>(av_mallocz(ectx->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(ectx->extradata, ectx->extradata + ectx->extradata_size, dctx->extradata);
  dctx->extradata_size = ectx->extradata_size;
  ASSERT_EQ(avcodec_open2(dctx, dcodec, nullptr), 0);

  // Set by avcodec_open2, so it can't be read earlier. The encoder expects this many samples in
  // each frame.
  const int n = ectx->frame_size;
  ASSERT_EQ(n, 1024);
  const std::vector<float> tone = Sine(n * 20, 48000, 1000);
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  double rms = 0;
  int decoded = 0;
  for (int f = 0; f < 20; ++f) {
    // Sample count, format and layout must be set before the buffer is allocated. This is repeated
    // for each frame because av_frame_unref resets them all.
    in->nb_samples = n;
    in->format = AV_SAMPLE_FMT_FLTP;
    ASSERT_EQ(av_channel_layout_copy(&in->ch_layout, &ectx->ch_layout), 0);
    ASSERT_EQ(av_frame_get_buffer(in, 0), 0);
    std::copy(tone.begin() + f * n, tone.begin() + (f + 1) * n, reinterpret_cast<float*>(in->data[0]));
    in->pts = f * n;
    ASSERT_EQ(avcodec_send_frame(ectx, in), 0);
    av_frame_unref(in);
    // The encoder may hold back its first input, so a pass can yield no packet. Both inner loops
    // run until the codec has nothing more to give.
    while (avcodec_receive_packet(ectx, pkt) == 0) {
      ASSERT_EQ(avcodec_send_packet(dctx, pkt), 0);
      av_packet_unref(pkt);
      while (avcodec_receive_frame(dctx, out) == 0) {
        rms = Rms(reinterpret_cast<const float*>(out->data[0]), out->nb_samples);
        ++decoded;
        av_frame_unref(out);
      }
    }
  }
  // Neither codec is flushed, so frames still held inside are not counted; 15 out of 20 leaves
  // room for that delay.
  EXPECT_GE(decoded, 15);
  EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.05);
  av_packet_free(&pkt);
  av_frame_free(&in);
  av_frame_free(&out);
  avcodec_free_context(&ectx);
  avcodec_free_context(&dctx);
}

// A 16-bit WAV written and read back through a file, as the engine's audio
// files are.
TEST(WindowsDepsCheck, SndfileWavRoundTrip) {
  const std::string path = (std::filesystem::temp_directory_path() / "kovra_deps_check.wav").string();
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<short> samples(1600);
  // A sawtooth between -1000 and 999: index 0 gives -1000 and index 60 gives 2220 % 2000 - 1000 =
  // -780. PCM 16 stores such values exactly, so the last comparison can ask for equality.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>((i * 37) % 2000 - 1000);
  ASSERT_EQ(sf_writef_short(f, samples.data(), samples.size()), sf_count_t(samples.size()));
  // Closing completes the header and flushes the data, so it has to come before the file is opened
  // again.
  sf_close(f);
  SF_INFO back_info{};
  f = sf_open(path.c_str(), SFM_READ, &back_info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(back_info.samplerate, 16000);
  // Mono makes one frame equal to one sample, so the vector's size serves as the frame count.
  EXPECT_EQ(back_info.frames, sf_count_t(samples.size()));
  std::vector<short> back(samples.size());
  EXPECT_EQ(sf_readf_short(f, back.data(), back.size()), sf_count_t(back.size()));
  sf_close(f);
  std::filesystem::remove(path);
  EXPECT_EQ(back, samples);
}

// The compact protocol over a memory buffer, as the report records are
// written: zigzag varints on the wire, the same values read back.
TEST(WindowsDepsCheck, ThriftCompactProtocolOverMemoryBuffer) {
  // Shared by the writer and the reader below.
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TCompactProtocol out(buffer);
  out.writeI32(-5);
  out.writeString("kovra");
  // Needs more than 32 bits, so a value cut short on the way would show.
  out.writeI64(int64_t(1) << 40);
  uint8_t* bytes = nullptr;
  uint32_t len = 0;
  // Gives a view of the written bytes without consuming them, so the reader still starts at the
  // first one.
  buffer->getBuffer(&bytes, &len);
  ASSERT_GE(len, 2u);
  EXPECT_EQ(bytes[0], 0x09);  // zigzag(-5) = 9
  EXPECT_EQ(bytes[1], 5);     // the string's length
  apache::thrift::protocol::TCompactProtocol in(buffer);
  int32_t i32 = 0;
  std::string s;
  int64_t i64 = 0;
  // Bare values carry no type or field mark, so they have to be read in the order in which they
  // were written.
  in.readI32(i32);
  in.readString(s);
  in.readI64(i64);
  EXPECT_EQ(i32, -5);
  EXPECT_EQ(s, "kovra");
  EXPECT_EQ(i64, int64_t(1) << 40);
}

}  // namespace
