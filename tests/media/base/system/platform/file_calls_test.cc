// The path calls on a scratch folder, the same suite on Linux and (cross-
// built) under wine: status with and without following links, hard links
// counted, opening never through a link, reads at an offset that leave the
// position alone, real paths, folders and replacing a file that is there.
#include "media/base/system/platform/file_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "gtest/gtest.h"

namespace KovraRTC {
namespace {

namespace fs = std::filesystem;

class FileCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The generator is seeded afresh in each SetUp, so tests of one process that share a seed get
    // the same folder name, and TearDown has to clear the folder before the next test. The process
    // id keeps test programs that run at the same time apart.
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed() + 7321);
    dir_ = fs::temp_directory_path() / ("kovra-file-calls-" + std::to_string(random()) + "-" +
                                        std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // This overload puts a failure into ec instead of throwing, so a folder that cannot be removed
    // does not fail a test that passed.
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).generic_string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // the next call looks at it. Binary mode keeps Windows from widening "\n", on which the exact
    // sizes below depend.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so comparing with the expected bytes
    // also catches a missing file.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A symbolic link, where the system lets this user make one.
  bool Link(const std::string& target, const std::string& name) const {
    std::error_code ec;
    fs::create_symlink(target, dir_ / name, ec);
    return !ec;
  }

  fs::path dir_;
};

TEST_F(FileCallsTest, StatusOfFilesFoldersAndNothing) {
  Write("a.pcm", "0123456789");
  PathStatus st;
  ASSERT_EQ(0, SystemPathStatus(Path("a.pcm").c_str(), false, &st));
  EXPECT_EQ(PathKind::kRegular, st.kind);
  EXPECT_EQ(10u, st.size);
  EXPECT_EQ(1u, st.links);

  // A second name of the same file is counted on both.
  fs::create_hard_link(dir_ / "a.pcm", dir_ / "b.pcm");
  ASSERT_EQ(0, SystemPathStatus(Path("b.pcm").c_str(), false, &st));
  EXPECT_EQ(2u, st.links);

  ASSERT_EQ(0, SystemPathStatus(dir_.generic_string().c_str(), true, &st));
  EXPECT_EQ(PathKind::kDirectory, st.kind);
  // The status call returns the error number itself, while SystemOpenFile below returns -1 and
  // leaves the number in errno.
  EXPECT_EQ(ENOENT, SystemPathStatus(Path("missing").c_str(), false, &st));
  // Here a folder on the way is missing, not just the last name, and the answer is still ENOENT.
  EXPECT_EQ(ENOENT, SystemPathStatus(Path("missing/deeper").c_str(), true, &st));
}

TEST_F(FileCallsTest, LinksAreSeenAndNeverOpenedUnlessAsked) {
  Write("target.pcm", "abc");
  // Windows may refuse symbolic links to an ordinary user, which says nothing about the calls
  // under test, so the test is skipped there.
  if (!Link(Path("target.pcm"), "link.pcm")) GTEST_SKIP() << "no symbolic links here";
  PathStatus st;
  ASSERT_EQ(0, SystemPathStatus(Path("link.pcm").c_str(), false, &st));
  EXPECT_EQ(PathKind::kLink, st.kind);
  ASSERT_EQ(0, SystemPathStatus(Path("link.pcm").c_str(), true, &st));
  EXPECT_EQ(PathKind::kRegular, st.kind);
  EXPECT_EQ(3u, st.size);

  errno = 0;
  EXPECT_EQ(-1, SystemOpenFile(Path("link.pcm").c_str(), O_RDONLY, 0));
  EXPECT_EQ(ELOOP, errno);
  errno = 0;
  // With O_TRUNC, following the link would empty the target, so "abc" read back afterwards shows
  // that the refusal came before any change.
  EXPECT_EQ(-1, SystemOpenFile(Path("link.pcm").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  EXPECT_EQ("abc", Read("target.pcm"));
  // The fourth argument asks for the link to be followed. The status taken from the descriptor
  // then describes the target, a regular file.
  const int fd = SystemOpenFile(Path("link.pcm").c_str(), O_RDONLY, 0, true);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, SystemFileStatus(fd, &st));
  EXPECT_EQ(PathKind::kRegular, st.kind);
  ::close(fd);

  std::string real;
  ASSERT_TRUE(SystemRealPath(Path("link.pcm"), &real));
  std::string target;
  ASSERT_TRUE(SystemRealPath(Path("target.pcm"), &target));
  // Both sides are resolved because the temporary folder may itself lie behind a link, in which
  // case the plain Path() text would not match.
  EXPECT_EQ(target, real);
}

TEST_F(FileCallsTest, OpenCreatesWritesAndRefusesWhatIsThere) {
  const int fd = SystemOpenFile(Path("new.pcm").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(4, ::write(fd, "wxyz", 4));
  EXPECT_TRUE(SystemSyncFile(fd));
  PathStatus st;
  ASSERT_EQ(0, SystemFileStatus(fd, &st));
  EXPECT_EQ(PathKind::kRegular, st.kind);
  EXPECT_EQ(4u, st.size);
  EXPECT_EQ(1u, st.links);
  ASSERT_EQ(0, ::close(fd));
  EXPECT_EQ("wxyz", Read("new.pcm"));

  // Each case must fail with -1 and this errno. The first name exists from the steps above, and in
  // the last O_CREAT may make a file but not the folder it would lie in.
  struct Case {
    const char* name;
    int flags;
    int error;
  };
  const Case cases[] = {
      {"new.pcm", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {"absent.pcm", O_RDONLY, ENOENT},
      {"absent/inner.pcm", O_WRONLY | O_CREAT, ENOENT},
  };
  for (const Case& c : cases) {
    // Cleared each time so that a value left by the case before cannot pass for this one.
    errno = 0;
    EXPECT_EQ(-1, SystemOpenFile(Path(c.name).c_str(), c.flags, 0600)) << c.name;
    EXPECT_EQ(c.error, errno) << c.name;
  }
  EXPECT_EQ("wxyz", Read("new.pcm"));

  // Truncation and binary bytes (no newline translation).
  const int again = SystemOpenFile(Path("new.pcm").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(again, 0);
  // Text mode on Windows would write "\n" as "\r\n" and so leave four bytes, and it takes 0x1a for
  // the end of the file when reading. Exactly these three bytes must come back.
  ASSERT_EQ(3, ::write(again, "\r\n\x1a", 3));
  ::close(again);
  EXPECT_EQ(std::string("\r\n\x1a"), Read("new.pcm"));
}

TEST_F(FileCallsTest, ReadAtLeavesThePositionAlone) {
  Write("data.bin", "ADTSheader-and-the-rest");
  const int fd = SystemOpenFile(Path("data.bin").c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  char bytes[8] = {};
  ASSERT_EQ(2, ::read(fd, bytes, 2));
  // The plain read above moved the position to 2. Offset 4 counts from the start of the file, past
  // "ADTS", so the six bytes are "header".
  EXPECT_EQ(6, SystemReadAt(fd, bytes, 6, 4));
  EXPECT_EQ("header", std::string(bytes, 6));
  // Past the end: nothing, no error.
  EXPECT_EQ(0, SystemReadAt(fd, bytes, sizeof(bytes), 1000));
  // The file has 23 bytes, so from offset 20 only 3 are left: a short count, not an error.
  EXPECT_EQ(3, SystemReadAt(fd, bytes, sizeof(bytes), 20));
  // The descriptor reads on where it was.
  ASSERT_EQ(2, ::read(fd, bytes, 2));
  // Bytes 2 and 3 of "ADTSheader" follow the two read at first. Had any of the reads at an offset
  // moved the position, other bytes would come here.
  EXPECT_EQ("TS", std::string(bytes, 2));
  ::close(fd);
  EXPECT_EQ(-1, SystemReadAt(fd, bytes, 2, 0));
}

TEST_F(FileCallsTest, RealPathsFoldersAndReplacing) {
  ASSERT_EQ(0, SystemMakeDirectory(Path("sub").c_str()));
  EXPECT_EQ(EEXIST, SystemMakeDirectory(Path("sub").c_str()));
  EXPECT_EQ(ENOENT, SystemMakeDirectory(Path("none/sub").c_str()));
  Write("sub/file.pcm", "x");

  std::string base;
  ASSERT_TRUE(SystemRealPath(dir_.generic_string(), &base));
  std::string real;
  ASSERT_TRUE(SystemRealPath(Path("sub/../sub/./file.pcm"), &real));
  // The base is resolved first for the same reason as with links: the scratch folder's own path
  // may change when resolved.
  EXPECT_EQ(base + "/sub/file.pcm", real);
  EXPECT_EQ(std::string::npos, real.find('\\')) << real;
  EXPECT_FALSE(SystemRealPath(Path("sub/missing.pcm"), &real));

  // The new file takes the old one's place, also when that one exists.
  Write("cache", "old");
  Write("cache.tmp", "new");
  ASSERT_TRUE(SystemReplaceFile(Path("cache.tmp").c_str(), Path("cache").c_str()));
  EXPECT_EQ("new", Read("cache"));
  PathStatus st;
  // The old name is gone, so the file was moved into place and not copied.
  EXPECT_EQ(ENOENT, SystemPathStatus(Path("cache.tmp").c_str(), false, &st));
  errno = 0;
  EXPECT_FALSE(SystemReplaceFile(Path("cache.tmp").c_str(), Path("cache").c_str()));
  EXPECT_EQ(ENOENT, errno);
  // A replacement without a source must leave the existing target as it was.
  EXPECT_EQ("new", Read("cache"));
}

}  // namespace
}  // namespace KovraRTC
