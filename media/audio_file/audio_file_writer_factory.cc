/*
 * Maps a name's ending to a writer and can open it at once; the caller owns the writer in the
 * returned struct.
 */
#include "media/audio_file/audio_file_writer_factory.h"

#include "media/audio_file/audio_file_utility.h"
#include "media/audio_file/audio_file_writer_mac.h"
#include "media/audio_file/audio_file_writer_wave.h"

namespace KovraRTC {

RecordingWriter CreateRecordingWriter(const std::string& path) {
  RecordingWriter result;
  if (AudioFileUtility::CheckFileExtension(path, "aac")) {
    result.writer.reset(new AudioFileWriterMac());
    // "take.AAC" is opened as "take.aac"; the rest of the name keeps its case.
    result.file_name = AudioFileUtility::ToLowerFileExtension(path);
  } else {
    result.writer.reset(new AudioFileWriterWave());
    result.file_name = path;
  }
  return result;
}

RecordingWriter OpenRecordingWriter(const std::string& path, int sample_rate, int channels) {
  RecordingWriter result = CreateRecordingWriter(path);
  if (!result.writer->AudioFileOpen(result.file_name.c_str(), sample_rate, channels)) {
    // file_name stays filled in after a failed open, so callers must test writer.
    result.writer.reset();
  }
  return result;
}

}  // namespace KovraRTC
