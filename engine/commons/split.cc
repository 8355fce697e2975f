/*
 * Copies the pieces out in one pass from left to right.
 */
#include "engine/commons/split.h"

namespace kovra {
namespace commons {

std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // For "a,,b," start runs 0, 2, 3, 5; 5 is the size, so no trailing piece.
  while (start < text.size()) {
    const size_t end = text.find(delimiter, start);
    if (end == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace commons
}  // namespace kovra
