/*
 * Converts the layout records to and from the compact protocol, and to text for display. Writing
 * and reading recurse from the layout into its canvas and regions, passing along one writer or
 * reader whose position they share, so each step must consume or produce exactly its own bytes.
 * The isset flags decide whether an optional field is written, printed and compared. serialize and
 * deserialize are the entry points that wrap a byte buffer around this recursion.
 */
#include "engine/rtc/media/video_compositing_layout.h"

#include <utility>

#include "engine/rtc/media/compact_protocol.h"

namespace kovra {
namespace rtc {
namespace sei {

namespace {

// An optional field of the text form.
std::string optionalText(bool set, int32_t value) {
  return set ? std::to_string(value) : std::string("<null>");
}

// Reads an i32 field into value when the wire type matches, else skips it
// (a reader takes what it knows and passes over the rest).
bool readI32Field(CompactProtocolReader& in, CompactType type, int32_t& value, bool* isset) {
  // A field with a known id but another wire type is still consumed, so that the reader stands at
  // the next field header. The value and its flag keep what they had.
  if (type != CompactType::I32) return in.skip(type);
  if (!in.readI32(value)) return false;
  if (isset != nullptr) *isset = true;
  return true;
}

}  // namespace

// --- Canvas ---

void Canvas::write(CompactProtocolWriter& out) const {
  out.writeStructBegin();
  out.writeFieldBegin(1, CompactType::I32);
  out.writeI32(width);
  out.writeFieldBegin(2, CompactType::I32);
  out.writeI32(height);
  // An unset colour leaves no trace in the output: a canvas of 640 by 480 without one is fields 1
  // and 2 followed by the stop.
  if (isset.bgColor) {
    out.writeFieldBegin(3, CompactType::I32);
    out.writeI32(bgColor);
  }
  out.writeFieldStop();
  out.writeStructEnd();
}

bool Canvas::read(CompactProtocolReader& in) {
  // The callback has to use up the value of the field it is given, by reading or by skipping it,
  // and its result says whether that worked.
  return in.readStruct([&](int16_t id, CompactType type) {
    bool ok = false;
    switch (id) {
      case 1: ok = readI32Field(in, type, width, nullptr); break;
      case 2: ok = readI32Field(in, type, height, nullptr); break;
      case 3: ok = readI32Field(in, type, bgColor, &isset.bgColor); break;
      default: ok = in.skip(type); break;
    }
    return ok;
  });
}

std::string Canvas::toString() const {
  return "Canvas(width=" + std::to_string(width) + ", height=" + std::to_string(height) +
         ", bgColor=" + optionalText(isset.bgColor, bgColor) + ")";
}

bool Canvas::operator==(const Canvas& other) const {
  if (width != other.width || height != other.height) return false;
  if (isset.bgColor != other.isset.bgColor) return false;
  // The number behind an unset flag is ignored, so two canvases without a colour are equal even
  // when their bgColor members differ.
  return !isset.bgColor || bgColor == other.bgColor;
}

// --- Region ---

void Region::write(CompactProtocolWriter& out) const {
  out.writeStructBegin();
  // The position in this array is the field id: uid gets 1 and renderMode gets 6. Reordering the
  // entries would change the wire format, and read relies on the same numbering.
  const int32_t always[] = {uid, x, y, width, height, renderMode};
  int16_t id = 1;
  for (int32_t value : always) {
    out.writeFieldBegin(id++, CompactType::I32);
    out.writeI32(value);
  }
  if (isset.zOrder) {
    out.writeFieldBegin(7, CompactType::I32);
    out.writeI32(zOrder);
  }
  if (isset.alpha) {
    out.writeFieldBegin(8, CompactType::I32);
    out.writeI32(alpha);
  }
  out.writeFieldStop();
  out.writeStructEnd();
}

bool Region::read(CompactProtocolReader& in) {
  return in.readStruct([&](int16_t id, CompactType type) {
    bool ok = false;
    switch (id) {
      case 1: ok = readI32Field(in, type, uid, nullptr); break;
      case 2: ok = readI32Field(in, type, x, nullptr); break;
      case 3: ok = readI32Field(in, type, y, nullptr); break;
      case 4: ok = readI32Field(in, type, width, nullptr); break;
      case 5: ok = readI32Field(in, type, height, nullptr); break;
      case 6: ok = readI32Field(in, type, renderMode, nullptr); break;
      case 7: ok = readI32Field(in, type, zOrder, &isset.zOrder); break;
      case 8: ok = readI32Field(in, type, alpha, &isset.alpha); break;
      default: ok = in.skip(type); break;
    }
    return ok;
  });
}

std::string Region::toString() const {
  return "Region(uid=" + std::to_string(uid) + ", x=" + std::to_string(x) +
         ", y=" + std::to_string(y) + ", width=" + std::to_string(width) +
         ", height=" + std::to_string(height) + ", renderMode=" + std::to_string(renderMode) +
         ", zOrder=" + optionalText(isset.zOrder, zOrder) +
         ", alpha=" + optionalText(isset.alpha, alpha) + ")";
}

bool Region::operator==(const Region& other) const {
  if (uid != other.uid || x != other.x || y != other.y || width != other.width ||
      height != other.height || renderMode != other.renderMode) {
    return false;
  }
  // Setting a value counts as a difference in itself: zOrder set to 0 is not equal to zOrder left
  // unset, although both hold 0.
  if (isset.zOrder != other.isset.zOrder || (isset.zOrder && zOrder != other.zOrder)) {
    return false;
  }
  return isset.alpha == other.isset.alpha && (!isset.alpha || alpha == other.alpha);
}

// --- VideoCompositingLayout ---

void VideoCompositingLayout::write(CompactProtocolWriter& out) const {
  out.writeStructBegin();
  if (isset.canvas) {
    out.writeFieldBegin(1, CompactType::Struct);
    canvas.write(out);
  }
  out.writeFieldBegin(2, CompactType::List);
  // The count goes out ahead of the elements and must match the number of regions written next. An
  // empty vector still produces the list field, with a count of 0.
  out.writeListBegin(CompactType::Struct, regions.size());
  for (const Region& region : regions) region.write(out);
  out.writeFieldBegin(3, CompactType::I64);
  out.writeI64(ts);
  if (isset.appData) {
    out.writeFieldBegin(4, CompactType::Binary);
    out.writeString(appData);
  }
  out.writeFieldStop();
  out.writeStructEnd();
}

bool VideoCompositingLayout::read(CompactProtocolReader& in) {
  return in.readStruct([&](int16_t id, CompactType type) {
    bool ok = false;
    if (id == 1 && type == CompactType::Struct) {
      ok = canvas.read(in);
      // The flag follows the result, so a canvas that broke off halfway is not reported as
      // present.
      isset.canvas = ok;
    } else if (id == 2 && type == CompactType::List) {
      CompactType element = CompactType::Stop;
      uint32_t count = 0;
      ok = in.readListBegin(element, count);
      if (ok && element != CompactType::Struct) {
        // Not a list of regions: pass over the elements.
        for (uint32_t i = 0; ok && i < count; ++i) ok = in.skipElement(element);
      } else if (ok) {
        // count is bounded by the bytes left, so this cannot be made huge.
        regions.clear();
        // One allocation is enough for the whole list. Clearing beforehand means that a repeated
        // field 2 replaces the earlier regions instead of adding to them.
        regions.reserve(count);
        for (uint32_t i = 0; ok && i < count; ++i) {
          // A new Region for each element starts with its flags off, so an alpha set in one region
          // cannot carry over to the next.
          Region region;
          ok = region.read(in);
          if (ok) regions.push_back(std::move(region));
        }
      }
    } else if (id == 3 && type == CompactType::I64) {
      ok = in.readI64(ts);
    } else if (id == 4 && type == CompactType::Binary) {
      ok = in.readString(appData);
      isset.appData = ok;
    } else {
      // Takes unknown ids and also ids 1 to 4 that arrive with an unexpected type.
      ok = in.skip(type);
    }
    return ok;
  });
}

std::string VideoCompositingLayout::toString() const {
  std::string text = "VideoCompositingLayout(canvas=";
  text += isset.canvas ? canvas.toString() : std::string("<null>");
  text += ", regions=[";
  for (size_t i = 0; i < regions.size(); ++i) {
    if (i != 0) text += ", ";
    text += regions[i].toString();
  }
  text += "], ts=" + std::to_string(ts) + ", appData=";
  // Set but empty application data prints as nothing after the equals sign, which keeps it
  // distinct from the unset marker.
  text += isset.appData ? appData : std::string("<null>");
  text += ")";
  return text;
}

bool VideoCompositingLayout::operator==(const VideoCompositingLayout& other) const {
  if (isset.canvas != other.isset.canvas || (isset.canvas && canvas != other.canvas)) {
    return false;
  }
  if (regions != other.regions || ts != other.ts) return false;
  return isset.appData == other.isset.appData && (!isset.appData || appData == other.appData);
}

bool VideoCompositingLayout::serialize(std::vector<uint8_t>& out) const {
  // Written to a local buffer first and moved into out only on success, which is what leaves the
  // caller's bytes alone after a failure.
  std::vector<uint8_t> bytes;
  CompactProtocolWriter writer(bytes);
  write(writer);
  if (writer.failed() || bytes.empty()) return false;
  out = std::move(bytes);
  return true;
}

bool VideoCompositingLayout::deserialize(const uint8_t* data, size_t size) {
  if (data == nullptr && size != 0) return false;
  *this = VideoCompositingLayout();
  // A null pointer gets this far only with size 0. The record has been reset by now, so fields
  // absent from the data hold their defaults.
  CompactProtocolReader reader(data, size);
  // When this fails, the fields read before the failure stay in the record, so the caller must
  // check the result before using it.
  return read(reader);
}

}  // namespace sei
}  // namespace rtc
}  // namespace kovra
