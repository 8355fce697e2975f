/*
 * Checks the zip helpers against Python's zlib and zipfile as well as against themselves, so that
 * a mistake shared by the writer and the reader still shows. The fixture gives a test its own
 * temporary directory, and data crosses to and from Python as files in it, with python() running
 * the script and returning its exit status. Other tests take a good archive, patch single header
 * fields at known offsets and expect the call to refuse the result. A refusal is checked twice:
 * the call returns -1, and the output string, archive or target directory is as it was before.
 * KOVRA_PYTHON has to name a working interpreter at build time.
 */
#include "engine/commons/zip.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace zip = kovra::commons::zip;

// A file that cannot be opened reads as an empty string, the same as an empty file, so the tests
// check for absence with fs::exists instead.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces whatever the file held. The parent directory must exist, and the bytes are written by
// length, so zero bytes inside them survive.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Text that deflates well, and bytes that do not deflate at all.
std::string compressible_text(size_t n) {
  std::string s;
  // The line number wraps after 96, so long texts repeat whole stretches. The result depends on n
  // alone, which lets a test call this again for the expected text instead of keeping a copy.
  for (size_t i = 0; s.size() < n; ++i) {
    s += "line " + std::to_string(i % 97) + ": the quick brown fox jumps over the lazy dog\n";
  }
  // The loop stops at the first line that reaches n, so the text usually overshoots and the last
  // line is cut here to give exactly n bytes.
  s.resize(n);
  return s;
}

// The same n and seed give the same bytes, so a failure can be repeated.
std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (char& c : s) {
    // The multiplication wraps modulo 2^32 by the rules of unsigned arithmetic. The top byte is
    // taken because the low bits of such a generator repeat after short periods, which deflate
    // could exploit.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class zip_test : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kovra_zip_test_XXXXXX";
    // mkdtemp replaces the X characters in tmpl itself, so it needs a writable array and not a
    // string literal. A fatal failure here makes gtest skip the test body.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown; the error is
    // dropped.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs a python3 script with arguments; returns its exit status and
  // leaves its standard output in `out`.
  int python(const std::string& script, const std::vector<std::string>& args, std::string* out) {
    // Every call reuses this one name, so a test that runs two scripts overwrites the first, and
    // no test may keep its own data in check.py.
    const fs::path script_path = dir_ / "check.py";
    write_file(script_path, script);
    std::string cmd = std::string(KOVRA_PYTHON) + " '" + script_path.string() + "'";
    // The single quotes protect spaces from the shell that popen starts. An argument must not
    // contain a single quote, since that would end the quoting.
    for (const std::string& a : args) cmd += " '" + a + "'";
    // Only standard output comes through the pipe. A Python traceback goes to the test's own
    // standard error.
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
    // The pipe is read to its end first, because a script with much output would otherwise block
    // on a full pipe or be cut off by the close.
    const int status = ::pclose(p);
    if (out != nullptr) *out = text;
    // A script that calls sys.exit(3) gives 3 here; one that could not be started by popen, or
    // whose shell died from a signal, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Root of everything a test writes. gtest builds a new fixture object for each test, so no files
  // are shared between tests.
  fs::path dir_;
};

TEST_F(zip_test, compress_rejects_empty_and_round_trips_abc) {
  std::string out = "untouched";
  EXPECT_EQ(zip::compress_to_buffer("", out), -1);
  EXPECT_EQ(out, "untouched");

  ASSERT_EQ(zip::compress_to_buffer("abc", out), 0);
  // A zlib stream has a 2-byte header in front of the deflate data and a 4-byte checksum after it,
  // so anything shorter cannot be complete.
  ASSERT_GE(out.size(), 2u + 4u);
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 0x78);  // zlib header, 32K window
  // The two header bytes, read as one big-endian number, must be a multiple of 31. For example
  // 0x789C is 30876, which is 31 * 996.
  EXPECT_EQ(((static_cast<uint8_t>(out[0]) << 8) | static_cast<uint8_t>(out[1])) % 31, 0);
  std::string back;
  ASSERT_EQ(zip::uncompress_to_buffer(out, back), 0);
  EXPECT_EQ(back, "abc");
}

// Pins the limit from both sides: 65536 inflated bytes are accepted and 65537 are refused. The
// truncated case drops the 4 checksum bytes and one byte of deflate data, while the bad checksum
// case flips one bit of the last byte and leaves the deflate data whole, so only the checksum can
// give it away.
TEST_F(zip_test, uncompress_limit_and_bad_streams) {
  std::string exact, over, out;
  ASSERT_EQ(zip::compress_to_buffer(std::string(65536, 'k'), exact), 0);
  ASSERT_EQ(zip::compress_to_buffer(std::string(65537, 'k'), over), 0);
  ASSERT_EQ(zip::uncompress_to_buffer(exact, out), 0);
  EXPECT_EQ(out, std::string(65536, 'k'));

  struct bad_case {
    const char* what;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"inflates to 65537 bytes", over},
      {"not a zlib stream", "this is not compressed"},
      {"truncated stream", exact.substr(0, exact.size() - 5)},
      {"bad checksum", exact.substr(0, exact.size() - 1) + static_cast<char>(exact.back() ^ 1)},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string keep = "kept";
    EXPECT_EQ(zip::uncompress_to_buffer(c.input, keep), -1);
    EXPECT_EQ(keep, "kept");
  }
}

TEST_F(zip_test, python_inflates_what_we_compress) {
  // The noise tail makes the compressor handle data it cannot shrink within the same stream; the
  // text in front saves far more than the tail costs, so the whole must still come out smaller.
  const std::string data = compressible_text(20000) + noise(3000, 7);
  std::string packed;
  ASSERT_EQ(zip::compress_to_buffer(data, packed), 0);
  EXPECT_LT(packed.size(), data.size());
  write_file(path("packed.z"), packed);
  const char* script =
      "import sys, zlib\n"
      "open(sys.argv[2], 'wb').write(zlib.decompress(open(sys.argv[1], 'rb').read()))\n";
  ASSERT_EQ(python(script, {path("packed.z").string(), path("plain").string()}, nullptr), 0);
  EXPECT_EQ(read_file(path("plain")), data);
}

TEST_F(zip_test, we_inflate_what_python_compresses) {
  // The 1500 records come to 48390 bytes: 29 fixed bytes per record plus 4890 digits in all. That
  // stays under the inflate limit checked below. Level 0 makes zlib emit stored blocks, so the
  // inflater meets streams without any compression too.
  const char* script =
      "import sys, zlib, random\n"
      "r = random.Random(5)\n"
      "data = b''.join(b'record %d %s\\n' % (i, bytes(r.choice(b'abcdef') for _ in range(20)))\n"
      "                for i in range(1500))\n"
      "open(sys.argv[1] + '/plain', 'wb').write(data)\n"
      "for level in (0, 1, 6, 9):\n"
      "    open(sys.argv[1] + '/level%d.z' % level, 'wb').write(zlib.compress(data, level))\n";
  ASSERT_EQ(python(script, {dir_.string()}, nullptr), 0);
  const std::string plain = read_file(path("plain"));
  ASSERT_GT(plain.size(), 30000u);
  ASSERT_LE(plain.size(), zip::kUncompressLimit);
  for (int level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    std::string out;
    ASSERT_EQ(zip::uncompress_to_buffer(read_file(path("level" + std::to_string(level) + ".z")), out),
              0);
    EXPECT_EQ(out, plain);
  }
}

// Python writes archives with stored and deflated entries (one of them
// streamed, so its sizes follow the data); we read every entry.
TEST_F(zip_test, reads_archives_python_writes) {
  // Unseekable offers write and flush but no tell or seek, so zipfile cannot go back to fill in a
  // local header and writes the crc and sizes after the data instead. The reader therefore cannot
  // rely on the sizes in those local headers.
  const char* script =
      "import sys, zipfile, random, os\n"
      "d = sys.argv[1]\n"
      "r = random.Random(9)\n"
      "entries = [('stored.txt', b'plain stored text\\n' * 40, zipfile.ZIP_STORED),\n"
      "           ('deflated.txt', b'deflate me ' * 2000, zipfile.ZIP_DEFLATED),\n"
      "           ('dir/noise.bin', bytes(r.randrange(256) for _ in range(5000)), zipfile.ZIP_DEFLATED),\n"
      "           ('empty.txt', b'', zipfile.ZIP_DEFLATED)]\n"
      "with zipfile.ZipFile(d + '/py.zip', 'w') as z:\n"
      "    z.comment = b'made by python'\n"
      "    for i, (name, data, method) in enumerate(entries):\n"
      "        z.writestr(name, data, compress_type=method)\n"
      "        open(d + '/expected%d' % i, 'wb').write(data)\n"
      "class Unseekable:\n"
      "    def __init__(self, f): self.f = f\n"
      "    def write(self, b): return self.f.write(b)\n"
      "    def flush(self): self.f.flush()\n"
      "with open(d + '/streamed.zip', 'wb') as raw:\n"
      "    with zipfile.ZipFile(Unseekable(raw), 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "        with z.open('streamed.txt', 'w') as w:\n"
      "            w.write(entries[1][1])\n"
      "        with z.open('streamed-stored.bin', 'w') as w:\n"
      "            pass\n";
  ASSERT_EQ(python(script, {dir_.string()}, nullptr), 0);

  const std::vector<std::string> names = {"stored.txt", "deflated.txt", "dir/noise.bin",
                                          "empty.txt"};
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    std::string out;  // starts empty
    // This archive ends in a comment, so its end record is not simply the last 22 bytes and has to
    // be searched for.
    ASSERT_EQ(zip::unzip_to_buffer(path("py.zip").string(), names[i], out), 0);
    EXPECT_EQ(out, read_file(path("expected" + std::to_string(i))));
  }
  // Starting from a non-empty string shows that a successful read replaces the contents and does
  // not append to them.
  std::string out = "previous contents";
  ASSERT_EQ(zip::unzip_to_buffer(path("streamed.zip").string(), "streamed.txt", out), 0);
  EXPECT_EQ(out, read_file(path("expected1")));
  // Despite its name this entry takes the archive's ZIP_DEFLATED setting. It holds no data, so a
  // correct read has to clear the text left in out by the call before.
  ASSERT_EQ(zip::unzip_to_buffer(path("streamed.zip").string(), "streamed-stored.bin", out), 0);
  EXPECT_EQ(out, "");

  out = "kept";
  EXPECT_EQ(zip::unzip_to_buffer(path("py.zip").string(), "missing.txt", out), -1);
  EXPECT_EQ(zip::unzip_to_buffer(path("py.zip").string(), "", out), -1);
  EXPECT_EQ(zip::unzip_to_buffer("", "stored.txt", out), -1);
  EXPECT_EQ(zip::unzip_to_buffer(path("nothing.zip").string(), "stored.txt", out), -1);
  EXPECT_EQ(zip::unzip_to_buffer(dir_.string(), "stored.txt", out), -1);  // a directory
  EXPECT_EQ(out, "kept");
}

// Checks an archive with python's zipfile: testzip() clean and every entry
// equal to the file named beside it. Prints the entry names and methods.
const char* kPythonCheckArchive =
    "import sys, zipfile\n"
    "with zipfile.ZipFile(sys.argv[1]) as z:\n"
    "    bad = z.testzip()\n"
    "    if bad is not None:\n"
    "        print('bad entry', bad); sys.exit(2)\n"
    "    pairs = sys.argv[2:]\n"
    "    for name, expected in zip(pairs[0::2], pairs[1::2]):\n"
    "        if z.read(name) != open(expected, 'rb').read():\n"
    "            print('differs', name); sys.exit(3)\n"
    "    for info in z.infolist():\n"
    "        print(info.filename, info.compress_type)\n"
    "    print('comment', z.comment.decode())\n";

TEST_F(zip_test, python_reads_archives_we_write) {
  const std::string text = compressible_text(50000);
  const std::string bytes = noise(3000, 11);
  const std::string archive = path("ours.zip").string();
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive, "text.txt", text), 0);
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive, "sub/noise.bin", bytes), 0);
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive, "tiny", "x"), 0);
  write_file(path("text.expected"), text);
  write_file(path("noise.expected"), bytes);
  write_file(path("tiny.expected"), "x");
  // The archive holds the text and 3000 bytes of noise, yet must be smaller than the text alone,
  // which proves the text was really deflated.
  EXPECT_LT(fs::file_size(archive), text.size());

  std::string listing;
  // After the archive the arguments go in pairs, an entry name and the file with its expected
  // bytes. Exit status 2 means a failed testzip() and 3 a content mismatch; the script prints the
  // entry's name, which the message below passes on. The listing follows directory order, so it
  // also checks the order of the entries. Method 8 is deflate and 0 is stored.
  ASSERT_EQ(python(kPythonCheckArchive,
                   {archive, "text.txt", path("text.expected").string(), "sub/noise.bin",
                    path("noise.expected").string(), "tiny", path("tiny.expected").string()},
                   &listing),
            0)
      << listing;
  // Deflated where it helps, stored where it does not.
  EXPECT_EQ(listing, "text.txt 8\nsub/noise.bin 0\ntiny 0\ncomment \n");

  std::string out;
  ASSERT_EQ(zip::unzip_to_buffer(archive, "text.txt", out), 0);
  EXPECT_EQ(out, text);
  ASSERT_EQ(zip::unzip_to_buffer(archive, "sub/noise.bin", out), 0);
  EXPECT_EQ(out, bytes);
}

TEST_F(zip_test, adds_in_place_to_a_python_archive) {
  const char* make =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.comment = b'keep me'\n"
      "    z.writestr('old1.txt', b'first old entry ' * 100)\n"
      "    z.writestr('old2.txt', b'second old entry', compress_type=zipfile.ZIP_STORED)\n";
  const std::string archive = path("py.zip").string();
  ASSERT_EQ(python(make, {archive}, nullptr), 0);
  std::string old1;
  // The expected text comes from our own reader here, and the Python check further down confirms
  // it independently.
  ASSERT_EQ(zip::unzip_to_buffer(archive, "old1.txt", old1), 0);
  write_file(path("old1.expected"), old1);
  write_file(path("old2.expected"), "second old entry");

  const std::string added1 = compressible_text(4000);
  const std::string added2 = "added second";
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive, "new1.txt", added1), 0);
  // source.bin is both the input of the add and the expected content in the Python check, so it
  // must not change in between.
  write_file(path("source.bin"), added2);
  ASSERT_EQ(zip::add_to_zip_from_file(archive, "new2.txt", path("source.bin").string()), 0);
  write_file(path("new1.expected"), added1);

  std::string listing;
  ASSERT_EQ(python(kPythonCheckArchive,
                   {archive, "old1.txt", path("old1.expected").string(), "old2.txt",
                    path("old2.expected").string(), "new1.txt", path("new1.expected").string(),
                    "new2.txt", path("source.bin").string()},
                   &listing),
            0)
      << listing;
  // The old entries keep their place and method, new ones follow, and the archive comment survives
  // the rewriting of the directory behind the added data. The 12 bytes of new2.txt are stored
  // because deflate would not shrink them.
  EXPECT_EQ(listing, "old1.txt 8\nold2.txt 0\nnew1.txt 8\nnew2.txt 0\ncomment keep me\n");
}

TEST_F(zip_test, adding_an_existing_name_replaces_the_entry) {
  const std::string archive = path("replace.zip").string();
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive, "doc.json", compressible_text(3000)), 0);
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive, "other", "other entry"), 0);
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive, "doc.json", "{\"v\":2}"), 0);
  write_file(path("doc.expected"), "{\"v\":2}");
  write_file(path("other.expected"), "other entry");
  std::string listing;
  ASSERT_EQ(python(kPythonCheckArchive,
                   {archive, "doc.json", path("doc.expected").string(), "other",
                    path("other.expected").string()},
                   &listing),
            0)
      << listing;
  // The replaced entry is listed once and has moved behind "other", so the old directory record is
  // dropped and a new one appended. Its method changes from deflate to stored, since the new
  // content is only 7 bytes.
  EXPECT_EQ(listing, "other 0\ndoc.json 0\ncomment \n");
  std::string out;
  ASSERT_EQ(zip::unzip_to_buffer(archive, "doc.json", out), 0);
  EXPECT_EQ(out, "{\"v\":2}");
}

// Zip fields are little-endian, so 12 is written as 0C 00. It overwrites bytes in place; off + 1
// must lie inside the string.
void put_u16(std::string& b, size_t off, uint16_t v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>(v >> 8);
}
// The low half goes first: 0xFFFFFFF0 becomes F0 FF FF FF.
void put_u32(std::string& b, size_t off, uint32_t v) {
  put_u16(b, off, static_cast<uint16_t>(v & 0xFFFF));
  put_u16(b, off + 2, static_cast<uint16_t>(v >> 16));
}
uint32_t get_u32(const std::string& b, size_t off) {
  uint32_t v = 0;
  // Goes from the highest byte down, so 2D 00 00 00 gives 45. The cast to uint8_t matters where
  // char is signed: a byte such as 0xF0 would otherwise be extended to a negative number and spoil
  // the upper bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[off + i]);
  return v;
}

TEST_F(zip_test, add_refusals_leave_the_archive_alone) {
  const std::string archive = path("a.zip").string();
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive, "one", "1"), 0);
  const std::string before = read_file(archive);
  write_file(path("empty.src"), "");
  write_file(path("not.zip"), "this file is not an archive at all, not even close");
  const std::string not_zip = read_file(path("not.zip"));

  EXPECT_EQ(zip::add_to_zip_from_file(archive, "two", path("empty.src").string()), -1);
  EXPECT_EQ(zip::add_to_zip_from_file(archive, "two", path("missing.src").string()), -1);
  EXPECT_EQ(zip::add_to_zip_from_file(archive, "two", dir_.string()), -1);
  EXPECT_EQ(zip::add_to_zip_from_file(archive, "two", ""), -1);
  // not.zip serves as a perfectly readable source file here and in the next call, so that only the
  // empty name or empty archive path can cause the refusal.
  EXPECT_EQ(zip::add_to_zip_from_file(archive, "", path("not.zip").string()), -1);
  EXPECT_EQ(zip::add_to_zip_from_file("", "two", path("not.zip").string()), -1);
  EXPECT_EQ(zip::add_to_zip_from_buffer(archive, "two", ""), -1);
  EXPECT_EQ(zip::add_to_zip_from_buffer(archive, "", "data"), -1);
  EXPECT_EQ(zip::add_to_zip_from_buffer("", "two", "data"), -1);
  // The name length field of a zip header has 16 bits, so 65535 is the longest name that fits.
  EXPECT_EQ(zip::add_to_zip_from_buffer(archive, std::string(70000, 'n'), "data"), -1);
  // One comparison covers all the refusals above, because a change made by any of them would still
  // be visible here.
  EXPECT_EQ(read_file(archive), before);

  EXPECT_EQ(zip::add_to_zip_from_buffer(path("not.zip").string(), "two", "data"), -1);
  EXPECT_EQ(read_file(path("not.zip")), not_zip);

  // A damaged directory: adding would destroy what is left, so it is refused.
  struct damaged_case {
    const char* what;
    std::string bytes;
  } damaged[] = {
      {"cut short", before.substr(0, before.size() - 10)},
      {"trailing garbage", before + "junk"},
      {"bytes in front of the archive", "sixteen bytes..." + before},
      {"gap before the end record",
       before.substr(0, before.size() - 22) + "sixteen bytes..." + before.substr(before.size() - 22)},
      {"entry inside the directory", [&before] {
         std::string b = before;
         // Without a comment the end record is the last 22 bytes, and the directory offset sits 16
         // bytes into it. Byte 42 of a directory record holds the local header offset, which is
         // made to point at the directory itself. New data goes where the directory starts, so
         // this entry would be overwritten.
         const size_t cd = get_u32(b, b.size() - 22 + 16);
         put_u32(b, cd + 42, static_cast<uint32_t>(cd));
         return b;
       }()},
  };
  for (const damaged_case& c : damaged) {
    SCOPED_TRACE(c.what);
    write_file(path("damaged.zip"), c.bytes);
    EXPECT_EQ(zip::add_to_zip_from_buffer(path("damaged.zip").string(), "two", "data"), -1);
    // The damaged bytes must come through unchanged, since they may be all that is left of the
    // archive.
    EXPECT_EQ(read_file(path("damaged.zip")), c.bytes);
  }
  EXPECT_EQ(zip::add_to_zip_from_buffer(dir_.string(), "two", "data"), -1);
  EXPECT_EQ(zip::add_to_zip_from_buffer(path("no/such/dir.zip").string(), "two", "data"), -1);
}

// Offsets of a one-entry archive without comments.
struct layout {
  // Start of the end record, which is 22 bytes long when there is no comment.
  size_t eocd;
  // Start of the central directory, as given by the end record.
  size_t cd;
  size_t data;  // first byte of entry data
};
// Trusts the fields it reads, so it must be given an intact archive, before any mutation.
layout layout_of(const std::string& b) {
  layout l;
  l.eocd = b.size() - 22;
  l.cd = get_u32(b, l.eocd + 16);
  // The local header has 30 fixed bytes, then the name and the extra field, whose lengths are at
  // 26 and 28. For "e.txt" with no extra field the data starts at 30 + 5 = 35.
  l.data = 30 + static_cast<uint8_t>(b[26]) + (static_cast<uint8_t>(b[27]) << 8) +
           static_cast<uint8_t>(b[28]) + (static_cast<uint8_t>(b[29]) << 8);
  return l;
}

TEST_F(zip_test, malformed_archives_are_refused) {
  // A stored entry and a deflated entry, each alone in its archive.
  const std::string stored_path = path("stored.zip").string();
  const std::string deflated_path = path("deflated.zip").string();
  ASSERT_EQ(zip::add_to_zip_from_buffer(stored_path, "e.txt", "hello, zip"), 0);
  ASSERT_EQ(zip::add_to_zip_from_buffer(deflated_path, "e.txt", compressible_text(4000)), 0);
  const std::string stored = read_file(stored_path);
  const std::string deflated = read_file(deflated_path);
  // "hello, zip" has 10 bytes, so the directory following right after them shows that the entry is
  // stored and that nothing lies between data and directory. The stored cases below depend on
  // this.
  ASSERT_EQ(layout_of(stored).data + 10, layout_of(stored).cd);  // stored as is

  using mutation = std::function<void(std::string&, const layout&)>;
  struct bad_case {
    const char* what;
    // Selects which of the two good archives the mutation is applied to.
    bool deflated;
    mutation change;
  };
  // Offsets used by the mutations. From l.eocd: 8 and 10 are the entry counts for this disk and in
  // total, 12 the directory size, 16 its offset, 20 the comment length. From l.cd: 8 flags, 10
  // method, 16 crc, 20 compressed size, 24 inflated size, 28 name length, 34 disk number, 42 local
  // header offset. Plain numbers index the local header at the start of the file.
  const bad_case cases[] = {
      {"empty file", false, [](std::string& b, const layout&) { b.clear(); }},
      {"end record cut", false, [](std::string& b, const layout&) { b.pop_back(); }},
      {"cut to 20 bytes", false, [](std::string& b, const layout&) { b.resize(20); }},
      {"first half only", false, [](std::string& b, const layout&) { b.resize(b.size() / 2); }},
      {"trailing garbage", false, [](std::string& b, const layout&) { b += "junk"; }},
      {"directory offset past the end", false,
       [](std::string& b, const layout& l) { put_u32(b, l.eocd + 16, static_cast<uint32_t>(b.size())); }},
      {"directory offset near 4 GiB", false,
       [](std::string& b, const layout& l) { put_u32(b, l.eocd + 16, 0xFFFFFFF0u); }},
      {"directory size too large", false,
       [](std::string& b, const layout& l) { put_u32(b, l.eocd + 12, 1000); }},
      {"more entries than the directory holds", false,
       [](std::string& b, const layout& l) {
         // Both counts are raised together, so the refusal has to come from the missing second
         // record and not from counts that disagree.
         put_u16(b, l.eocd + 8, 2);
         put_u16(b, l.eocd + 10, 2);
       }},
      {"entry counts disagree", false, [](std::string& b, const layout& l) { put_u16(b, l.eocd + 8, 0); }},
      {"comment length wrong", false, [](std::string& b, const layout& l) { put_u16(b, l.eocd + 20, 1); }},
      {"64-bit entry count", false,
       [](std::string& b, const layout& l) {
         // 0xFFFF is the marker that sends a reader to the zip64 records, which this archive does
         // not have.
         put_u16(b, l.eocd + 8, 0xFFFF);
         put_u16(b, l.eocd + 10, 0xFFFF);
       }},
      {"directory signature broken", false, [](std::string& b, const layout& l) { b[l.cd] = 'X'; }},
      {"name runs past the directory", false,
       [](std::string& b, const layout& l) { put_u16(b, l.cd + 28, 0xFFFF); }},
      {"local header offset past the end", false,
       [](std::string& b, const layout& l) { put_u32(b, l.cd + 42, 0xFFFFFF00u); }},
      {"local header offset into the directory", false,
       [](std::string& b, const layout& l) { put_u32(b, l.cd + 42, static_cast<uint32_t>(l.cd)); }},
      {"local signature broken", false, [](std::string& b, const layout&) { b[0] = 'X'; }},
      {"local name differs", false, [](std::string& b, const layout&) { b[30] = 'f'; }},
      {"local extra runs past the data", false,
       [](std::string& b, const layout&) { put_u16(b, 28, 0xFFFF); }},
      {"compressed size past the directory", false,
       [](std::string& b, const layout& l) { put_u32(b, l.cd + 20, 0x7FFFFFFFu); }},
      {"64-bit compressed size", false,
       [](std::string& b, const layout& l) { put_u32(b, l.cd + 20, 0xFFFFFFFFu); }},
      {"stored sizes disagree", false, [](std::string& b, const layout& l) { put_u32(b, l.cd + 24, 9); }},
      {"bad crc in directory", false,
       [](std::string& b, const layout& l) { put_u32(b, l.cd + 16, get_u32(b, l.cd + 16) ^ 1); }},
      {"data byte changed", false, [](std::string& b, const layout& l) { b[l.data + 3] ^= 0x20; }},
      {"unknown method", false, [](std::string& b, const layout& l) { put_u16(b, l.cd + 10, 12); }},
      {"encrypted", false, [](std::string& b, const layout& l) { put_u16(b, l.cd + 8, 1); }},
      {"entry on another disk", false, [](std::string& b, const layout& l) { put_u16(b, l.cd + 34, 1); }},
      {"deflate data corrupted", true,
       [](std::string& b, const layout& l) {
         // The first two bytes stay, and with them the deflate block header, so the damage is met
         // in the middle of the stream.
         for (size_t i = l.data + 2; i < l.data + 12; ++i) b[i] = static_cast<char>(0xFF);
       }},
      {"inflated size claimed smaller", true,
       [](std::string& b, const layout& l) { put_u32(b, l.cd + 24, 100); }},
      {"inflated size claimed one larger", true,
       [](std::string& b, const layout& l) { put_u32(b, l.cd + 24, get_u32(b, l.cd + 24) + 1); }},
      {"inflated size absurd", true,
       [](std::string& b, const layout& l) { put_u32(b, l.cd + 24, 0xFFFFFFFEu); }},
      {"compressed size cut in half", true,
       [](std::string& b, const layout& l) { put_u32(b, l.cd + 20, get_u32(b, l.cd + 20) / 2); }},
  };

  // The untouched archives read fine.
  std::string out;
  // If the good archives could not be read, every -1 below would be meaningless, so this is
  // checked first.
  ASSERT_EQ(zip::unzip_to_buffer(stored_path, "e.txt", out), 0);
  EXPECT_EQ(out, "hello, zip");
  ASSERT_EQ(zip::unzip_to_buffer(deflated_path, "e.txt", out), 0);
  EXPECT_EQ(out, compressible_text(4000));

  const std::string bad_path = path("bad.zip").string();
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.deflated ? deflated : stored;
    // The layout is computed from the intact copy before change runs, so a mutation may cut or
    // overwrite the very fields it was read from.
    c.change(bytes, layout_of(bytes));
    write_file(bad_path, bytes);
    std::string keep = "kept";
    EXPECT_EQ(zip::unzip_to_buffer(bad_path, "e.txt", keep), -1);
    EXPECT_EQ(keep, "kept");
  }
}

TEST_F(zip_test, unzip_to_file_stays_inside_the_target) {
  const fs::path arch_dir = path("arch");
  const fs::path target = path("target");
  const fs::path outside = path("outside");
  fs::create_directories(arch_dir);
  fs::create_directories(target);
  fs::create_directories(outside);
  const std::string archive = (arch_dir / "a.zip").string();
  const std::string absolute_name = (outside / "abs.txt").string();
  // These names leave the target by "..", an absolute path or a symlink, have empty or "."
  // components, or meet something in the target that is not a regular file or directory.
  // Backslashes are ordinary characters in a POSIX file name, yet the name with ".." between them
  // must be refused as well.
  const std::vector<std::string> refused = {
      "../escape.txt", absolute_name, "a/../../escape.txt", "a\\..\\escape.txt", "./dot.txt",
      "a//b.txt", "dir/", "link/x.txt", "file/x.txt", "leaf.txt", "fifo"};
  for (const std::string& name : refused) {
    // Adding accepts all these names, so the refusal has to happen when the entry is extracted.
    ASSERT_EQ(zip::add_to_zip_from_buffer(archive, name, "payload of " + name), 0) << name;
  }
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive, "ok.txt", "fine"), 0);
  ASSERT_EQ(zip::add_to_zip_from_buffer(archive, "sub/deeper/ok.txt", "nested"), 0);

  fs::create_directory_symlink(outside, target / "link");
  // The link points at a file that does not exist, so following it would create leaf.txt in
  // outside, where the emptiness check finds it.
  fs::create_symlink(outside / "leaf.txt", target / "leaf.txt");
  write_file(target / "file", "a plain file where a directory is expected");
  // Opening a FIFO for writing blocks until a reader appears, so an extraction that simply opened
  // it would hang the test.
  ASSERT_EQ(::mkfifo((target / "fifo").c_str(), 0644), 0);

  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(zip::unzip_to_file(archive, name, target.string()), -1);
  }
  EXPECT_TRUE(fs::is_empty(outside));
  // Both "../escape.txt" and "a/../../escape.txt" would land here, one level above the target.
  EXPECT_FALSE(fs::exists(path("escape.txt")));
  EXPECT_FALSE(fs::exists(target / "dot.txt"));
  // A refused name must not leave even its parent directory behind, so the whole name has to be
  // judged before anything is created.
  EXPECT_FALSE(fs::exists(target / "a"));

  // The old content is longer than the 4 bytes of "fine", so a write without truncation would
  // leave its tail in the file.
  write_file(target / "ok.txt", "an older and longer file");
  ASSERT_EQ(zip::unzip_to_file(archive, "ok.txt", target.string()), 0);
  EXPECT_EQ(read_file(target / "ok.txt"), "fine");
  ASSERT_EQ(zip::unzip_to_file(archive, "sub/deeper/ok.txt", target.string()), 0);
  EXPECT_EQ(read_file(target / "sub" / "deeper" / "ok.txt"), "nested");

  // Nothing written is a failure.
  EXPECT_EQ(zip::unzip_to_file(archive, "missing.txt", target.string()), -1);
  EXPECT_FALSE(fs::exists(target / "missing.txt"));
  // Missing directories inside the target are created, as sub/deeper shows, but the target itself
  // has to exist.
  EXPECT_EQ(zip::unzip_to_file(archive, "ok.txt", path("no_such_dir").string()), -1);
  EXPECT_EQ(zip::unzip_to_file(path("none.zip").string(), "ok.txt", target.string()), -1);
  EXPECT_EQ(zip::unzip_to_file(archive, "ok.txt", ""), -1);
  EXPECT_EQ(zip::unzip_to_file("", "ok.txt"), -1);
  EXPECT_EQ(zip::unzip_to_file(archive, ""), -1);

  // The two-argument form writes beside the archive.
  ASSERT_EQ(zip::unzip_to_file(archive, "ok.txt"), 0);
  EXPECT_EQ(read_file(arch_dir / "ok.txt"), "fine");
  // From the archive's directory this name resolves to the same escape.txt that was checked for
  // the explicit target, so the rule holds for the default target too.
  EXPECT_EQ(zip::unzip_to_file(archive, "../escape.txt"), -1);
  EXPECT_FALSE(fs::exists(path("escape.txt")));
}

}  // namespace
