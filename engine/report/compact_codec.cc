#include "engine/report/compact_codec.h"

#include <thrift/TBase.h>
#include <thrift/TConfiguration.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <exception>
#include <limits>

namespace kovra {
namespace report {

namespace {
using ::apache::thrift::TBase;
using ::apache::thrift::TConfiguration;
using ::apache::thrift::protocol::TCompactProtocolT;
using ::apache::thrift::transport::TMemoryBuffer;
using Protocol = TCompactProtocolT<TMemoryBuffer>;
}  // namespace

CompactEncoder::CompactEncoder()
    : buffer_(std::make_shared<TMemoryBuffer>()), protocol_(std::make_shared<Protocol>(buffer_)) {}

CompactEncoder::~CompactEncoder() = default;

bool CompactEncoder::encode(const TBase& record, const uint8_t** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  try {
    buffer_->resetBuffer();
    record.write(protocol_.get());
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    buffer_->getBuffer(&bytes, &length);
    *data = bytes;
    *size = length;
    return true;
  } catch (...) {
    // A failed write may leave the buffer part-written; the next call resets it.
    return false;
  }
}

bool CompactEncoder::encode(const TBase& record, std::string& out) {
  out.clear();
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!encode(record, &data, &size)) return false;
  try {
    out.assign(reinterpret_cast<const char*>(data), size);
  } catch (...) {
    out.clear();
    return false;
  }
  return true;
}

bool encodeCompact(const TBase& record, std::string& out) {
  try {
    CompactEncoder encoder;
    return encoder.encode(record, out);
  } catch (...) {
    out.clear();
    return false;
  }
}

bool decodeCompact(const uint8_t* data, size_t size, TBase& record, std::string* error) {
  if (error) error->clear();
  if (data == nullptr || size == 0) {
    if (error) *error = "no bytes";
    return false;
  }
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    if (error) *error = "too many bytes";
    return false;
  }
  try {
    // The library's message size limit set to the bytes present: it then
    // refuses a container count whose elements cannot fit in them before
    // the record sizes a vector for it; the string limit does the same for
    // a string length, whose room the library would allocate before reading.
    const int limit = static_cast<int>(size);
    auto config = std::make_shared<TConfiguration>(limit);
    auto buffer = std::make_shared<TMemoryBuffer>(const_cast<uint8_t*>(data),
                                                  static_cast<uint32_t>(size),
                                                  TMemoryBuffer::OBSERVE, config);
    Protocol protocol(buffer, limit, limit);
    record.read(&protocol);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  } catch (...) {
    if (error) *error = "unknown failure";
  }
  return false;
}

}  // namespace report
}  // namespace kovra
