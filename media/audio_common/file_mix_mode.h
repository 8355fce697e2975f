// How file or queued audio meets a signal: in place of it or added to it.
// One definition for the far-end file player and the processing module's
// packet queue, which both take it.
#pragma once

namespace KovraRTC {

enum FileMixMode {
  kFileReplace = 0,
  kFileMix = 1,
  kFileMixReplace = kFileReplace,
  kFileMixAdd = kFileMix
};

}  // namespace KovraRTC
