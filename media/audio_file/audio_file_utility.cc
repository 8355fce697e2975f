/*
 * Treats the last three characters of a name as its extension, folding ASCII case only, so results
 * do not depend on the locale.
 */
#include "media/audio_file/audio_file_utility.h"

namespace KovraRTC {

namespace {
const size_t kExtensionLength = 3;
}  // namespace

std::string AudioFileUtility::ToLower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string AudioFileUtility::GetFileExtension(const std::string& path) {
  if (path.size() < kExtensionLength) return std::string();
  return ToLower(path.substr(path.size() - kExtensionLength));
}

std::string AudioFileUtility::ToLowerFileExtension(const std::string& path) {
  if (path.size() < kExtensionLength) return path;
  return path.substr(0, path.size() - kExtensionLength) + GetFileExtension(path);
}

bool AudioFileUtility::CheckFileExtension(const std::string& path,
                                          const std::string& extension) {
  const std::string ext = GetFileExtension(path);
  // No dot is looked for, so "musicaac" matches "aac". The empty test keeps a name under three
  // characters from matching an empty extension.
  return !ext.empty() && ext == ToLower(extension);
}

}  // namespace KovraRTC
