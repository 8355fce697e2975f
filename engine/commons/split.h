// Cuts a text into the pieces between delimiter characters.
#pragma once

#include <string>
#include <vector>

namespace kovra {
namespace commons {

// Reads the text as lines ended by the delimiter: an empty text gives no
// pieces, two delimiters in a row give an empty piece, a leading delimiter
// gives an empty first piece, and a trailing delimiter adds no empty piece.
std::vector<std::string> split(const std::string& text, char delimiter);

}  // namespace commons
}  // namespace kovra
