// Records of the Thrift schemas in the compact protocol, in memory: the
// encoding of one struct alone (no message header, no length prefix), and
// decoding one struct from the start of a byte range, whatever follows it.
//
// libthrift reports malformed input, and may report a failing write, by
// throwing; these helpers catch everything and answer with a result, so no
// exception leaves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace apache {
namespace thrift {
class TBase;
namespace transport {
class TMemoryBuffer;
}  // namespace transport
namespace protocol {
class TProtocol;
}  // namespace protocol
}  // namespace thrift
}  // namespace apache

namespace kovra {
namespace report {

// Encodes records one after another into one memory buffer that keeps its
// room between records (the reporter encodes many small items).
class CompactEncoder {
 public:
  CompactEncoder();
  ~CompactEncoder();
  CompactEncoder(const CompactEncoder&) = delete;
  CompactEncoder& operator=(const CompactEncoder&) = delete;

  // The record's encoding into out (replaced); false, with out empty, when
  // the library failed.
  bool encode(const ::apache::thrift::TBase& record, std::string& out);
  // The same, leaving the bytes in the encoder's buffer until the next call:
  // data and size point at them.
  bool encode(const ::apache::thrift::TBase& record, const uint8_t** data, size_t* size);

 private:
  std::shared_ptr<::apache::thrift::transport::TMemoryBuffer> buffer_;
  std::shared_ptr<::apache::thrift::protocol::TProtocol> protocol_;
};

// One record's encoding; false on a library failure.
bool encodeCompact(const ::apache::thrift::TBase& record, std::string& out);

// Reads one struct from the start of data into record. A string length or
// a container count larger than the bytes present is refused before any
// room is made for it. False when the input is empty or the library
// refused it before the struct's field stop; the record may then hold part
// of what was read (callers that keep it reset it). error, when given,
// receives the library's reason.
bool decodeCompact(const uint8_t* data, size_t size, ::apache::thrift::TBase& record,
                   std::string* error = nullptr);
inline bool decodeCompact(const std::string& bytes, ::apache::thrift::TBase& record,
                          std::string* error = nullptr) {
  return decodeCompact(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), record,
                       error);
}

}  // namespace report
}  // namespace kovra
