// A fresh temporary directory that is also the engine's data directory
// (where RTP dumps may be written), removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "media/audio_file/audio_file_path.h"

namespace kovra_test {

class RtpTestDir {
 public:
  RtpTestDir() {
    char pattern[] = "/tmp/kovra_rtp_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
    KovraRTC::SetAudioFileDataDirectory(path_);
  }
  ~RtpTestDir() {
    KovraRTC::SetAudioFileDataDirectory("");
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Where a dump given name goes (the recordings folder).
  std::string Dump(const std::string& name) const { return path_ + "/Recordings/" + name; }

 private:
  std::string path_;
};

}  // namespace kovra_test
