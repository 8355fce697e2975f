// ZBase64, URL decoding, zlib inflation and unzip of an archive held in
// memory (handed over as a memory file's path). Input: one selector byte,
// then the bytes under test.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/commons/system_util.h"
#include "engine/commons/zbase64.h"
#include "engine/commons/zip.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace kovra;

// Text the decoder rejects ends the check early. For accepted text the bytes are compared, not the
// text, so input that differs from the encoder's own spelling still passes.
void base64(const std::string& text) {
  int count = 0;
  bool ok = false;
  const std::string bytes =
      commons::ZBase64::Decode(text.data(), static_cast<int>(text.size()), count, &ok);
  if (!ok) return;
  // Decoded bytes encode and decode back to themselves.
  const std::string again = commons::ZBase64::Encode(
      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  int count2 = 0;
  bool ok2 = false;
  // Testing ok2 as well catches a decode that reports failure yet returns equal bytes, as two
  // empty strings would be.
  if (commons::ZBase64::Decode(again.data(), static_cast<int>(again.size()), count2, &ok2) !=
          bytes ||
      !ok2)
    std::abort();
}

// There is no reject path here, so the round trip must hold for whatever any input decodes to.
void url(const std::string& text) {
  const std::string decoded = commons::url_decode(text);
  if (commons::url_decode(commons::url_encode(decoded)) != decoded) std::abort();
}

// The size limit is enforced only on success; output left by a failed call is not examined.
void inflate(const std::string& stream) {
  std::string out;
  if (commons::zip::uncompress_to_buffer(stream, out) == 0 &&
      out.size() > commons::zip::kUncompressLimit)
    std::abort();
}

void unzip(const std::string& archive, const std::string& entry) {
  static const int fd = memfd_create("fuzz-archive", 0);
  if (fd < 0) std::abort();
  // The descriptor is shared by all inputs, so without this a 40-byte archive after a 100-byte one
  // would keep 60 stale bytes at its end.
  if (ftruncate(fd, 0) != 0) std::abort();
  if (pwrite(fd, archive.data(), archive.size(), 0) != static_cast<ssize_t>(archive.size()))
    std::abort();
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::string out;
  commons::zip::unzip_to_buffer(path, entry, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet_log();
  fuzz::Input in(data, size);
  const uint8_t selector = in.u8();
  switch (selector % 4) {
    case 0: base64(in.rest()); break;
    case 1: url(in.rest()); break;
    case 2: inflate(in.rest()); break;
    case 3: {
      // Taken into a local first because rest() consumes what remains, and argument evaluation
      // order is unspecified.
      const std::string entry = in.small_string();
      unzip(in.rest(), entry);
      break;
    }
  }
  return 0;
}
