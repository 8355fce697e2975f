#include "media/audio_processing/aecm/echo_control_mobile_x.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "media/audio_processing/aecm/aecm_core.h"
#include "media/audio_processing/audio_processing.h"
#include "media/base/data/ring_buffer.h"
#include "media/base/signal_processing/signal_processing.h"

using kovra_aecm::AecmCore;

namespace {

const int kBufSizeSamples = 4000;
const int kAecmInitCheck = 42;
const size_t kEchoPathBytes = 65 * sizeof(int16_t);

// The debug trace is one file for every instance; instances run on the
// module's capture and render threads of up to three modules, so every use
// of the handle goes through this lock.
std::mutex& TraceLock() {
  static std::mutex m;
  return m;
}
FILE*& TraceFile() {
  static FILE* f = nullptr;
  return f;
}

}  // namespace

struct AecMobile {
  int sample_freq;
  AecmCore* core;
  RingBuffer* far_buf;
  RingBuffer* far_buf_h;
  int16_t last_far[2][kovra_aecm::kFrameLen];
  int16_t last_far_h[2][kovra_aecm::kFrameLen];
  int16_t init_flag;
  int startup;
  int check_buff_size;
  int16_t delay_change;  // stability counter
  int16_t sum;
  int16_t first_val;
  int16_t counter;
  int16_t buf_size_start;
  int16_t ms_in_snd_card_buf;
  int16_t echo_mode;
  int last_error;
  int16_t frame_balance;
  int call_count;
  int last_debug;
};

namespace {

// Opens or closes the shared trace as the module's debug recording goes on
// and off; written to the module's dump (log) directory only.
void TraceCallStart(AecMobile* self, int debug) {
  const bool first = self->call_count == 0;
  if (self->call_count < 10000) ++self->call_count;
  std::lock_guard<std::mutex> lock(TraceLock());
  FILE*& f = TraceFile();
  if (!debug && (first || self->last_debug) && f != nullptr) {
    std::fclose(f);
    f = nullptr;
  }
  if (debug && (first || !self->last_debug)) {
    if (f != nullptr) {
      std::fclose(f);
      f = nullptr;
    }
    const std::string dir = KovraRTC::AudioProcessingDumpDirectory();
    if (!dir.empty()) f = std::fopen((dir + "/para_part0.bin").c_str(), "wb");
  }
  self->last_debug = debug;
}

void TraceRecord(int debug, int16_t a, int16_t b, int16_t c, int16_t d) {
  if (!debug) return;
  std::lock_guard<std::mutex> lock(TraceLock());
  FILE* f = TraceFile();
  if (f == nullptr) return;
  const int16_t rec[4] = {a, b, c, d};
  std::fwrite(rec, sizeof(int16_t), 4, f);
}

int Fail(AecMobile* self, int code) {
  self->last_error = code;
  return -1;
}

}  // namespace

int32_t KovraRtcAecm_Create(AecMobile** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  AecMobile* self = static_cast<AecMobile*>(std::calloc(1, sizeof(AecMobile)));
  if (self == nullptr) return -1;
  KovraRtcSpl_Init();
  if (KovraRtcAecm_CreateCore(&self->core) != 0) {
    KovraRtcAecm_Free(self);
    return -1;
  }
  self->far_buf = KovraRtc_CreateBuffer(kBufSizeSamples, sizeof(int16_t));
  self->far_buf_h = KovraRtc_CreateBuffer(kBufSizeSamples, sizeof(int16_t));
  if (self->far_buf == nullptr || self->far_buf_h == nullptr) {
    KovraRtcAecm_Free(self);
    return -1;
  }
  self->init_flag = 0;
  self->last_error = 0;
  *out = self;
  return 0;
}

int32_t KovraRtcAecm_Free(AecMobile* self) {
  if (self == nullptr) return -1;
  if (self->core) KovraRtcAecm_FreeCore(self->core);
  KovraRtc_FreeBuffer(self->far_buf);
  KovraRtc_FreeBuffer(self->far_buf_h);
  std::free(self);
  return 0;
}

int32_t KovraRtcAecm_Init(AecMobile* self, int32_t sample_freq) {
  if (self == nullptr) return -1;
  if (sample_freq == 48000) sample_freq = 32000;
  if (sample_freq != 8000 && sample_freq != 16000 && sample_freq != 32000) {
    return Fail(self, AECM_BAD_PARAMETER_ERROR);
  }
  self->sample_freq = sample_freq == 32000 ? 16000 : sample_freq;
  if (KovraRtcAecm_InitCore(self->core, self->sample_freq) != 0) {
    return Fail(self, AECM_UNSPECIFIED_ERROR);
  }
  if (KovraRtc_InitBuffer(self->far_buf) != 0 || KovraRtc_InitBuffer(self->far_buf_h) != 0) {
    return Fail(self, AECM_UNSPECIFIED_ERROR);
  }
  self->frame_balance = 0;
  self->init_flag = kAecmInitCheck;
  self->delay_change = 0;
  self->sum = 0;
  self->first_val = 0;
  self->buf_size_start = 0;
  self->counter = 0;
  self->startup = 1;
  self->check_buff_size = 1;
  std::memset(self->last_far, 0, sizeof(self->last_far));
  std::memset(self->last_far_h, 0, sizeof(self->last_far_h));
  AecmConfig config = {1, 3, 0, 0};
  if (KovraRtcAecm_set_config(self, config) != 0) return Fail(self, AECM_UNSPECIFIED_ERROR);
  self->call_count = 0;
  self->last_debug = 0;
  return 0;
}

int32_t KovraRtcAecm_set_config(AecMobile* self, AecmConfig config) {
  if (self == nullptr) return -1;
  if (self->init_flag != kAecmInitCheck) return Fail(self, AECM_UNINITIALIZED_ERROR);
  if (config.cngMode < 0 || config.cngMode > 1 || config.detectEcho < 0 ||
      config.detectEcho > 1 || config.echoMode < 0 || config.echoMode > 4) {
    return Fail(self, AECM_BAD_PARAMETER_ERROR);
  }
  AecmCore* core = self->core;
  core->cng_mode = config.cngMode;
  core->detect_enable = config.detectEcho;
  core->echo_mode = config.echoMode;
  core->magic_id = config.magicId;
  kovra_aecm::ResetEchoPresence(core);
  self->echo_mode = config.echoMode;
  return 0;
}

int32_t KovraRtcAecm_BufferFarend(AecMobile* self, const int16_t* farend, int16_t n,
                                  const int16_t* farend_h, int debug) {
  if (self == nullptr) return -1;
  TraceCallStart(self, debug);
  if (farend == nullptr) return Fail(self, AECM_NULL_POINTER_ERROR);
  if (self->init_flag != kAecmInitCheck) return Fail(self, AECM_UNINITIALIZED_ERROR);
  if (n != 80 && n != 160) return Fail(self, AECM_BAD_PARAMETER_ERROR);
  KovraRtc_WriteBuffer(self->far_buf, farend, (size_t)n);
  if (farend_h != nullptr) KovraRtc_WriteBuffer(self->far_buf_h, farend_h, (size_t)n);
  ++self->frame_balance;
  TraceRecord(debug, self->frame_balance, self->frame_balance, self->frame_balance,
              self->frame_balance);
  return 0;
}

int32_t KovraRtcAecm_Process(AecMobile* self, const int16_t* nearend_noisy,
                             const int16_t* nearend_clean, int16_t* out, int16_t n,
                             int16_t ms_in_snd_card_buf, const int16_t* nearend_h, int16_t* out_h,
                             int debug) {
  if (self == nullptr) return -1;
  TraceCallStart(self, debug);
  if (nearend_noisy == nullptr || out == nullptr) return Fail(self, AECM_NULL_POINTER_ERROR);
  if (self->init_flag != kAecmInitCheck) return Fail(self, AECM_UNINITIALIZED_ERROR);
  if (n != 80 && n != 160) return Fail(self, AECM_BAD_PARAMETER_ERROR);
  const bool upper = nearend_h != nullptr;
  if (upper && out_h == nullptr) return Fail(self, AECM_NULL_POINTER_ERROR);
  int32_t ret = 0;
  if (ms_in_snd_card_buf < 0) {
    ms_in_snd_card_buf = 0;
    self->last_error = AECM_BAD_PARAMETER_WARNING;
    ret = -1;
  } else if (ms_in_snd_card_buf > 500) {
    ms_in_snd_card_buf = 500;
    self->last_error = AECM_BAD_PARAMETER_WARNING;
    ret = -1;
  }
  self->ms_in_snd_card_buf = (int16_t)(ms_in_snd_card_buf + 10);

  const int n_frames = n / kovra_aecm::kFrameLen;
  const int mult = self->core->mult;
  const int n_blocks10ms = n_frames / mult;
  int16_t far_frames_available = 0;

  if (self->startup) {
    std::memmove(out, nearend_clean ? nearend_clean : nearend_noisy, sizeof(int16_t) * n);
    if (upper) std::memmove(out_h, nearend_h, sizeof(int16_t) * n);
    const int16_t filled = (int16_t)(KovraRtc_available_read(self->far_buf) / 80);
    far_frames_available = filled;
    if (self->check_buff_size) {
      ++self->counter;
      if (self->delay_change == 0) {
        self->first_val = self->ms_in_snd_card_buf;
        self->sum = 0;
      }
      const int d = std::abs(self->first_val - self->ms_in_snd_card_buf);
      const int lim = std::max((int)(0.2 * self->ms_in_snd_card_buf), 8);
      if (d < lim) {
        self->sum = (int16_t)(self->sum + self->ms_in_snd_card_buf);
        ++self->delay_change;
      } else {
        self->delay_change = 0;
      }
      if (self->delay_change * n_blocks10ms >= 6) {
        self->buf_size_start =
            (int16_t)std::min(3 * self->sum * mult / (self->delay_change * 40), 50);
        self->check_buff_size = 0;
      }
      if (self->check_buff_size && self->counter * n_blocks10ms > 50) {
        self->buf_size_start = (int16_t)std::min(3 * self->ms_in_snd_card_buf * mult / 40, 50);
        self->check_buff_size = 0;
      }
    }
    if (!self->check_buff_size) {
      if (filled == self->buf_size_start) {
        self->startup = 0;
      } else if (filled > self->buf_size_start) {
        const int excess = (filled - self->buf_size_start) * 80;
        KovraRtc_MoveReadPtr(self->far_buf, excess);
        if (upper) KovraRtc_MoveReadPtr(self->far_buf_h, excess);
        self->startup = 0;
      }
    }
  } else {
    for (int i = 0; i < n_frames; ++i) {
      const int16_t* far = self->last_far[i];
      const int16_t* far_h = upper ? self->last_far_h[i] : nullptr;
      far_frames_available = (int16_t)(KovraRtc_available_read(self->far_buf) / 80);
      if (KovraRtc_available_read(self->far_buf) >= 80) {
        KovraRtc_ReadBuffer(self->far_buf, nullptr, self->last_far[i], 80);
        if (upper) {
          if (KovraRtc_available_read(self->far_buf_h) >= 80) {
            KovraRtc_ReadBuffer(self->far_buf_h, nullptr, self->last_far_h[i], 80);
          }
        }
      }
      const int off = i * 80;
      if (KovraRtcAecm_ProcessFrame(self->core, far, far_h, nearend_noisy + off,
                                    nearend_clean ? nearend_clean + off : nullptr, out + off,
                                    upper ? nearend_h + off : nullptr,
                                    upper ? out_h + off : nullptr) != 0) {
        return -1;
      }
    }
  }
  --self->frame_balance;
  TraceRecord(debug, self->frame_balance, far_frames_available, self->ms_in_snd_card_buf,
              (int16_t)self->startup);
  return ret;
}

int32_t KovraRtcAecm_get_echo_status(AecMobile* self, int16_t* status) {
  if (self == nullptr) return -1;
  if (status == nullptr) return Fail(self, AECM_NULL_POINTER_ERROR);
  if (self->init_flag != kAecmInitCheck) return Fail(self, AECM_UNINITIALIZED_ERROR);
  *status = KovraRtcAecm_echo_state(self->core);
  return 0;
}

int32_t KovraRtcAecm_get_db_suppressed(AecMobile* self) {
  if (self == nullptr) return -1;
  return KovraRtcAecm_GetDbSuppressed(self->core);
}

int32_t KovraRtcAecm_InitEchoPath(AecMobile* self, const void* echo_path, size_t size_bytes) {
  if (self == nullptr) return -1;
  if (echo_path == nullptr) return Fail(self, AECM_NULL_POINTER_ERROR);
  if (size_bytes != kEchoPathBytes) return Fail(self, AECM_BAD_PARAMETER_ERROR);
  if (self->init_flag != kAecmInitCheck) return Fail(self, AECM_UNINITIALIZED_ERROR);
  int16_t path[65];
  std::memcpy(path, echo_path, kEchoPathBytes);
  KovraRtcAecm_InitEchoPathCore(self->core, path);
  return 0;
}

int32_t KovraRtcAecm_GetEchoPath(AecMobile* self, void* echo_path, size_t size_bytes) {
  if (self == nullptr) return -1;
  if (echo_path == nullptr) return Fail(self, AECM_NULL_POINTER_ERROR);
  if (size_bytes != kEchoPathBytes) return Fail(self, AECM_BAD_PARAMETER_ERROR);
  if (self->init_flag != kAecmInitCheck) return Fail(self, AECM_UNINITIALIZED_ERROR);
  std::memcpy(echo_path, self->core->channel_stored, kEchoPathBytes);
  return 0;
}

size_t KovraRtcAecm_echo_path_size_bytes() { return kEchoPathBytes; }

int32_t KovraRtcAecm_get_error_code(AecMobile* self) { return self ? self->last_error : -1; }

int KovraRtcAecm_in_startup(const AecMobile* self) { return self ? self->startup : -1; }
int KovraRtcAecm_far_samples_buffered(const AecMobile* self) {
  return self ? (int)KovraRtc_available_read(self->far_buf) : -1;
}
int KovraRtcAecm_stored_delay(const AecMobile* self) { return self ? self->ms_in_snd_card_buf : -1; }
int KovraRtcAecm_buffer_start_size(const AecMobile* self) {
  return self ? self->buf_size_start : -1;
}
