// Picks the recording writer from the file name: names ending in "aac" (any
// case) get the AAC writer and are opened under the name with that ending
// lower-cased; everything else gets the WAV writer.
#pragma once

#include <memory>
#include <string>

#include "media/audio_file/audio_file_writer.h"

namespace KovraRTC {

struct RecordingWriter {
  std::unique_ptr<AudioFileWriter> writer;
  // The name to open the writer with.
  std::string file_name;
};

RecordingWriter CreateRecordingWriter(const std::string& path);

// Creates the writer and opens it; a null writer when the open failed (so
// a caller never keeps a recorder whose file is not open).
RecordingWriter OpenRecordingWriter(const std::string& path, int sample_rate, int channels);

}  // namespace KovraRTC
