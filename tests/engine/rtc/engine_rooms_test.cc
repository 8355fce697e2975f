// The engine core's rooms and the direction between them, as
// docs/architecture.md draws it. Every #include of one room's file from
// another room is checked against the allowed directions; the few places
// where a lower room reaches into the call are listed one by one, so a new
// one shows up here before it blurs the picture.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"

namespace {

const std::string kRoot = std::string(KOVRA_SOURCE_DIR) + "/engine/rtc/";

// Rooms each room may include freely. "api" (public headers) may be used by
// every room and uses none.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"api", {}},
    {"packets", {"api"}},
    {"core", {"api", "media", "monitors", "peers", "packets"}},
    {"monitors", {"api", "core"}},
    {"peers", {"api", "core", "media", "packets"}},
    {"media", {"api", "core", "peers", "packets"}},
    {"call", {"api", "core", "media", "monitors", "packets", "peers"}},
    {"front", {"api", "core", "media", "monitors", "packets", "peers", "call"}},
    {"library", {"api", "front"}},
};

// The seams through which a room below the call hears or answers it: the
// call's signals and parameters, the call manager's interface, and the
// objects that the engine context and the media adapter hold of the call.
const std::set<std::pair<std::string, std::string>> kSeams = {
    // The engine context creates the notification, which listens to the
    // call's signals and therefore lives with the call.
    {"core/rtc_context.h", "call/rtc_engine_notification.h"},
    // Peers hear the call's signals and read its parameters.
    {"peers/bitrate_controller.h", "call/call_signals.h"},
    {"peers/peer.h", "call/call_signals.h"},
    {"peers/peer.h", "call/call_parameter_collection.h"},
    // The media adapter is the media engine's face towards the call: it
    // sends through the call manager's interface and reads the call context.
    {"media/chat_engine.cc", "call/call_context.h"},
    {"media/chat_engine.cc", "call/call_manager.h"},
    {"media/chat_engine.cc", "call/call_reporter.h"},
    {"media/media_events.cc", "call/call_context.h"},
    {"media/media_events.cc", "call/call_manager.h"},
    {"media/media_events.cc", "call/call_reporter.h"},
    {"media/media_events.h", "call/call_stat.h"},
    {"media/media_packet_bridge.cc", "call/call_context.h"},
    {"media/media_packet_bridge.cc", "call/call_manager.h"},
    // The system monitor hears the call's signals and reads the network
    // monitor through the call context that owns it.
    {"monitors/system_monitor.cc", "call/call_context.h"},
};

std::vector<std::string> listFiles(const std::string& room) {
  std::vector<std::string> out;
  DIR* dir = opendir((kRoot + room).c_str());
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > 3 && (name.rfind(".h") == name.size() - 2 || name.rfind(".cc") == name.size() - 3))
      out.push_back(room + "/" + name);
  }
  closedir(dir);
  return out;
}

struct Include {
  std::string file;    // room/name of the including file
  std::string target;  // room/name of the included file
};

std::vector<Include> roomIncludes() {
  static const std::regex kInclude(R"re(#include "engine/rtc/([a-z_]+/[a-z0-9_]+\.(h|cc))")re");
  std::vector<Include> out;
  for (const auto& [room, unused] : kAllowed) {
    (void)unused;
    for (const std::string& file : listFiles(room)) {
      std::ifstream in(kRoot + file);
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, kInclude)) out.push_back({file, m[1].str()});
      }
    }
  }
  return out;
}

std::string roomOf(const std::string& path) { return path.substr(0, path.find('/')); }

TEST(EngineRoomsTest, EveryFileSitsInARoom) {
  // No source file is left at the top of engine/rtc.
  DIR* dir = opendir(kRoot.c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> loose;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.find(".h") != std::string::npos || name.find(".cc") != std::string::npos)
      loose.push_back(name);
    else if (name != "." && name != ".." && kAllowed.count(name) == 0)
      ADD_FAILURE() << "engine/rtc/" << name << " is not a known room";
  }
  closedir(dir);
  EXPECT_TRUE(loose.empty()) << "first loose file: " << loose.front();
}

TEST(EngineRoomsTest, IncludesFollowTheDirectionBetweenRooms) {
  const std::vector<Include> includes = roomIncludes();
  // The scan must see the engine: a broken pattern would pass everything.
  ASSERT_GT(includes.size(), 200u);
  std::set<std::pair<std::string, std::string>> seamsSeen;
  for (const Include& inc : includes) {
    const std::string from = roomOf(inc.file);
    const std::string to = roomOf(inc.target);
    if (from == to) continue;
    ASSERT_TRUE(kAllowed.count(to)) << inc.file << " includes " << inc.target << " of no room";
    if (kAllowed.at(from).count(to)) continue;
    if (kSeams.count({inc.file, inc.target})) {
      seamsSeen.insert({inc.file, inc.target});
      continue;
    }
    ADD_FAILURE() << inc.file << " (" << from << ") reaches up into " << inc.target;
  }
  // A seam that is no longer used comes off the list (and the document).
  for (const auto& seam : kSeams)
    EXPECT_TRUE(seamsSeen.count(seam)) << seam.first << " no longer includes " << seam.second;
}

TEST(EngineRoomsTest, CoreKnowsTheCallOnlyThroughTheNotification) {
  for (const Include& inc : roomIncludes()) {
    if (roomOf(inc.file) != "core") continue;
    EXPECT_NE(roomOf(inc.target), "front") << inc.file;
    if (roomOf(inc.target) == "call") {
      EXPECT_EQ(inc.target, "call/rtc_engine_notification.h") << inc.file;
    }
  }
}

}  // namespace
