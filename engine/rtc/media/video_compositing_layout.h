// The video compositing layout a live broadcaster sends to downstream
// compositors: the canvas, one region per user and free application data.
// The records travel in the compact protocol (compact_protocol.h) inside the
// SEI block that sei_encoder.h makes. Field ids are fixed by the receivers:
// never renumber them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kovra {
namespace rtc {

class CompactProtocolReader;
class CompactProtocolWriter;

namespace sei {

// Readers skip unknown fields and accept missing ones: no field is required.
class Canvas {
 public:
  int32_t width = 0;   // 1
  int32_t height = 0;  // 2
  int32_t bgColor = 0;  // 3, optional; 0xRRGGBB

  struct Isset {
    bool bgColor = false;
  } isset;

  void setBgColor(int32_t value) {
    bgColor = value;
    isset.bgColor = true;
  }

  void write(CompactProtocolWriter& out) const;
  bool read(CompactProtocolReader& in);
  // "Canvas(width=.., height=.., bgColor=..)", "<null>" for an unset field.
  std::string toString() const;
  bool operator==(const Canvas& other) const;
  bool operator!=(const Canvas& other) const { return !(*this == other); }
};

// Position and size are 16.16 fixed-point fractions of the canvas.
class Region {
 public:
  int32_t uid = 0;         // 1
  int32_t x = 0;           // 2
  int32_t y = 0;           // 3
  int32_t width = 0;       // 4
  int32_t height = 0;      // 5
  int32_t renderMode = 0;  // 6
  int32_t zOrder = 0;      // 7, optional
  int32_t alpha = 0;       // 8, optional; 0 transparent .. 255 opaque

  struct Isset {
    bool zOrder = false;
    bool alpha = false;
  } isset;

  void setZOrder(int32_t value) {
    zOrder = value;
    isset.zOrder = true;
  }
  void setAlpha(int32_t value) {
    alpha = value;
    isset.alpha = true;
  }

  void write(CompactProtocolWriter& out) const;
  bool read(CompactProtocolReader& in);
  std::string toString() const;
  bool operator==(const Region& other) const;
  bool operator!=(const Region& other) const { return !(*this == other); }
};

class VideoCompositingLayout {
 public:
  Canvas canvas;                // 1, optional (the encoder always sets it)
  std::vector<Region> regions;  // 2, may be empty
  int64_t ts = 0;               // 3, wall-clock ms since 1970 when the block was made
  std::string appData;          // 4, optional

  struct Isset {
    bool canvas = false;
    bool appData = false;
  } isset;

  void setCanvas(const Canvas& value) {
    canvas = value;
    isset.canvas = true;
  }
  void setAppData(const std::string& value) {
    appData = value;
    isset.appData = true;
  }

  void write(CompactProtocolWriter& out) const;
  bool read(CompactProtocolReader& in);
  std::string toString() const;
  bool operator==(const VideoCompositingLayout& other) const;
  bool operator!=(const VideoCompositingLayout& other) const { return !(*this == other); }

  // The record alone in the compact protocol; false (out unchanged) when it
  // cannot be written.
  bool serialize(std::vector<uint8_t>& out) const;
  // Replaces this record with the one in data; true when it was read
  // completely (bytes after its end are not looked at).
  bool deserialize(const uint8_t* data, size_t size);
};

// The constants of the layout's definition; it defines none.
class sei_infoConstants {
 public:
  sei_infoConstants() = default;
};

}  // namespace sei
}  // namespace rtc
}  // namespace kovra
