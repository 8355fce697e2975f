// Runs our HVXC encoder analysis over raw 8 kHz 16-bit speech and writes the
// values its codebooks are trained on (float32 files in the output folder):
// LSPs and their weights, the 44-point harmonic targets and weights, the
// enhancement errors and weights, and the excitation coder's targets with
// the impulse responses of its weighted synthesis filter.
//   hvxc_param_dump <speech.raw> <outdir> [bit rate]
#include <cstdio>
#include <string>
#include <vector>

#include "media/codecs/hvxc/hvxc_encoder.h"
#include "media/codecs/hvxc/hvxc_encoder_state.h"

namespace {

struct Files {
  FILE* f[11];
};

void Write(FILE* f, const float* v, int n) { fwrite(v, sizeof(float), static_cast<size_t>(n), f); }

void OnLsp(void* ctx, const float* l, const float* w, float power) {
  Files* fs = static_cast<Files*>(ctx);
  Write(fs->f[0], l, 10);
  Write(fs->f[1], w, 10);
  Write(fs->f[10], &power, 1);
}
void OnEnv(void* ctx, const float* x, const float* w) {
  Files* fs = static_cast<Files*>(ctx);
  Write(fs->f[2], x, 44);
  Write(fs->f[3], w, 44);
}
void OnEnh(void* ctx, const float* e, const float* w) {
  Files* fs = static_cast<Files*>(ctx);
  Write(fs->f[4], e, 14);
  Write(fs->f[5], w, 14);
}
void OnExc(void* ctx, int layer, const float* t, const float* h, int n) {
  Files* fs = static_cast<Files*>(ctx);
  Write(fs->f[6 + 2 * layer], t, n);
  Write(fs->f[7 + 2 * layer], h, n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s speech.raw outdir [bitrate]\n", argv[0]);
    return 2;
  }
  int rate = argc > 3 ? atoi(argv[3]) : 4000;
  FILE* in = fopen(argv[1], "rb");
  if (!in) return 1;
  const char* names[11] = {"lsp", "lspw", "env", "envw", "enh", "enhw",
                           "exc0_t", "exc0_h", "exc1_t", "exc1_h", "power"};
  Files fs;
  for (int i = 0; i < 11; i++) {
    std::string p = std::string(argv[2]) + "/" + names[i] + ".f32";
    fs.f[i] = fopen(p.c_str(), "wb");
    if (!fs.f[i]) return 1;
  }
  HvxcAnalysisTap tap{OnLsp, OnEnv, OnEnh, OnExc, &fs};
  EncHvxcHandle* h = EncHvxcOpen();
  EncHvxcConfig c{};
  c.sampleRate = 8000;
  c.bitRate = rate;
  unsigned char hdr = 0;
  if (!h || EncHvxcInit(&c, h, &hdr) != 0) return 1;
  EncHvxcSetTap(h, &tap);
  int16_t frame[160];
  unsigned char out[10];
  int n = 0;
  long frames = 0;
  while (fread(frame, sizeof(int16_t), 160, in) == 160) {
    EncHvxcFrame(h, frame, out, &n);
    frames++;
  }
  EncHvxcFree(h);
  fclose(in);
  for (FILE* f : fs.f) fclose(f);
  fprintf(stderr, "%ld frames\n", frames);
  return 0;
}
