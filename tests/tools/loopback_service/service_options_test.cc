/*
 * Checks how command lines become ServiceOptions, which hosts count as loopback and what the usage
 * text mentions. The tests that parse go through one helper, which adds the program name and calls
 * parseServiceOptions. Success is 0 with the fields filled in; a refused line is -1 with a
 * non-empty error text. Tests start from a fresh options object, and table-driven ones make a new
 * one per row, so no row can inherit a value from the one before.
 */
#include "tools/loopback_service/service_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovra {
namespace loopback {
namespace {

int parse(std::vector<std::string> args, ServiceOptions& options, std::string& error) {
  args.insert(args.begin(), "kovra_loopback_service");
  std::vector<const char*> argv;
  // The pointers refer to strings inside args, so args must not change after this loop. Callers
  // read the options once args is gone, which means the parser has to copy any text it keeps.
  for (const auto& a : args) argv.push_back(a.c_str());
  return parseServiceOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(ServiceOptionsTest, DefaultsAreTheEnginesStandardPorts) {
  ServiceOptions options;
  std::string error;
  ASSERT_EQ(0, parse({}, options, error));
  EXPECT_EQ("127.0.0.1", options.host);
  EXPECT_EQ(8000, options.controlPort);
  EXPECT_EQ(4001, options.edgePort);
  EXPECT_EQ(10000u, options.memberTimeoutMs);
  EXPECT_FALSE(options.dropControlAnswers);
  EXPECT_FALSE(options.refuseLogins);
  EXPECT_FALSE(options.keepUserLinks);
  // Off is a negative number here and for silentAfterMs, because 0 is a value the command line
  // accepts for both.
  EXPECT_LT(options.secondEdgePort, 0);
  EXPECT_LT(options.silentAfterMs, 0);
  // Here 0 means no refusal, which is why the command line does not take it as a code.
  EXPECT_EQ(0u, options.refuseCode);
  EXPECT_FALSE(options.help);
}

TEST(ServiceOptionsTest, EveryOptionInBothForms) {
  ServiceOptions options;
  std::string error;
  // Values come both as a separate word and after an equals sign, mixed in one line, while plain
  // switches stand alone. --help is parsed like the rest and does not stop the other fields from
  // being filled.
  ASSERT_EQ(0, parse({"--host", "127.4.5.6", "--control-port=0", "--edge-port", "4100",
                      "--member-timeout-ms=250", "--drop-control-answers", "--refuse-logins=3",
                      "--silent-after-ms", "0", "--refuse-code=12", "--keep-user-links",
                      "--second-edge-port", "4102", "--help"},
                     options, error))
      << error;
  EXPECT_EQ("127.4.5.6", options.host);
  EXPECT_EQ(0, options.controlPort);
  EXPECT_EQ(4100, options.edgePort);
  EXPECT_EQ(250u, options.memberTimeoutMs);
  EXPECT_TRUE(options.dropControlAnswers);
  // One option sets two fields: the switch itself and, from the 3 after the equals sign, the code
  // to refuse with.
  EXPECT_TRUE(options.refuseLogins);
  EXPECT_EQ(3u, options.loginRefusalCode);
  EXPECT_EQ(0, options.silentAfterMs);
  EXPECT_EQ(12u, options.refuseCode);
  EXPECT_TRUE(options.keepUserLinks);
  EXPECT_EQ(4102, options.secondEdgePort);
  EXPECT_TRUE(options.help);
}

TEST(ServiceOptionsTest, SecondEdgePortZeroPicksAFreePort) {
  ServiceOptions options;
  std::string error;
  ASSERT_EQ(0, parse({"--second-edge-port=0"}, options, error)) << error;
  // Parsing stores the 0 as it is, which differs from the negative default that means no second
  // port.
  EXPECT_EQ(0, options.secondEdgePort);
}

TEST(ServiceOptionsTest, TheReportCollectorIsOffUntilAPortIsGiven) {
  const struct {
    std::vector<std::string> args;
    int32_t port;
    const char* ack;
  } cases[] = {{{}, -1, "all"},
               {{"--report-port", "0"}, 0, "all"},
               {{"--report-port=9100", "--report-ack", "every-second"}, 9100, "every-second"},
               {{"--report-port", "9101", "--report-ack=none"}, 9101, "none"}};
  for (const auto& c : cases) {
    ServiceOptions options;
    std::string error;
    ASSERT_EQ(0, parse(c.args, options, error)) << error;
    EXPECT_EQ(c.port, options.reportPort);
    EXPECT_EQ(c.ack, options.reportAck);
  }
}

TEST(ServiceOptionsTest, RefuseLoginsWithoutCodeUsesTheTicketRefusalCode) {
  ServiceOptions options;
  std::string error;
  ASSERT_EQ(0, parse({"--refuse-logins"}, options, error));
  EXPECT_TRUE(options.refuseLogins);
  EXPECT_EQ(kLoginRefusedCode, options.loginRefusalCode);
}

TEST(ServiceOptionsTest, RefusedCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {"--host", "0.0.0.0"},           // the wildcard would listen on every interface
      {"--host", "192.168.1.10"},      // outside 127.0.0.0/8
      {"--host", "128.0.0.1"},
      {"--host", "localhost"},         // names are not resolved
      {"--host", "127.1"},             // short forms are not taken
      {"--host", "::1"},
      {"--host"},                      // value missing
      {"--control-port", "65536"},
      {"--edge-port", "-1"},
      {"--edge-port", "40x"},
      {"--member-timeout-ms", "0"},
      {"--refuse-code", "0"},          // 0 would be no refusal at all
      {"--refuse-logins=0"},
      {"--refuse-logins=abc"},
      {"--report-port", "65536"},
      {"--report-ack", "some"},        // only all, every-second or none
      {"--drop-control-answers=1"},
      {"--keep-user-links=1"},
      {"--second-edge-port"},
      {"--second-edge-port=65536"},
      {"--second-edge-port", "-1"},
      {"--silent-after-ms", ""},
      {"--unknown"},
      {"extra"},
  };
  for (const auto& args : cases) {
    ServiceOptions options;
    std::string error;
    std::string joined;
    // The joined words only label a failure, since the rows have no names of their own.
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(-1, parse(args, options, error)) << joined;
    EXPECT_FALSE(error.empty()) << joined;
  }
}

TEST(ServiceOptionsTest, LoopbackHostCheck) {
  EXPECT_TRUE(isLoopbackHost("127.0.0.1"));
  EXPECT_TRUE(isLoopbackHost("127.255.255.254"));
  EXPECT_FALSE(isLoopbackHost("126.255.255.255"));
  EXPECT_FALSE(isLoopbackHost(""));
  // The whole string has to be an address, so even one trailing space is refused.
  EXPECT_FALSE(isLoopbackHost("127.0.0.1 "));
}

TEST(ServiceOptionsTest, UsageNamesEveryOptionAndRefusalText) {
  // Key words are searched with their quotes and codes with their parentheses, so a bare 101
  // elsewhere in the text would not satisfy the check.
  const std::string usage = serviceUsage();
  for (const char* word :
       {"--host", "--control-port", "--edge-port", "--member-timeout-ms", "--drop-control-answers",
        "--refuse-logins", "--silent-after-ms", "--refuse-code", "--keep-user-links", "--second-edge-port", "--help", "\"bad-key\"",
        "\"invalid-key\"", "\"expired-key\"", "\"bad-channel\"", "(101)", "(102)", "(109)",
        "(110)"})
    EXPECT_NE(std::string::npos, usage.find(word)) << word;
}

}  // namespace
}  // namespace loopback
}  // namespace kovra
