// libFuzzer target: arbitrary bytes as an audio file a user picked for
// playback or mixing: WAV (and the other formats the sound-file library
// reads), ADTS AAC and G.722.1 Annex C files, through the readers the
// engine opens them with. Every block is read to the end, the file is
// rewound, and a position the input picks is sought and read from.
//
// The first byte picks the reader and file name (and the G.722.1 C rate);
// the rest is the file's content, written to a private temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "media/audio_file/audio_file_g7221c.h"
#include "media/audio_file/audio_file_path.h"
#include "media/audio_file/audio_file_reader_mac.h"

namespace {

const std::string& work_dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/kovra_fuzz_files_XXXXXX";
    const char* made = mkdtemp(tmpl);
    // The readers open files inside the engine's data directory only.
    if (made == nullptr || KovraRTC::SetAudioFileDataDirectory(made) != 0) std::abort();
    static std::string made_dir = made;
    std::atexit([] { rmdir(made_dir.c_str()); });
    return made_dir;
  }();
  return dir;
}

// Reads until the reader says the file ended (capped, so that a reader that
// never ends is a finding of the time-out kind rather than a hang here).
void read_all(KovraRTC::AudioFileReader* reader, std::vector<int16_t>* buf, bool frames) {
  for (int i = 0; i < 2000; i++) {
    if (frames) {
      int count = 0;
      if (!reader->AudioFileRead(buf->data(), &count)) return;
      if (count < 0 || count > static_cast<int>(buf->size())) std::abort();
    } else if (!reader->AudioFileRead(buf->data())) {
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::quiet_log();
  kovra::fuzz::Input in(data, size);
  const uint8_t control = in.u8();
  const std::string content = in.rest();
  static const char* kNames[4] = {"in.wav", "in.aac", "in.g7221c", "in.WAV"};
  const int kind = control & 3;
  const std::string path = work_dir() + "/" + kNames[kind];
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);

  if (kind == 2) {
    KovraRTC::AudioFileReaderG7221c reader;
    static const int kRates[4] = {24000, 32000, 48000, 12345};
    reader.SetFileDecodeRate(kRates[(control >> 2) & 3]);
    if (reader.AudioFileOpen(path.c_str())) {
      std::vector<int16_t> buf(640 * 2);
      read_all(&reader, &buf, true);
      reader.AudioFileRewind();
      read_all(&reader, &buf, true);
      reader.AudioFileClose();
    }
  } else {
    KovraRTC::AudioFileReaderMac reader;
    if (reader.AudioFileOpen(path.c_str())) {
      const int block = reader.AudioFile10msSize();
      if (block <= 0 || block > 100000) std::abort();
      std::vector<int16_t> buf(static_cast<size_t>(block));
      read_all(&reader, &buf, false);
      reader.AudioFileRewind();
      reader.SetAudioFileCurrentPosition(static_cast<int64_t>(control >> 2) * 160);
      reader.GetAudioFileCurrentPosition();
      read_all(&reader, &buf, false);
      reader.AudioFileClose();
    }
  }
  unlink(path.c_str());
  return 0;
}
