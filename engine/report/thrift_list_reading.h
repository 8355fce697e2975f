// The generated record readers make room for a list's declared count before
// they read one element of it, so a short input claiming a long list of
// structs would take many times its own size. The build rewrites them
// (cmake/thrift_lists_by_element.cmake) to take each element through this
// helper instead: a list grows only by the elements actually read.
#pragma once

namespace kovra {
namespace report {

template <class List>
typename List::reference next_element(List& list) {
  list.emplace_back();
  return list.back();
}

}  // namespace report
}  // namespace kovra
