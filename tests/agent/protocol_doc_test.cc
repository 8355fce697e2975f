// docs/protocol.md is all a page author reads. It has to give every command
// the agent takes and every message name the agent sends a section of its
// own (a "### " heading naming it in backticks), and it must not describe
// a command or event the agent doesn't have. The names come from the code:
// the command table the dispatcher checks, and the names the event handler
// and the agent write into their messages.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent/channel_context.h"
#include "agent/rtc_engine_agent.h"
#include "agent/websocket_server_manager.h"
#include "engine/commons/json_wrapper.h"
#include "tests/support/test_paths.h"

namespace kovra {
namespace agent {
namespace {

using commons::cjson::JsonWrapper;

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(KOVRA_SOURCE_DIR) + "/" + relative);
  EXPECT_TRUE(in.good()) << relative;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The backticked words of the document's "### " headings.
std::set<std::string> heading_names(const std::string& doc) {
  std::set<std::string> names;
  const std::regex word("`([A-Za-z]+)`");
  std::istringstream lines(doc);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("### ", 0) != 0) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), word), end; it != end; ++it)
      names.insert((*it)[1].str());
  }
  return names;
}

// Every capture of the first group of pattern in text.
std::set<std::string> captures(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
    found.insert((*it)[1].str());
  return found;
}

// Quoted words inside the arguments of the calls that name a message.
std::set<std::string> sent_message_names() {
  const std::string sources = read_source("agent/rtc_engine_agent_event_handler.cc") +
                              read_source("agent/rtc_engine_agent.cc");
  // The arguments of make_event / fireSimpleEvent / sendCommandResult up to
  // the end of the statement (a reply's name may be chosen by a ?:), and
  // the literal value of a "command" member.
  const std::regex call("(?:make_event|fireSimpleEvent|sendCommandResult)\\(([^;]*)\\);");
  const std::regex quoted("\"([A-Za-z]+)\"");
  std::set<std::string> names;
  for (const std::string& arguments : captures(sources, call))
    for (const std::string& name : captures(arguments, quoted)) names.insert(name);
  for (const std::string& name :
       captures(sources, std::regex("setStringValue\\(\"command\",\\s*\"([A-Za-z]+)\"\\)")))
    names.insert(name);
  return names;
}

std::set<std::string> table_commands() {
  const std::vector<std::string>& table = rtc_engine_agent::s_commands();
  return std::set<std::string>(table.begin(), table.end());
}

TEST(ProtocolDocTest, EveryCommandHasItsSection) {
  const std::set<std::string> headings = heading_names(read_source("docs/protocol.md"));
  ASSERT_FALSE(headings.empty());
  for (const std::string& command : rtc_engine_agent::s_commands())
    EXPECT_EQ(headings.count(command), 1u) << "docs/protocol.md has no section for " << command;
}

TEST(ProtocolDocTest, EveryMessageTheAgentSendsHasItsSection) {
  const std::set<std::string> names = sent_message_names();
  // The extraction itself must still find the messages: a change in how the
  // handler builds them would otherwise leave nothing to check.
  for (const char* known : {"error", "warning", "onPeerLeave", "onAddVideoStream", "joinChannel",
                            "renewChannelDynamicKey", "queryRecordingStatus"})
    EXPECT_EQ(names.count(known), 1u) << known << " not found in the agent's sources";

  const std::set<std::string> headings = heading_names(read_source("docs/protocol.md"));
  for (const std::string& name : names)
    EXPECT_EQ(headings.count(name), 1u) << "docs/protocol.md has no section for " << name;
}

TEST(ProtocolDocTest, DocumentDescribesNothingTheAgentLacks) {
  const std::set<std::string> commands = table_commands();
  const std::set<std::string> messages = sent_message_names();
  for (const std::string& name : heading_names(read_source("docs/protocol.md")))
    EXPECT_TRUE(commands.count(name) == 1 || messages.count(name) == 1)
        << "docs/protocol.md describes " << name << ", which the agent neither takes nor sends";
}

TEST(ProtocolDocTest, TableHoldsEveryWordTheDispatcherCompares) {
  // A branch for a word missing from the table could never run.
  const std::set<std::string> compared = captures(
      read_source("agent/rtc_engine_agent.cc"), std::regex("command == \"([A-Za-z]+)\""));
  ASSERT_FALSE(compared.empty());
  EXPECT_EQ(compared, table_commands());
  EXPECT_EQ(table_commands().size(), rtc_engine_agent::s_commands().size()) << "duplicate word";
}

// The code of the acknowledgement text: 0 for true, else the number.
int ack_code(const std::string& reply) {
  JsonWrapper ack(reply.c_str());
  if (!ack.isObject()) return -1;
  if (ack.isBoolean("code")) return 0;
  int code = -1;
  ack.tryGetIntValue("code", code);
  return code;
}

TEST(ProtocolDocTest, DispatcherTakesEveryTableWordAndNothingElse) {
  // No server runs and no engine is made: on a new connection every command
  // word is answered by its own branch (state refusal, missing app id,
  // version, no engine...), never with the unknown-command code 2.
  websocket_server_manager manager;
  rtc_engine_agent agent(manager);
  auto answer = [&](const std::string& word) {
    channel_context record;
    std::string reply;
    EXPECT_EQ(agent.on_channel_message(
                  &record, "{\"command\":\"" + word + "\",\"uid\":7}", reply),
              0);
    JsonWrapper ack(reply.c_str());
    EXPECT_STREQ(ack.getStringValue("command", ""), word.c_str()) << reply;
    return ack_code(reply);
  };
  for (const std::string& word : rtc_engine_agent::s_commands())
    EXPECT_NE(answer(word), 2) << word;
  EXPECT_FALSE(agent.is_initialized());
  for (const char* unknown : {"GetVersion", "noSuchCommand", "onAddVideoStream", "event"})
    EXPECT_EQ(answer(unknown), 2) << unknown;
}

}  // namespace
}  // namespace agent
}  // namespace kovra
