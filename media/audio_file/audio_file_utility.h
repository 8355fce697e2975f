// File-name helpers of the recorders: the last three characters of a name
// choose the writer.
#pragma once

#include <string>

namespace KovraRTC {

class AudioFileUtility {
 public:
  // The last three characters, ASCII lower-cased; empty for a shorter path.
  static std::string GetFileExtension(const std::string& path);
  // The path with its last three characters lower-cased.
  static std::string ToLowerFileExtension(const std::string& path);
  // Whether the path's extension equals the lower-cased extension.
  static bool CheckFileExtension(const std::string& path, const std::string& extension);
  // ASCII A to Z lower-cased; other bytes unchanged.
  static std::string ToLower(const std::string& text);
};

}  // namespace KovraRTC
