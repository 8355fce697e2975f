/*
 * Records packets into dump files under a simulated clock, then reads the files back and compares
 * them byte by byte. Because the clock moves only when a test advances it, the time offsets in the
 * records are exact. The fixture provides a directory, the clock and one dump object; a test calls
 * Start, DumpPacket and Stop in that order and reads the file after Stop. The remaining tests
 * cover a dump that was not started, a restart, and refused names.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_transport/rtp_rtcp/rtp_dump.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtp_test_dir.h"

namespace KovraRTC {
namespace {

// A file that cannot be opened gives an empty vector, so a missing dump shows up as a failed
// comparison.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ties DestroyRtpDump to the unique_ptr, so the object goes back through the counterpart of
// CreateRtpDump and not through delete.
struct DumpDeleter {
  void operator()(RtpDump* d) const { RtpDump::DestroyRtpDump(d); }
};

class RtpDumpTest : public ::testing::Test {
 protected:
  // clock_ is declared before dump_, so it exists when its address is passed on and outlives the
  // dump. The start time is not zero, which shows that record times count from Start.
  RtpDumpTest() : clock_(int64_t{777} * 1000000), dump_(RtpDump::CreateRtpDump(&clock_)) {}
  kovra_test::RtpTestDir dir_;
  SimulatedClock clock_;
  std::unique_ptr<RtpDump, DumpDeleter> dump_;
};

TEST_F(RtpDumpTest, EmptyDumpIsHeaderOnly) {
  ASSERT_EQ(0, dump_->Start("empty.rtp"));
  EXPECT_TRUE(dump_->IsActive());
  EXPECT_EQ(0, dump_->Stop());
  EXPECT_FALSE(dump_->IsActive());
  std::vector<uint8_t> expected = {'#', '!', 'r', 't', 'p', 'p', 'l', 'a', 'y', '1', '.', '0', ' ', '\n'};
  // The text line is 14 bytes long; the other 16 of the 30-byte header are zero.
  expected.resize(30, 0);
  EXPECT_EQ(expected, ReadAll(dir_.Dump("empty.rtp")));
}

TEST_F(RtpDumpTest, RecordHeadersForRtpAndRtcp) {
  ASSERT_EQ(0, dump_->Start(dir_.Dump("two.rtp").c_str()));
  std::vector<uint8_t> rtp(100, 0x11);
  rtp[0] = 0x80;
  // 0xE0 is 224 when read as a whole byte, above the RTCP packet types.
  rtp[1] = 0xE0;  // marker + payload type 96: RTP, not RTCP
  clock_.AdvanceTimeMilliseconds(1234);
  ASSERT_EQ(0, dump_->DumpPacket(rtp.data(), 100));
  std::vector<uint8_t> sr(28, 0x22);
  sr[0] = 0x80;
  sr[1] = 200;
  clock_.AdvanceTimeMilliseconds(1);
  ASSERT_EQ(0, dump_->DumpPacket(sr.data(), 28));
  EXPECT_EQ(-1, dump_->DumpPacket(nullptr, 10));
  EXPECT_EQ(-1, dump_->DumpPacket(rtp.data(), 0));
  dump_->Stop();
  const std::vector<uint8_t> bytes = ReadAll(dir_.Dump("two.rtp"));
  // The two refused calls left nothing behind: header, then two records of 8 bytes plus packet,
  // 174 in all.
  ASSERT_EQ(30u + 8 + 100 + 8 + 28, bytes.size());
  const std::vector<uint8_t> h1(bytes.begin() + 30, bytes.begin() + 38);
  // Record length 0x6C = 8 + 100, packet length 0x64 = 100, offset 0x4D2 = 1234 ms.
  EXPECT_EQ(std::vector<uint8_t>({0x00, 0x6C, 0x00, 0x64, 0x00, 0x00, 0x04, 0xD2}), h1);
  EXPECT_TRUE(std::equal(rtp.begin(), rtp.end(), bytes.begin() + 38));
  const std::vector<uint8_t> h2(bytes.begin() + 138, bytes.begin() + 146);
  // An RTCP record has 0 as packet length, while its record length is still 8 + 28 = 36. The
  // offset is 1235 ms.
  EXPECT_EQ(std::vector<uint8_t>({0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x04, 0xD3}), h2);
}

TEST_F(RtpDumpTest, InactiveDumpWritesNothing) {
  const uint8_t p[12] = {0x80};
  // Without Start the packet is dropped and the call still reports success.
  EXPECT_EQ(0, dump_->DumpPacket(p, 12));
  EXPECT_FALSE(dump_->IsActive());
}

TEST_F(RtpDumpTest, RestartClosesTheOldFile) {
  ASSERT_EQ(0, dump_->Start("a.rtp"));
  const uint8_t p[12] = {0x80, 96};
  dump_->DumpPacket(p, 12);
  ASSERT_EQ(0, dump_->Start("b.rtp"));
  dump_->DumpPacket(p, 12);
  dump_->Stop();
  // 30 + 8 + 12 = 50: one packet per file, so the second Start ended the first file without a
  // Stop.
  EXPECT_EQ(50u, ReadAll(dir_.Dump("a.rtp")).size());
  EXPECT_EQ(50u, ReadAll(dir_.Dump("b.rtp")).size());
}

TEST_F(RtpDumpTest, NamesOutsideTheDataDirectoryRefused) {
  // Shares its leading characters with the directory but lies beside it, so comparing the path as
  // a plain prefix would let it through.
  const std::string outside = dir_.path() + "_outside.rtp";
  const char* names[] = {"../x.rtp", "/tmp/x_kovra_dump.rtp", outside.c_str(), "missing_dir/x.rtp", ""};
  for (const char* name : names) {
    EXPECT_EQ(-1, dump_->Start(name)) << name;
    EXPECT_FALSE(dump_->IsActive()) << name;
  }
  EXPECT_EQ(-1, dump_->Start(nullptr));
  EXPECT_FALSE(std::ifstream(outside).good());
  EXPECT_FALSE(std::ifstream(dir_.path() + "/../x.rtp").good());
}

}  // namespace
}  // namespace KovraRTC
