#include "media/base/system/file_wrapper.h"

#include <string.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/media/base/system/trace/trace_test_util.h"

namespace KovraRTC {
namespace {

using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

class FileWrapperTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileWrapper> file_{FileWrapper::Create()};
  TempDir dir_;
};

TEST_F(FileWrapperTest, WritableFileIsAppendedToNeverTruncated) {
  const std::string path = dir_.File("out.txt");
  WriteFile(path, "abc");
  EXPECT_FALSE(file_->Open());
  ASSERT_EQ(0, file_->OpenFile(path.c_str(), false, false, true));
  EXPECT_TRUE(file_->Open());
  EXPECT_TRUE(file_->Write("def", 3));
  EXPECT_EQ(4, file_->WriteText("%d%s", 12, "gh"));
  EXPECT_EQ(0, file_->Flush());
  EXPECT_EQ(10u, file_->FileSize());
  EXPECT_EQ(0, file_->CloseFile());
  EXPECT_FALSE(file_->Open());
  EXPECT_EQ("abcdef12gh", ReadFile(path));
  EXPECT_EQ(-1, file_->Flush());
}

TEST_F(FileWrapperTest, WriteRefusesBadArgumentsAndReadOnlyFiles) {
  const std::string path = dir_.File("in.bin");
  WriteFile(path, "0123456789");
  EXPECT_FALSE(file_->Write("x", 1));  // No file.
  ASSERT_EQ(0, file_->OpenFile(path.c_str(), true));
  EXPECT_FALSE(file_->Write("x", 1));
  EXPECT_EQ(-1, file_->WriteText("x"));
  EXPECT_FALSE(file_->Write(nullptr, 1));
  EXPECT_FALSE(file_->Write("x", -1));
  EXPECT_EQ(-1, file_->Rewind());  // Read-only without loop.
  EXPECT_EQ("0123456789", ReadFile(path));
}

TEST_F(FileWrapperTest, WriteBeyondTheCapFailsAndKeepsTheSize) {
  const std::string path = dir_.File("capped.bin");
  ASSERT_EQ(0, file_->OpenFile(path.c_str(), false));
  EXPECT_EQ(0, file_->SetMaxFileSize(5));
  EXPECT_TRUE(file_->Write("abc", 3));
  EXPECT_FALSE(file_->Write("def", 3));
  EXPECT_TRUE(file_->Write("de", 2));
  EXPECT_FALSE(file_->Write("f", 1));
  file_->Flush();
  EXPECT_EQ("abcde", ReadFile(path));
  // A rewind resets the count of bytes written.
  EXPECT_EQ(0, file_->Rewind());
  EXPECT_TRUE(file_->Write("f", 1));
}

TEST_F(FileWrapperTest, FileNameIsCutToTheBuffer) {
  const std::string path = dir_.File("name.txt");
  char name[4];
  EXPECT_EQ(-1, file_->FileName(name, sizeof(name)));
  ASSERT_EQ(0, file_->OpenFile(path.c_str(), false));
  ASSERT_EQ(0, file_->FileName(name, sizeof(name)));
  EXPECT_STREQ(path.substr(0, 3).c_str(), name);
  char full[FileWrapper::kMaxFileNameSize];
  ASSERT_EQ(0, file_->FileName(full, sizeof(full)));
  EXPECT_EQ(path, full);
}

TEST_F(FileWrapperTest, OverlongNameIsRefusedAndChangesNothing) {
  const std::string path = dir_.File("kept.txt");
  ASSERT_EQ(0, file_->OpenFile(path.c_str(), false));
  const std::string longest(FileWrapper::kMaxFileNameSize, 'a');
  EXPECT_EQ(-1, file_->OpenFile(longest.c_str(), false));
  char name[FileWrapper::kMaxFileNameSize];
  ASSERT_EQ(0, file_->FileName(name, sizeof(name)));
  EXPECT_EQ(path, name);
  EXPECT_TRUE(file_->Write("ok", 2));
}

TEST_F(FileWrapperTest, FailedOpenKeepsTheRememberedName) {
  const std::string missing = dir_.File("no/such/file");
  EXPECT_EQ(-1, file_->OpenFile(missing.c_str(), false));
  EXPECT_FALSE(file_->Open());
  char name[FileWrapper::kMaxFileNameSize];
  ASSERT_EQ(0, file_->FileName(name, sizeof(name)));
  EXPECT_EQ(missing, name);
  std::filesystem::create_directories(dir_.File("no/such"));
  EXPECT_EQ(0, file_->OpenFile());
  EXPECT_TRUE(file_->Open());
}

TEST_F(FileWrapperTest, ShortReadClosesUnlessLooping) {
  const std::string path = dir_.File("data.bin");
  WriteFile(path, "0123456789");
  char buffer[16] = {};
  ASSERT_EQ(0, file_->OpenFile(path.c_str(), true, true));
  EXPECT_EQ(4, file_->Read(buffer, 4));
  EXPECT_EQ(6, file_->Read(buffer, 16));
  EXPECT_TRUE(file_->Open());  // Looping keeps it open.
  EXPECT_EQ(0, file_->Rewind());
  EXPECT_EQ(3, file_->Read(buffer, 3));
  EXPECT_EQ(0, memcmp(buffer, "012", 3));

  ASSERT_EQ(0, file_->OpenFile(path.c_str(), true, false));
  EXPECT_EQ(10, file_->Read(buffer, 16));
  EXPECT_FALSE(file_->Open());
  EXPECT_EQ(-1, file_->Read(buffer, 1));
  EXPECT_EQ(-1, file_->Read(buffer, -1));
}

TEST_F(FileWrapperTest, AutoReopenKeepsTheNameAcrossInternalCloses) {
  const std::string path = dir_.File("data.bin");
  WriteFile(path, "0123");
  file_->AutoReopen();
  ASSERT_EQ(0, file_->OpenFile(path.c_str(), true));
  char buffer[16];
  EXPECT_EQ(4, file_->Read(buffer, 16));  // Short read: closed internally.
  EXPECT_TRUE(file_->Open());             // ... but still configured.
  EXPECT_EQ(4u, file_->FileSize());       // Reopens to measure.
  EXPECT_EQ(0, file_->CloseFile());       // Only CloseFile forgets the name.
  EXPECT_FALSE(file_->Open());
  EXPECT_EQ(0u, file_->FileSize());
}

TEST_F(FileWrapperTest, FailedWriteClosesAndAutoReopenRetries) {
  // A large write to /dev/full fails outright.
  const std::string big(100000, 'x');
  std::unique_ptr<FileWrapper> plain(FileWrapper::Create());
  ASSERT_EQ(0, plain->OpenFile("/dev/full", false));
  EXPECT_FALSE(plain->Write(big.data(), static_cast<int>(big.size())));
  EXPECT_FALSE(plain->Open());

  file_->AutoReopen();
  ASSERT_EQ(0, file_->OpenFile("/dev/full", false));
  EXPECT_FALSE(file_->Write(big.data(), static_cast<int>(big.size())));
  EXPECT_TRUE(file_->Open());
  // The next write reopens the same name (a small write is only buffered).
  EXPECT_TRUE(file_->Write("x", 1));
  char name[32];
  ASSERT_EQ(0, file_->FileName(name, sizeof(name)));
  EXPECT_STREQ("/dev/full", name);
}

TEST_F(FileWrapperTest, OpeningAnotherFileClosesTheFirst) {
  const std::string first = dir_.File("first.txt");
  const std::string second = dir_.File("second.txt");
  ASSERT_EQ(0, file_->OpenFile(first.c_str(), false));
  EXPECT_TRUE(file_->Write("1", 1));
  ASSERT_EQ(0, file_->OpenFile(second.c_str(), false));
  EXPECT_TRUE(file_->Write("2", 1));
  EXPECT_EQ(0, file_->CloseFile());
  EXPECT_EQ("1", ReadFile(first));
  EXPECT_EQ("2", ReadFile(second));
  EXPECT_EQ(-1, file_->OpenFile());  // CloseFile forgot the name.
  EXPECT_EQ(-1, file_->OpenFile(nullptr, false));
}

TEST_F(FileWrapperTest, EmptyOrInvalidArgumentsLeaveTheFileOpen) {
  const std::string path = dir_.File("args.txt");
  ASSERT_EQ(0, file_->OpenFile(path.c_str(), false));
  // Nothing to write is refused without closing the file.
  EXPECT_FALSE(file_->Write("x", 0));
  EXPECT_EQ(-1, file_->WriteText(nullptr));
  char name[8];
  EXPECT_EQ(-1, file_->FileName(nullptr, sizeof(name)));
  EXPECT_EQ(-1, file_->FileName(name, 0));
  char buffer[4];
  EXPECT_EQ(-1, file_->Read(buffer, -5));
  EXPECT_TRUE(file_->Open());
  EXPECT_TRUE(file_->Write("ok", 2));
  // A writable file may be rewound even without loop; writes still append.
  EXPECT_EQ(0, file_->Rewind());
  EXPECT_TRUE(file_->Write("!", 1));
  EXPECT_EQ(0, file_->Flush());
  EXPECT_EQ("ok!", ReadFile(path));
  EXPECT_EQ(3u, file_->FileSize());
}

TEST_F(FileWrapperTest, RenameAndRemove) {
  const std::string from = dir_.File("a.txt");
  const std::string to = dir_.File("b.txt");
  WriteFile(from, "x");
  EXPECT_TRUE(FileWrapper::Rename(from.c_str(), to.c_str()));
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_TRUE(FileWrapper::Remove(to.c_str()));
  EXPECT_FALSE(FileWrapper::Remove(to.c_str()));
  EXPECT_FALSE(FileWrapper::Rename(from.c_str(), to.c_str()));
}

}  // namespace
}  // namespace KovraRTC
