// Messages shared by the frame codec and dispatcher tests.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/commons/packet.h"

namespace kovra {
namespace commons {
namespace codec_test {

// Service type 0, uri 3, no body: frames to 06 00 00 00 03 00.
struct empty_command : packet {
  empty_command() : packet(0, 3) {}
};

// One field of every kind and every container instance the engine uses.
struct all_kinds : packet {
  static constexpr uint16_t kServiceType = 7;
  static constexpr uint16_t kUri = 42;
  all_kinds() : packet(kServiceType, kUri) {}

  void marshall(packer& p) const override {
    packet::marshall(p);
    p << u8 << i8 << u16 << i16 << u32 << i32 << u64 << i64 << d << pointer << text;
    p << bytes << shorts << words << texts << addresses_v1 << addresses_v2 << port_set
      << names_by_id << names_by_signed_id << names_by_name << ports_by_id;
  }
  void unmarshall(unpacker& u) override {
    packet::unmarshall(u);
    u >> u8 >> i8 >> u16 >> i16 >> u32 >> i32 >> u64 >> i64 >> d >> pointer >> text;
    u >> bytes >> shorts >> words >> texts >> addresses_v1 >> addresses_v2 >> port_set >>
        names_by_id >> names_by_signed_id >> names_by_name >> ports_by_id;
  }

  // Non-trivial values in every field (negative and extreme numbers included).
  static all_kinds sample() {
    all_kinds m;
    m.u8 = 200;
    m.i8 = -5;
    m.u16 = 60000;
    m.i16 = -300;
    m.u32 = 4000000000u;
    m.i32 = -70000;
    m.u64 = 0xFFFFFFFFFFFFFFFFull;
    m.i64 = -(int64_t{1} << 62);
    m.d = -1.5;
    m.pointer = reinterpret_cast<const void*>(uintptr_t{0x1122334455667788ull});
    m.text = "hello";
    m.bytes = {0, 1, 255};
    m.shorts = {1, 65535};
    m.words = {7, 0x80000000u};
    m.texts = {"", "ab"};
    m.addresses_v1 = {address_info_v1(0x0500000Au, 8000)};
    m.addresses_v2 = {address_info_v2("1.2.3.4", {80, 443}), address_info_v2("", {})};
    m.port_set = {443, 80};
    m.names_by_id = {{2, "b"}, {1, "a"}};
    m.names_by_signed_id = {{-1, "neg"}, {5, "pos"}};
    m.names_by_name = {{"k", "v"}};
    m.ports_by_id = {{7, 80}, {2, 443}};
    return m;
  }

  bool same_fields(const all_kinds& o) const {
    return u8 == o.u8 && i8 == o.i8 && u16 == o.u16 && i16 == o.i16 && u32 == o.u32 &&
           i32 == o.i32 && u64 == o.u64 && i64 == o.i64 && d == o.d && pointer == o.pointer &&
           text == o.text && bytes == o.bytes && shorts == o.shorts && words == o.words &&
           texts == o.texts && addresses_v1 == o.addresses_v1 &&
           addresses_v2 == o.addresses_v2 && port_set == o.port_set &&
           names_by_id == o.names_by_id && names_by_signed_id == o.names_by_signed_id &&
           names_by_name == o.names_by_name && ports_by_id == o.ports_by_id;
  }

  uint8_t u8 = 0;
  int8_t i8 = 0;
  uint16_t u16 = 0;
  int16_t i16 = 0;
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  int64_t i64 = 0;
  double d = 0;
  const void* pointer = nullptr;
  std::string text;
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> shorts;
  std::vector<uint32_t> words;
  std::vector<std::string> texts;
  std::vector<address_info_v1> addresses_v1;
  std::vector<address_info_v2> addresses_v2;
  std::set<uint16_t> port_set;
  std::map<uint32_t, std::string> names_by_id;
  std::map<int32_t, std::string> names_by_signed_id;
  std::map<std::string, std::string> names_by_name;
  std::map<uint32_t, uint16_t> ports_by_id;
};

// Packs a message into a fresh frame packer and returns the frame bytes.
inline std::string frame_of(const packet& m) {
  packer p;
  const int n = m.pack(p);
  if (n < 0) return {};
  return std::string(p.data(), static_cast<size_t>(n));
}

}  // namespace codec_test
}  // namespace commons
}  // namespace kovra
