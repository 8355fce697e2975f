/*
 * Turns test options into process state before the engine runs, and stands between the channel
 * servers and the agent while engine parameters are wanted. Parsing passes a report address on at
 * once, but folds the control server and parameter options into one JSON text. start installs the
 * recording engine if asked, and becomes the servers' event handler if that text isn't empty.
 * Events are then forwarded to the agent, and the message path adds the parameters once a
 * connection becomes the control connection. stop gives the handler role back; the destructor
 * restores the engine entries, so it has to come last.
 */
#include "tests/e2e/host/test_call_setup.h"

#include <arpa/inet.h>

#include <cstdio>

#include "agent/rtc_engine_agent.h"
#include "agent/websocket_server_manager.h"
#include "engine/commons/json_wrapper.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "engine/services/deployment.h"
#include "media/video_engine/participant_manager.h"
#include "tests/fakes/recording_chat_engine.h"

namespace kovra {
namespace testhost {

namespace {

using commons::cjson::JsonWrapper;

// Builds on the product's table, so an entry not named here keeps the product's function. With
// participants set, the later assignments win over the recording ones.
rtc::ChatEngineEntries recording_entries(bool participants) {
  rtc::ChatEngineEntries entries = rtc::ChatEngineEntries::product();
  entries.createChatEngine = &fakes::RecordingChatEngine::create;
  entries.findChatEngineProfile = &fakes::RecordingChatEngine::findProfile;
  entries.userManagerPendingView = &fakes::RecordingChatEngine::pendingView;
  entries.userManagerClearUserViews = &fakes::RecordingChatEngine::clearViews;
  entries.userManagerBindUserView = &fakes::RecordingChatEngine::bindView;
  entries.registerVideoRenderFactory = &fakes::RecordingChatEngine::registerRenderFactory;
  entries.registerAudioFrameObserver = &fakes::RecordingChatEngine::registerAudioObserver;
  entries.registerVideoFrameObserver = &fakes::RecordingChatEngine::registerVideoObserver;
  if (participants) {
    // The three view entries and the render factory now go to the real table; the two frame
    // observers are still recorded.
    entries.userManagerPendingView = &::userManagerPendingView;
    entries.userManagerClearUserViews = &::userManagerClearUserViews;
    entries.userManagerBindUserView = &::userManagerBindUserView;
    entries.registerVideoRenderFactory = &::registerVideoRenderFactory;
  }
  return entries;
}

// Lays the members of the object text over the document (later options win).
bool merge_object(std::string& document, const std::string& text) {
  JsonWrapper added(text.c_str());
  // Broken text, arrays and plain values are turned down before the document is touched, so false
  // means it is unchanged.
  if (!added.isValid() || !added.isObject()) return false;
  // The first option finds an empty text, which isn't JSON, so an empty object takes its place for
  // the merge.
  JsonWrapper merged(document.empty() ? "{}" : document.c_str());
  merged.merge(added);
  document = merged.toString();
  return true;
}

}  // namespace

bool parse_loopback_endpoint(const std::string& text, std::string& host, int& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  const std::string address = text.substr(0, colon);
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  if ((ntohl(parsed.s_addr) >> 24) != 127) return false;
  const std::string digits = text.substr(colon + 1);
  // Five digits keep the value at 99999 or less, so the loop can't overflow. Leading zeros count
  // too: "000080" is refused.
  if (digits.size() > 5) return false;
  long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  host = address;
  port = static_cast<int>(value);
  return true;
}

test_call_setup::test_call_setup() = default;

// The installed pointer is cleared here because engine_ is destroyed right after this body.
test_call_setup::~test_call_setup() {
  if (!media_engine_) return;
  fakes::RecordingChatEngine::install(nullptr);
  rtc::ChatEngineLib::setEntriesForTesting(rtc::ChatEngineEntries::product());
}

// Returns how many arguments were used: 0 for an option of someone else, 1 for the bare flag, 2
// for an option with its value. On -1 the error text is filled.
int test_call_setup::parse_option(int argc, char** argv, int index, std::string& error) {
  const std::string arg = argv[index];
  if (arg == "--test-media-engine") {
    media_engine_ = true;
    return 1;
  }
  if (arg != "--test-zelk" && arg != "--test-parameters" && arg != "--test-report") return 0;
  // For an option standing last, argv[index + 1] is the closing null, which must not become a
  // std::string.
  if (index + 1 >= argc || !argv[index + 1]) {
    error = arg + " needs a value";
    return -1;
  }
  const std::string value = argv[index + 1];
  if (arg == "--test-report") {
    std::string host;
    int port = 0;
    if (!parse_loopback_endpoint(value, host, port)) {
      error = "--test-report takes HOST:PORT, HOST inside 127.0.0.0/8, not \"" + value + "\"";
      return -1;
    }
    // Before any engine starts: the report sender reads it when it is made.
    rtc::Deployment deployment;
    deployment.reportAddresses = {host};
    deployment.reportPort = static_cast<uint16_t>(port);
    rtc::setDeployment(deployment);
    return 2;
  }
  if (arg == "--test-zelk") {
    std::string host;
    int port = 0;
    if (!parse_loopback_endpoint(value, host, port)) {
      error = "--test-zelk takes HOST:PORT, HOST inside 127.0.0.0/8, not \"" + value + "\"";
      return -1;
    }
    JsonWrapper zelk;
    zelk.setObjectType();
    JsonWrapper list;
    list.setArrayType();
    list.addStringValueToArray(host.c_str());
    zelk.setArrayValue("rtc.zelk_list", list);
    zelk.setIntValue("rtc.zelk_port", port);
    merge_object(parameters_, zelk.toString());
    return 2;
  }
  if (!merge_object(parameters_, value)) {
    error = "--test-parameters takes a JSON object, not \"" + value + "\"";
    return -1;
  }
  return 2;
}

const char* test_call_setup::usage() const {
  return "  --test-media-engine     a recording media engine, so that a join's media start\n"
         "                          succeeds (this build has no media library yet)\n"
         "  --test-zelk HOST:PORT   control server for every engine a page initializes\n"
         "                          (a loopback service; HOST inside 127.0.0.0/8)\n"
         "  --test-report HOST:PORT report server of every engine (a loopback service's\n"
         "                          collector; HOST inside 127.0.0.0/8); none by default\n"
         "  --test-parameters JSON  engine parameters (an object) set right after every\n"
         "                          successful \"initialize\", before the page is answered\n";
}

// The agent is kept as a plain pointer, so it must outlive the forwarding and the call of stop.
// The participant flag is read here once; setting it later has no effect.
int test_call_setup::start(agent::rtc_engine_agent& agent, std::string&) {
  agent_ = &agent;
  if (media_engine_) {
    // Before any page can initialize an engine: nothing reads the entries yet.
    engine_ = std::make_unique<fakes::RecordingChatEngine>();
    fakes::RecordingChatEngine::install(engine_.get());
    rtc::ChatEngineLib::setEntriesForTesting(recording_entries(participant_entries_));
  }
  // In front of the agent only when there is something to add.
  if (!parameters_.empty()) {
    agent.server_manager().set_event_handler(this);
    in_front_ = true;
  }
  return 0;
}

void test_call_setup::stop() {
  // Also covers a stop without a start, when agent_ is still null, and a second stop.
  if (!in_front_) return;
  agent_->server_manager().set_event_handler(agent_);
  in_front_ = false;
}

std::string test_call_setup::parameters() const { return parameters_; }

// This and the other handler methods use agent_ unchecked: start sets it before it makes this
// object the handler.
bool test_call_setup::on_channel_validate() { return agent_->on_channel_validate(); }

bool test_call_setup::is_channel_alive(agent::channel_context* context) {
  return agent_->is_channel_alive(context);
}

void test_call_setup::on_channel_established(agent::channel_context* context, bool reset) {
  agent_->on_channel_established(context, reset);
}

int test_call_setup::on_channel_message(agent::channel_context* context,
                                        const std::string& message, std::string& reply) {
  // Read before forwarding, since the agent changes the state during the call and the step from
  // new to control would be lost.
  const int32_t before = context->state;
  const int result = agent_->on_channel_message(context, message, reply);
  // A new connection that became the control connection: "initialize"
  // succeeded and the reply hasn't gone out yet.
  if (result == 0 && before == agent::CHANNEL_STATE_NEW &&
      context->state == agent::CHANNEL_STATE_CONTROL) {
    const int applied = agent_->api_setParameters(parameters_);
    // A refusal is only logged: the page still gets the agent's own result and reply.
    if (applied != 0)
      std::fprintf(stderr, "kovrant: test parameters %s refused by the engine (%d)\n",
                   parameters_.c_str(), applied);
  }
  return result;
}

void test_call_setup::on_channel_closed(agent::channel_context* context) {
  agent_->on_channel_closed(context);
}

}  // namespace testhost
}  // namespace kovra
