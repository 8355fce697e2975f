// The zip archive's files on Windows under wine: archives written in place
// and read back, entries extracted under a folder, and the extraction's
// refusals, among them links the host made (run_commons_tests.sh).
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/commons/zip.h"
#include "gtest/gtest.h"
#include "tests/hosts/windows/windows_test_support.h"

namespace kovra {
namespace commons {
namespace zip {
namespace {

using kovra_windows_test::from_unix_path;
using kovra_windows_test::make_temp_dir;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ZipWindows, ArchivesAreWrittenInPlaceAndExtractedUnderTheFolder) {
  const std::string dir = make_temp_dir("zip");
  const std::string archive = dir + "\\a.zip";
  ASSERT_EQ(0, add_to_zip_from_buffer(archive, "top.txt", "first"));
  ASSERT_EQ(0, add_to_zip_from_buffer(archive, "d/e/f.txt", std::string(5000, 'x')));
  ASSERT_EQ(0, add_to_zip_from_buffer(archive, "top.txt", "second"));  // replaces
  std::string out;
  ASSERT_EQ(0, unzip_to_buffer(archive, "top.txt", out));
  EXPECT_EQ("second", out);
  const std::string target = make_temp_dir("zip-target");
  ASSERT_EQ(0, unzip_to_file(archive, "d/e/f.txt", target));
  EXPECT_EQ(std::string(5000, 'x'), contents(target + "\\d\\e\\f.txt"));
  // Again over the file it wrote: replaced, not appended to.
  ASSERT_EQ(0, unzip_to_file(archive, "top.txt", target));
  ASSERT_EQ(0, unzip_to_file(archive, "top.txt", target));
  EXPECT_EQ("second", contents(target + "\\top.txt"));
  EXPECT_EQ(-1, unzip_to_file(archive, "missing.txt", target));
  EXPECT_EQ(-1, unzip_to_buffer(dir + "\\none.zip", "top.txt", out));
}

TEST(ZipWindows, WhatIsInTheWayIsNotReplaced) {
  const std::string dir = make_temp_dir("zip-way");
  const std::string archive = dir + "\\a.zip";
  ASSERT_EQ(0, add_to_zip_from_buffer(archive, "leaf", "data"));
  ASSERT_EQ(0, add_to_zip_from_buffer(archive, "file/inner", "data"));
  const std::string target = make_temp_dir("zip-way-target");
  ASSERT_TRUE(CreateDirectoryA((target + "\\leaf").c_str(), nullptr));  // a folder as the leaf
  EXPECT_EQ(-1, unzip_to_file(archive, "leaf", target));
  { std::ofstream(target + "\\file") << "kept"; }  // a file where a folder must go
  EXPECT_EQ(-1, unzip_to_file(archive, "file/inner", target));
  EXPECT_EQ("kept", contents(target + "\\file"));
}

// The folder run_commons_tests.sh made: target/out -> outside/ and
// target/leaf.txt -> outside.txt, links of the host's.
TEST(ZipWindows, LinksOfTheHostAreNotFollowed) {
  const char* scratch = std::getenv("KOVRA_ZIP_SCRATCH");
  if (scratch == nullptr) GTEST_SKIP() << "needs the folder of run_commons_tests.sh";
  const std::string root = from_unix_path(scratch);
  const std::string archive = make_temp_dir("zip-links") + "\\a.zip";
  ASSERT_EQ(0, add_to_zip_from_buffer(archive, "out/x.txt", "planted"));
  ASSERT_EQ(0, add_to_zip_from_buffer(archive, "leaf.txt", "planted"));
  ASSERT_EQ(0, add_to_zip_from_buffer(archive, "fresh/y.txt", "fine"));
  const std::string target = root + "\\target";
  EXPECT_EQ(-1, unzip_to_file(archive, "out/x.txt", target));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((root + "\\outside\\x.txt").c_str()));
  EXPECT_EQ(-1, unzip_to_file(archive, "leaf.txt", target));
  EXPECT_EQ("outside", contents(root + "\\outside.txt"));
  EXPECT_EQ(0, unzip_to_file(archive, "fresh/y.txt", target));
  EXPECT_EQ("fine", contents(target + "\\fresh\\y.txt"));
}

}  // namespace
}  // namespace zip
}  // namespace commons
}  // namespace kovra
