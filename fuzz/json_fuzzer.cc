// Both JSON wrappers (the engine's and the media stack's): parse a text,
// walk every member and element through each typed getter, then merge a
// second text into it both ways. Input: two texts split at the first 0 byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/commons/json_wrapper.h"
#include "fuzz/fuzz_support.h"
#include "media/base/data/json_wrapper.h"

namespace {

using EngineJson = kovra::commons::cjson::JsonWrapper;
using MediaJson = KovraRTC::JsonWrapper;

// Every getter on every member by name and by index, down to a depth.
template <class J>
void walk(const J& node, int depth) {
  if (!node.isValid() || depth > 16) return;
  const int size = node.getArraySize();
  for (int i = -1; i <= size && i < 64; ++i) {
    (void)node.getIntValue(i, 1);
    (void)node.getUIntValue(i, 1u);
    (void)node.getDoubleValue(i, 1.0);
    (void)node.getStringValue(i, "");
    (void)node.getBooleanValue(i, false);
    (void)node.isNull(i);
    (void)node.isString(i);
    (void)node.isNumber(i);
    (void)node.isObject(i);
    (void)node.isArray(i);
    (void)node.findNode(i);
  }
  int children = 0;
  for (J child = node.getChild(); child.isValid() && children < 64;
       child = child.getNext(), ++children) {
    const char* name = child.getName();
    if (name != nullptr) {
      int iv = 0;
      uint32_t uv = 0;
      bool bv = false;
      (void)node.getIntValue(name, 1);
      (void)node.getUIntValue(name, 1u);
      (void)node.getDoubleValue(name, 1.0);
      (void)node.getStringValue(name, "");
      (void)node.getBooleanValue(name, false);
      (void)node.tryGetIntValue(name, iv);
      (void)node.tryGetUIntValue(name, uv);
      (void)node.tryGetBooleanValue(name, bv);
      (void)node.isNull(name);
      (void)node.isString(name);
      (void)node.isNumber(name);
      (void)node.isBoolean(name);
      (void)node.isObject(name);
      (void)node.isArray(name);
      (void)node.hasNode(name);
      (void)node.getObject(name);
      (void)node.getArray(name);
    }
    walk(child, depth + 1);
  }
}

template <class J>
void exercise(const std::string& first, const std::string& second) {
  J a(first.c_str());
  walk(a, 0);
  J b(second.c_str());
  a.merge(b);
  walk(a, 0);
  J c(second.c_str());
  c.merge(first.c_str());
  walk(c, 0);
  // What was merged must print and parse again.
  const std::string text = c.toString();
  J d(text.c_str());
  if (c.isValid() && !d.isValid()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kovra::fuzz::quiet_log();
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t split = all.find('\0');
  const std::string first = all.substr(0, split);
  const std::string second = split == std::string::npos ? std::string() : all.substr(split + 1);
  // c_str stops at a second 0 byte; that is the text the wrappers see.
  exercise<EngineJson>(first, second);
  exercise<MediaJson>(first, second);
  {
    EngineJson e(first.c_str());
    e.reverse_merge(second.c_str());
    walk(e, 0);
    int iv = 0;
    (void)e.getIntValue(0);
    (void)e.getUIntValue(0u);
    (void)e.getDoubleValue(0.0);
    (void)e.getStringValue("");
    (void)e.getBooleanValue(false);
    (void)e.isInt();
    (void)e.isUInt();
    (void)e.isDouble();
    (void)iv;
  }
  return 0;
}
