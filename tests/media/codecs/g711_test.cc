/*
 * Writes every byte value to a file, lets sox expand it under each G.711 law and compares the
 * samples with our decoders' output one by one.
 */
#include "media/codecs/g711_interface.h"

#include <gtest/gtest.h>

#include "tests/media/codecs/codec_test_util.h"

namespace {

// All 256 codes of each law decode as sox decodes them.
TEST(G711Test, AllCodesMatchSox) {
  if (!codec_test::HaveTool("sox")) GTEST_SKIP() << "sox missing";
  std::string dir = codec_test::MakeTempDir();
  uint8_t codes[256];
  for (int i = 0; i < 256; i++) codes[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(codec_test::WriteBytes(dir + "/codes.raw", codes, 256));
  // Pairs sox's name for a law with our decoder. Both decoders share one signature, so a single
  // loop serves both.
  struct Law {
    const char* sox_name;
    int16_t (*decode)(void*, const uint8_t*, int16_t, int16_t*, int16_t*);
  } laws[] = {{"a-law", KovraRtcG711_DecodeA}, {"u-law", KovraRtcG711_DecodeU}};
  for (const Law& law : laws) {
    std::string out = dir + "/" + law.sox_name + ".raw";
    ASSERT_EQ(0, codec_test::Run(std::string("sox -r 8000 -c 1 -e ") + law.sox_name +
                                 " -t raw '" + dir + "/codes.raw' -e signed -b 16 -L -t raw '" +
                                 out + "'"));
    std::vector<int16_t> ref = codec_test::ReadS16(out);
    // The comparison below indexes ref up to 255, so a short file must end the test here.
    ASSERT_EQ(256u, ref.size());
    int16_t ours[256];
    int16_t type = 0;
    ASSERT_EQ(256, law.decode(nullptr, codes, 256, ours, &type));
    EXPECT_EQ(1, type);
    for (int i = 0; i < 256; i++) EXPECT_EQ(ref[i], ours[i]) << law.sox_name << " code " << i;
  }
  int16_t out[1];
  // A negative length is refused with -1.
  EXPECT_EQ(-1, KovraRtcG711_DecodeA(nullptr, codes, -1, out, nullptr));
  codec_test::RemoveDir(dir);
}

}  // namespace
