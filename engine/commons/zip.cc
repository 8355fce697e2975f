/*
 * Reads and extends zip archives held whole in memory, and compresses plain buffers with zlib.
 * Extraction parses the central directory into an archive_index, finds a record by name, then
 * checks the local header, sizes and CRC before handing bytes out. Adding an entry writes it over
 * the old central directory and follows it with a rebuilt directory and end record, so the data of
 * existing entries never moves. Results that go to a caller's string are built locally and swapped
 * in last, so a failure leaves that string unchanged. The public functions run their _impl
 * counterparts inside guarded, which turns exceptions into -1.
 */
#include "engine/commons/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

#include "engine/commons/log.h"
#include "engine/commons/zip_files.h"

namespace kovra {
namespace commons {
namespace zip {
namespace {

// Record signatures and fixed sizes of the zip format.
constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndOfCentralDirSig = 0x06054b50;
constexpr uint32_t kZip64EndLocatorSig = 0x07064b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndOfCentralDirSize = 22;
constexpr size_t kZip64EndLocatorSize = 20;
constexpr size_t kMaxCommentSize = 0xFFFF;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagUtf8Name = 0x0800;
constexpr uint16_t kVersionNeeded = 20;             // 2.0: deflate
constexpr uint16_t kVersionMadeBy = (3 << 8) | 20;  // Unix host, 2.0
// An octal Unix mode, regular file with rw-r--r--, in the high 16 bits, where records marked as
// made on Unix carry it.
constexpr uint32_t kExternalAttrRegularFile = 0100644u << 16;

// Deflate cannot shrink data by more than about 1032:1; a larger claim in a
// directory record is a lie, and believing it would allocate without bound.
constexpr uint64_t kMaxDeflateRatio = 1032;

constexpr int kAddLevel = 9;

// Does no bounds check: the caller must know that off + 1 is inside the buffer. The uint8_t casts
// stop bytes from 0x80 up being sign-extended into the other half.
uint16_t get_u16le(const std::string& b, size_t off) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[off]) |
                               (static_cast<uint8_t>(b[off + 1]) << 8));
}

// Low half first: the bytes 50 4B 03 04 read as 0x04034b50.
uint32_t get_u32le(const std::string& b, size_t off) {
  return static_cast<uint32_t>(get_u16le(b, off)) |
         (static_cast<uint32_t>(get_u16le(b, off + 2)) << 16);
}

void put_u16le(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}

void put_u32le(std::string& b, uint32_t v) {
  put_u16le(b, static_cast<uint16_t>(v & 0xFFFF));
  put_u16le(b, static_cast<uint16_t>(v >> 16));
}

// One record of the central directory.
struct dir_entry {
  std::string raw;  // the whole record, to be written back unchanged
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t comp_size = 0;
  uint32_t uncomp_size = 0;
  uint32_t local_offset = 0;
};

// A default-constructed index stands for an empty archive: no entries, directory at offset 0.
// Adding to a new file relies on this and needs no separate path.
struct archive_index {
  std::vector<dir_entry> entries;
  uint32_t cd_offset = 0;  // where the central directory starts
  uint32_t cd_size = 0;
  size_t eocd_offset = 0;  // where the end record starts
  std::string comment;
};

// Reads the end record and the central directory; every offset and length
// taken from the bytes is checked against the buffer first.
bool parse_archive(const std::string& buf, archive_index& out) {
  const size_t size = buf.size();
  if (size < kEndOfCentralDirSize) return false;

  // The end record sits at the very end, followed only by its comment.
  size_t eocd = SIZE_MAX;
  // The comparison comes before the subtraction so that small files do not wrap around: 100 bytes
  // give 0, while 70000 bytes give 70000 - 22 - 65535 = 4443.
  const size_t lowest = size - kEndOfCentralDirSize > kMaxCommentSize
                            ? size - kEndOfCentralDirSize - kMaxCommentSize
                            : 0;
  // Compares before decrementing, so pos runs from size - 22 down to lowest inclusive and the loop
  // ends correctly even when lowest is 0.
  for (size_t pos = size - kEndOfCentralDirSize + 1; pos-- > lowest;) {
    // The comment length must reach exactly to the end of the buffer. This passes over signature
    // bytes that merely occur inside a comment or entry data without a fitting length.
    if (get_u32le(buf, pos) == kEndOfCentralDirSig &&
        pos + kEndOfCentralDirSize + get_u16le(buf, pos + 20) == size) {
      eocd = pos;
      break;
    }
  }
  if (eocd == SIZE_MAX) return false;
  if (eocd >= kZip64EndLocatorSize &&
      get_u32le(buf, eocd - kZip64EndLocatorSize) == kZip64EndLocatorSig) {
    return false;  // 64-bit archives are not supported
  }

  const uint16_t disk = get_u16le(buf, eocd + 4);
  const uint16_t cd_disk = get_u16le(buf, eocd + 6);
  const uint16_t disk_entries = get_u16le(buf, eocd + 8);
  const uint16_t total_entries = get_u16le(buf, eocd + 10);
  const uint32_t cd_size = get_u32le(buf, eocd + 12);
  const uint32_t cd_offset = get_u32le(buf, eocd + 16);
  if (disk != 0 || cd_disk != 0 || disk_entries != total_entries) return false;
  // All-ones values are the format's markers for "see the 64-bit record", not real counts or
  // offsets.
  if (total_entries == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) return false;
  // Added in 64 bits, since 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 and pass.
  if (static_cast<uint64_t>(cd_offset) + cd_size > eocd) return false;

  archive_index index;
  index.cd_offset = cd_offset;
  index.cd_size = cd_size;
  index.eocd_offset = eocd;
  index.comment = buf.substr(eocd + kEndOfCentralDirSize);
  const size_t cd_end = static_cast<size_t>(cd_offset) + cd_size;
  size_t pos = cd_offset;
  // Caps the reservation by what the directory can hold: a claim of 60000 entries in 92 bytes
  // reserves 92 / 46 = 2.
  index.entries.reserve(std::min<size_t>(total_entries, cd_size / kCentralHeaderSize));
  for (uint32_t i = 0; i < total_entries; ++i) {
    // pos never passes cd_end, because the full record length is checked before pos advances; the
    // unsigned difference therefore cannot wrap.
    if (cd_end - pos < kCentralHeaderSize) return false;
    if (get_u32le(buf, pos) != kCentralHeaderSig) return false;
    const size_t name_len = get_u16le(buf, pos + 28);
    const size_t extra_len = get_u16le(buf, pos + 30);
    const size_t comment_len = get_u16le(buf, pos + 32);
    const size_t record_len = kCentralHeaderSize + name_len + extra_len + comment_len;
    if (cd_end - pos < record_len) return false;
    if (get_u16le(buf, pos + 34) != 0) return false;  // starts on another disk

    dir_entry e;
    e.flags = get_u16le(buf, pos + 8);
    e.method = get_u16le(buf, pos + 10);
    e.crc = get_u32le(buf, pos + 16);
    e.comp_size = get_u32le(buf, pos + 20);
    e.uncomp_size = get_u32le(buf, pos + 24);
    e.local_offset = get_u32le(buf, pos + 42);
    if (e.comp_size == 0xFFFFFFFF || e.uncomp_size == 0xFFFFFFFF ||
        e.local_offset == 0xFFFFFFFF) {
      return false;  // 64-bit fields live in an extra record we do not read
    }
    e.name = buf.substr(pos + kCentralHeaderSize, name_len);
    e.raw = buf.substr(pos, record_len);
    index.entries.push_back(std::move(e));
    pos += record_len;
  }
  out = std::move(index);
  return true;
}

// The result points into index.entries, so it holds only while the index lives and its entries are
// unchanged.
const dir_entry* find_entry(const archive_index& index, const std::string& name) {
  // The last record wins, as for other readers of archives with repeats.
  for (auto it = index.entries.rbegin(); it != index.entries.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

// Inflates one raw deflate stream and succeeds only if the stream ends properly after exactly
// expected bytes.
bool inflate_raw(const char* src, size_t src_len, std::string& out, size_t expected) {
  // The output grows with what really comes out, up to one byte past the
  // claimed size (which shows a stream that runs longer than it claims).
  const size_t cap = expected + 1;
  // Starts at 1 MiB at most and doubles on demand. For a claim of 3 MiB the sizes are 1 MiB, 2
  // MiB, then 3 MiB + 1 byte, so a false claim costs little memory up front.
  std::string result(std::min<size_t>(cap, 1 << 20), '\0');
  z_stream zs;
  // The zeroed allocator fields make zlib use its default allocation functions.
  std::memset(&zs, 0, sizeof(zs));
  // Negative window bits select raw deflate, without the zlib header and checksum; zip entries are
  // stored that way.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src));
  zs.avail_in = static_cast<uInt>(src_len);
  zs.next_out = reinterpret_cast<Bytef*>(&result[0]);
  zs.avail_out = static_cast<uInt>(result.size());
  bool ended = false;
  while (true) {
    if (zs.avail_out == 0) {
      // The spare byte has been filled too, so the stream is longer than claimed; ended stays
      // false and the call fails.
      if (result.size() >= cap) break;
      const size_t used = result.size();
      result.resize(std::min(cap, used * 2));
      // The resize may have moved the buffer, so the output pointer has to be taken again.
      zs.next_out = reinterpret_cast<Bytef*>(&result[used]);
      zs.avail_out = static_cast<uInt>(result.size() - used);
    }
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (rc != Z_OK) break;  // corrupt, or the input ran out first
  }
  const uLong produced = zs.total_out;
  inflateEnd(&zs);
  if (!ended || produced != expected) return false;
  result.resize(expected);
  out.swap(result);
  return true;
}

bool extract_entry(const std::string& buf, const archive_index& index, const dir_entry& e,
                   std::string& out) {
  if (e.flags & (kFlagEncrypted | kFlagStrongEncryption)) return false;
  if (e.method != kMethodStored && e.method != kMethodDeflated) return false;

  // Entry data must lie wholly before the central directory.
  const uint64_t limit = index.cd_offset;
  // Offsets are kept in 64 bits here so that the sums below cannot wrap.
  const uint64_t header = e.local_offset;
  if (header + kLocalHeaderSize > limit) return false;
  if (get_u32le(buf, header) != kLocalHeaderSig) return false;
  const uint64_t name_len = get_u16le(buf, header + 26);
  const uint64_t extra_len = get_u16le(buf, header + 28);
  // Uses the lengths of the local header, because its extra field may differ in size from the one
  // in the directory.
  const uint64_t data = header + kLocalHeaderSize + name_len + extra_len;
  // Testing data > limit first keeps limit - data from wrapping.
  if (data > limit || e.comp_size > limit - data) return false;
  // The local name must equal the directory's, so a record that points at another entry's header
  // is refused.
  if (name_len != e.name.size() ||
      buf.compare(header + kLocalHeaderSize, name_len, e.name) != 0) {
    return false;
  }

  std::string bytes;
  const char* src = buf.data() + data;
  if (e.method == kMethodStored) {
    if (e.comp_size != e.uncomp_size) return false;
    bytes.assign(src, e.comp_size);
  } else {
    // The 64 bytes are slack for tiny streams: 2 compressed bytes may claim up to 2 * 1032 + 64 =
    // 2128.
    if (e.uncomp_size > static_cast<uint64_t>(e.comp_size) * kMaxDeflateRatio + 64) return false;
    if (!inflate_raw(src, e.comp_size, bytes, e.uncomp_size)) return false;
  }
  // Computed over the uncompressed bytes and compared with the directory's value. The local
  // header's CRC and sizes are not used; archives written as a stream may hold zeros there.
  const uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  if (crc != e.crc) return false;
  out.swap(bytes);
  return true;
}

bool deflate_raw(const std::string& in, std::string& out) {
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  if (deflateInit2(&zs, kAddLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // deflateBound covers the worst case, so one deflate call with Z_FINISH can complete; anything
  // but Z_STREAM_END is a failure.
  std::string result(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  // The cast fits because add_to_zip_from_buffer_impl refuses data of 0xFFFFFFFF bytes or more
  // before calling.
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(&result[0]);
  zs.avail_out = static_cast<uInt>(result.size());
  const int rc = deflate(&zs, Z_FINISH);
  const uLong produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return false;
  result.resize(produced);
  out.swap(result);
  return true;
}

void dos_time_now(uint16_t& dos_time, uint16_t& dos_date) {
  const time_t now = ::time(nullptr);
  struct tm t;
  // tm_year counts from 1900, so 80 is 1980.
  if (!zip_files::local_time(now, t) || t.tm_year < 80) {
    dos_time = 0;
    dos_date = (1 << 5) | 1;  // 1980-01-01, the earliest date the format holds
    return;
  }
  // Seconds are held in units of two to fit five bits: 13:45:31 gives (13 << 11) | (45 << 5) | 15
  // = 28079.
  dos_time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  dos_date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

// Entry names must not lead out of the target directory.
bool safe_entry_name(const std::string& name, std::vector<std::string>& parts) {
  // A NUL would cut the name short in C calls, and a backslash is a path separator on Windows.
  if (name.empty() || name.find('\0') != std::string::npos ||
      name.find('\\') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  while (true) {
    const size_t slash = name.find('/', start);
    const std::string part =
        name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;  // also "/abs", "a//b", "dir/"
    // Parts are appended as the walk goes: "a/../b" leaves "a" behind before failing. Pass an
    // empty vector and use it only when the result is true.
    parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// "x/y.zip" gives "x", "y.zip" gives "." and "/y.zip" gives "/".
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Produces the zlib format, with header and checksum, unlike deflate_raw.
int compress_to_buffer_impl(const std::string& input, std::string& output) {
  if (input.empty()) return -1;
  const uint64_t n = input.size();
  // The second term wins for tiny inputs, the first for larger ones: 10 bytes give 143 against
  // 139, 1000 bytes give 1228 against 1133.
  const uint64_t bound = std::max<uint64_t>(128 + n * 110 / 100, 128 + n + (n / 31744 + 1) * 5);
  std::string buffer(static_cast<size_t>(bound), '\0');
  uLongf out_len = static_cast<uLongf>(bound);
  if (compress2(reinterpret_cast<Bytef*>(&buffer[0]), &out_len,
                reinterpret_cast<const Bytef*>(input.data()), static_cast<uLong>(n),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return -1;
  }
  buffer.resize(out_len);
  output.swap(buffer);
  return 0;
}

int uncompress_to_buffer_impl(const std::string& input, std::string& output) {
  if (input.empty()) return -1;
  // The input does not carry its uncompressed size, so the full limit is allocated on each call.
  // Data that would exceed it makes uncompress fail, and the result is -1 rather than a cut text.
  std::string buffer(kUncompressLimit, '\0');
  uLongf out_len = static_cast<uLongf>(buffer.size());
  if (uncompress(reinterpret_cast<Bytef*>(&buffer[0]), &out_len,
                 reinterpret_cast<const Bytef*>(input.data()),
                 static_cast<uLong>(input.size())) != Z_OK) {
    return -1;
  }
  buffer.resize(out_len);
  output.swap(buffer);
  return 0;
}

int unzip_to_buffer_impl(const std::string& archive_path, const std::string& entry_name,
                         std::string& output) {
  if (archive_path.empty() || entry_name.empty()) return -1;
  std::string buf;
  if (!zip_files::read_regular_file(archive_path, buf)) return -1;
  archive_index index;
  if (!parse_archive(buf, index)) return -1;
  const dir_entry* e = find_entry(index, entry_name);
  if (e == nullptr) return -1;
  std::string bytes;
  if (!extract_entry(buf, index, *e, bytes)) return -1;
  output.swap(bytes);
  return 0;
}

int unzip_to_file_impl(const std::string& archive_path, const std::string& entry_name,
                       const std::string& target_dir) {
  if (archive_path.empty() || entry_name.empty() || target_dir.empty()) return -1;
  std::vector<std::string> parts;
  if (!safe_entry_name(entry_name, parts)) {
    commons::log(LOG_WARN, "zip: refusing to extract entry %s outside %s", entry_name.c_str(),
                 target_dir.c_str());
    return -1;
  }
  std::string bytes;
  // The entry is extracted and checked completely before anything is written to the target
  // directory.
  if (unzip_to_buffer_impl(archive_path, entry_name, bytes) != 0) return -1;

  return zip_files::write_confined(target_dir, parts, bytes);
}

int add_to_zip_from_buffer_impl(const std::string& archive_path,
                                const std::string& entry_name, const std::string& data) {
  if (archive_path.empty() || entry_name.empty() || data.empty()) return -1;
  // The name length has a 16-bit field, and a data size of 0xFFFFFFFF would read as the 64-bit
  // marker that parse_archive refuses.
  if (entry_name.size() > 0xFFFF || data.size() >= 0xFFFFFFFFu) return -1;

  std::string old;
  bool missing = false;
  archive_index index;
  if (!zip_files::read_regular_file(archive_path, old, &missing)) {
    // A file that exists but cannot be read must not be treated as new, or its contents would be
    // overwritten. An existing empty file does count as a new archive.
    if (!missing) return -1;
  } else if (!old.empty()) {
    if (!parse_archive(old, index)) return -1;
    // The new entry overwrites the old directory, so the directory must be
    // where the end record says (not shifted by bytes in front of the
    // archive) and no entry may live there.
    if (static_cast<uint64_t>(index.cd_offset) + index.cd_size != index.eocd_offset) return -1;
    for (const dir_entry& e : index.entries) {
      if (static_cast<uint64_t>(e.local_offset) + kLocalHeaderSize > index.cd_offset) return -1;
    }
  }

  std::string packed;
  uint16_t method = kMethodDeflated;
  if (!deflate_raw(data, packed)) return -1;
  // Stores the data as it is when deflate gains nothing. This also keeps packed no larger than
  // data, so its size fits the 32-bit field.
  if (packed.size() >= data.size()) {
    packed = data;
    method = kMethodStored;
  }
  const uint32_t crc = static_cast<uint32_t>(
      crc32_z(0L, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  uint16_t dos_time = 0, dos_date = 0;
  dos_time_now(dos_time, dos_date);
  const bool ascii = std::all_of(entry_name.begin(), entry_name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const uint16_t flags = ascii ? 0 : kFlagUtf8Name;
  const uint32_t entry_offset = index.cd_offset;  // 0 for a new archive

  // Collects everything to be written from entry_offset to the end of the file: local header,
  // name, data, directory, end record and comment.
  std::string tail;
  put_u32le(tail, kLocalHeaderSig);
  put_u16le(tail, kVersionNeeded);
  put_u16le(tail, flags);
  put_u16le(tail, method);
  put_u16le(tail, dos_time);
  put_u16le(tail, dos_date);
  put_u32le(tail, crc);
  put_u32le(tail, static_cast<uint32_t>(packed.size()));
  put_u32le(tail, static_cast<uint32_t>(data.size()));
  put_u16le(tail, static_cast<uint16_t>(entry_name.size()));
  put_u16le(tail, 0);
  tail += entry_name;
  tail += packed;

  // With the old directory at 500, a 5-byte name and 100 packed bytes, the new directory starts at
  // 500 + 30 + 5 + 100 = 635.
  const uint64_t cd_offset = static_cast<uint64_t>(entry_offset) + tail.size();
  std::string cd;
  size_t count = 0;
  for (const dir_entry& e : index.entries) {
    // Only the directory record goes; the old data stays in the file unreferenced. The other
    // entries keep their offsets, which is why their raw records can be copied unchanged.
    if (e.name == entry_name) continue;  // replaced by the new entry
    cd += e.raw;
    ++count;
  }
  // Flags, method, time, CRC, sizes and name repeat the local header's values; extraction takes
  // them from here.
  put_u32le(cd, kCentralHeaderSig);
  put_u16le(cd, kVersionMadeBy);
  put_u16le(cd, kVersionNeeded);
  put_u16le(cd, flags);
  put_u16le(cd, method);
  put_u16le(cd, dos_time);
  put_u16le(cd, dos_date);
  put_u32le(cd, crc);
  put_u32le(cd, static_cast<uint32_t>(packed.size()));
  put_u32le(cd, static_cast<uint32_t>(data.size()));
  put_u16le(cd, static_cast<uint16_t>(entry_name.size()));
  put_u16le(cd, 0);  // extra
  put_u16le(cd, 0);  // comment
  put_u16le(cd, 0);  // disk
  put_u16le(cd, 0);  // internal attributes
  put_u32le(cd, kExternalAttrRegularFile);
  put_u32le(cd, entry_offset);
  cd += entry_name;
  ++count;

  // Must come before the file is opened for patching, so that a refusal leaves the archive as it
  // was. The narrowing casts below depend on it.
  if (count >= 0xFFFF || cd_offset + cd.size() >= 0xFFFFFFFFu) return -1;  // needs 64-bit fields
  tail += cd;
  put_u32le(tail, kEndOfCentralDirSig);
  put_u16le(tail, 0);
  put_u16le(tail, 0);
  put_u16le(tail, static_cast<uint16_t>(count));
  put_u16le(tail, static_cast<uint16_t>(count));
  put_u32le(tail, static_cast<uint32_t>(cd.size()));
  put_u32le(tail, static_cast<uint32_t>(cd_offset));
  put_u16le(tail, static_cast<uint16_t>(index.comment.size()));
  tail += index.comment;

  zip_files::patch_file file(archive_path);
  if (!file.is_open()) return -1;
  const uint64_t new_size = entry_offset + tail.size();
  // The truncation matters when dropped records make the new tail shorter than the old one:
  // leftover bytes would follow the end record, and parse_archive would no longer find it at the
  // end.
  bool ok = file.write_at(tail, entry_offset) && file.truncate(new_size);
  if (!ok) {
    // Put the old directory back so the archive stays readable.
    if (missing) {
      file.close();
      zip_files::remove_file(archive_path);
      return -1;
    }
    // Bytes before entry_offset were never touched, so the old tail and the old length restore the
    // file. ok stays false, and the caller still gets -1.
    const std::string old_tail = old.substr(entry_offset);
    if (!file.write_at(old_tail, entry_offset) || !file.truncate(old.size())) {
      commons::log(LOG_ERROR, "zip: could not restore %s after a failed write", archive_path.c_str());
    }
  }
  // A failed close counts as a failed add, even after a successful write.
  if (!file.close()) ok = false;
  return ok ? 0 : -1;
}

int add_to_zip_from_file_impl(const std::string& archive_path, const std::string& entry_name,
                              const std::string& source_path) {
  if (archive_path.empty() || entry_name.empty() || source_path.empty()) return -1;
  std::string data;
  // Empty sources are refused here, matching the rule for empty data in the buffer variant.
  if (!zip_files::read_regular_file(source_path, data) || data.empty()) return -1;
  return add_to_zip_from_buffer_impl(archive_path, entry_name, data);
}

// Allocation failures surface as -1 like every other failure.
template <class F>
int guarded(F&& f) {
  // Catches what the string and vector operations throw, such as std::bad_alloc and
  // std::length_error.
  try {
    return f();
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace

int compress_to_buffer(const std::string& input, std::string& output) {
  return guarded([&] { return compress_to_buffer_impl(input, output); });
}

int uncompress_to_buffer(const std::string& input, std::string& output) {
  return guarded([&] { return uncompress_to_buffer_impl(input, output); });
}

int unzip_to_buffer(const std::string& archive_path, const std::string& entry_name,
                    std::string& output) {
  return guarded([&] { return unzip_to_buffer_impl(archive_path, entry_name, output); });
}

int unzip_to_file(const std::string& archive_path, const std::string& entry_name,
                  const std::string& target_dir) {
  return guarded([&] { return unzip_to_file_impl(archive_path, entry_name, target_dir); });
}

// Extracts beside the archive: "logs/a.zip" unpacks into "logs".
int unzip_to_file(const std::string& archive_path, const std::string& entry_name) {
  if (archive_path.empty() || entry_name.empty()) return -1;
  return guarded(
      [&] { return unzip_to_file_impl(archive_path, entry_name, directory_of(archive_path)); });
}

int add_to_zip_from_buffer(const std::string& archive_path, const std::string& entry_name,
                           const std::string& data) {
  return guarded([&] { return add_to_zip_from_buffer_impl(archive_path, entry_name, data); });
}

int add_to_zip_from_file(const std::string& archive_path, const std::string& entry_name,
                         const std::string& source_path) {
  return guarded([&] { return add_to_zip_from_file_impl(archive_path, entry_name, source_path); });
}

}  // namespace zip
}  // namespace commons
}  // namespace kovra
