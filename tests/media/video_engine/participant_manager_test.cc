/*
 * Checks the table of user records that ties remote users and the local user 0 to their views. A
 * view is first made pending for a user and then bound, which creates the record if needed; the
 * view registry's counts show whether a view is held exactly once and let go again. The remaining
 * tests cover the user lists, the requested stream types, the lock guard and what the end of the
 * engine does to the table. The render factory and the diagnostic registers are global, so the
 * tests put them back.
 */
#include "media/video_engine/participant_manager.h"

#include <gtest/gtest.h>

#include <queue>
#include <thread>
#include <vector>

#include "media/video_engine/receive/external_render_factory.h"
#include "media/video_engine/vie_jtag.h"
#include "tests/media/video_engine/render_test_support.h"

namespace {

using kovra::ParticipantManager;

// Takes the queue by value, so emptying it here leaves the caller's queue as it was.
std::vector<unsigned> Drain(std::queue<unsigned> q) {
  std::vector<unsigned> out;
  while (!q.empty()) {
    out.push_back(q.front());
    q.pop();
  }
  return out;
}

// The views are merely addresses of two ints, used as identities and never drawn into.
class ParticipantTest : public ::testing::Test {
 protected:
  // A factory left registered would switch off the holding of views, and the counts below would
  // stay at 0.
  ParticipantTest() { kovra::media::setExternalVideoRenderFactory(nullptr); }
  // Both steps are needed: the view that gets bound comes from the pending queue, and a bind with
  // nothing pending changes nothing.
  void Bind(unsigned uid, void* view, int mode) {
    manager_.PendingView(nullptr, view, uid);
    manager_.BindUserView(uid, view, mode, nullptr);
  }
  // Null means either no record or a record without a view. The guard is released on return, so
  // the pointer is only good for comparing.
  void* ViewOf(unsigned uid) {
    auto p = manager_.LockParameters(uid);
    return p ? p->view.view : nullptr;
  }
  int a_ = 0, b_ = 0;
  ParticipantManager manager_;
};

TEST_F(ParticipantTest, PendThenBindCreatesTheRecordWithItsMode) {
  Bind(5, &a_, 2);
  EXPECT_EQ(&a_, ViewOf(5));
  EXPECT_EQ(1, manager_.views().Count(&a_));
  EXPECT_EQ(0u, manager_.pendingCount());
  int count = 0;
  EXPECT_EQ(-1, manager_.GetLastRequestedStreamType(5, count));
  // A mode of -1 is stored as 0.
  Bind(6, &b_, -1);
  auto p = manager_.LockParameters(6);
  ASSERT_TRUE(p);
  EXPECT_EQ(0, p->renderMode);
}

TEST_F(ParticipantTest, PendingTwiceReleasesTheFirstAndTheSecondBindFindsNothing) {
  manager_.PendingView(nullptr, &a_, 5);
  manager_.PendingView(nullptr, &b_, 5);
  // The second pending view replaces the first, whose hold is dropped although it was never bound.
  EXPECT_EQ(0, manager_.views().Count(&a_));
  manager_.BindUserView(5, &a_, 1, nullptr);  // mismatched: the pending view wins
  EXPECT_EQ(&b_, ViewOf(5));
  manager_.BindUserView(5, &b_, 1, nullptr);  // empty pending queue
  EXPECT_EQ(&b_, ViewOf(5));
  EXPECT_EQ(1, manager_.views().Count(&b_));
}

// A view belongs to one user at a time. Binding it to 7 takes it from 5, whose record stays
// without a view, and the count remains 1 instead of rising to 2.
TEST_F(ParticipantTest, ViewMovesFromOneUserToAnother) {
  Bind(5, &a_, 1);
  Bind(7, &a_, 1);
  EXPECT_EQ(nullptr, ViewOf(5));
  EXPECT_EQ(&a_, ViewOf(7));
  EXPECT_EQ(1, manager_.views().Count(&a_));
  EXPECT_EQ(2u, manager_.size());
}

// Binding the view a user already has is no new binding: mode 1 stands although the second call
// asks for 2, and the extra hold from the pending step is given back.
TEST_F(ParticipantTest, SameViewAgainKeepsTheBindingAndItsMode) {
  Bind(5, &a_, 1);
  Bind(5, &a_, 2);
  auto p = manager_.LockParameters(5);
  ASSERT_TRUE(p);
  EXPECT_EQ(1, p->renderMode);
  EXPECT_EQ(1, manager_.views().Count(&a_));
}

TEST_F(ParticipantTest, NullViewUnbinds) {
  Bind(5, &a_, 2);
  // A null view needs no pending step. The record survives, and its mode falls back to 0 whatever
  // mode the call passes.
  manager_.BindUserView(5, nullptr, 2, nullptr);
  EXPECT_EQ(nullptr, ViewOf(5));
  EXPECT_EQ(0, manager_.views().Count(&a_));
  auto p = manager_.LockParameters(5);
  ASSERT_TRUE(p);
  EXPECT_EQ(0, p->renderMode);
}

TEST_F(ParticipantTest, WithAFactoryNothingIsRetained) {
  kovra_test::RecordingFactory factory;
  kovra::media::setExternalVideoRenderFactory(&factory);
  Bind(5, &a_, 1);
  EXPECT_EQ(0, manager_.views().Count(&a_));
  EXPECT_EQ(&a_, ViewOf(5));
  // Released as it was taken, even with the factory gone meanwhile.
  kovra::media::setExternalVideoRenderFactory(nullptr);
  manager_.BindUserView(5, nullptr, 0, nullptr);
  EXPECT_EQ(0, manager_.views().Count(&a_));
  // The reverse case: this view was held because no factory was there at the time, so it has to be
  // released even though one is registered when it is unbound.
  Bind(6, &b_, 1);
  EXPECT_EQ(1, manager_.views().Count(&b_));
  kovra::media::setExternalVideoRenderFactory(&factory);
  manager_.BindUserView(6, nullptr, 0, nullptr);
  EXPECT_EQ(0, manager_.views().Count(&b_));
  kovra::media::setExternalVideoRenderFactory(nullptr);
}

TEST_F(ParticipantTest, EngineEndKeepsOnlyTheLocalUser) {
  Bind(0, &a_, 1);
  Bind(3, &b_, 1);
  manager_.CreateUser(9);
  manager_.SetEngine(true);
  // Remote users go with the engine, both 3 with its view and 9 without one; user 0 keeps its
  // record and its view.
  manager_.SetEngine(false);
  EXPECT_EQ(1u, manager_.size());
  EXPECT_EQ(&a_, ViewOf(0));
  EXPECT_EQ(0, manager_.views().Count(&b_));
}

TEST_F(ParticipantTest, ListsAndCounts) {
  manager_.CreateUser(4);
  EXPECT_EQ(1, manager_.getRemoteParticipants());
  manager_.CreateUser(0);
  EXPECT_EQ(1, manager_.getRemoteParticipants());
  Bind(8, &a_, 1);
  {
    auto p = manager_.LockParameters(8);
    // A packet time is what makes user 8 online. User 4 has none, and user 0 is not counted as
    // remote.
    p->lastPacketMs = 100;
  }
  EXPECT_EQ((std::vector<unsigned>{4, 8}), Drain([&] {
              std::queue<unsigned> q;
              manager_.GetRemoteParticipantList(q);
              return q;
            }()));
  std::queue<unsigned> online, invisible;
  manager_.GetOnlineRemoteParticipantList(online);
  manager_.GetInvisibleParticipantList(invisible);
  EXPECT_EQ((std::vector<unsigned>{8}), Drain(online));
  // Invisible means without a view and, unlike the other lists, includes the local user 0.
  EXPECT_EQ((std::vector<unsigned>{0, 4}), Drain(invisible));
}

TEST_F(ParticipantTest, RequestedStreamTypeCountsRepeats) {
  manager_.CreateUser(3);
  for (int i = 0; i < 3; ++i) manager_.SetRequestedStreamType(3, 1);
  int count = 0;
  EXPECT_EQ(1, manager_.GetLastRequestedStreamType(3, count));
  EXPECT_EQ(3, count);
  // A different type starts the count again at 1.
  manager_.SetRequestedStreamType(3, 0);
  EXPECT_EQ(0, manager_.GetLastRequestedStreamType(3, count));
  EXPECT_EQ(1, count);
}

TEST_F(ParticipantTest, AbsentUsersAnswerWithoutCreatingRecords) {
  int w = 11, h = 12, r = 13;
  EXPECT_EQ(-1, manager_.SetEnabled(1, 0));
  EXPECT_EQ(-1, manager_.SetRenderMode(1, 0));
  EXPECT_EQ(-1, manager_.GetWindowSize(1, w, h));
  // The output arguments keep the caller's values when the user is absent.
  EXPECT_EQ(11, w);
  EXPECT_FALSE(manager_.GetVideoSize(1, w, h, r));
  EXPECT_FALSE(manager_.isNewViewBound(1));
  EXPECT_EQ(-1, manager_.GetCurrentStreamType(1));
  EXPECT_EQ(0u, manager_.size());
  EXPECT_FALSE(manager_.LockParameters(1));
}

TEST_F(ParticipantTest, GuardReleasesTheTableEvenWhenTheRecordGoesMeanwhile) {
  manager_.CreateUser(3);
  {
    auto p = manager_.LockParameters(3);
    ASSERT_TRUE(p);
    manager_.SetEngine(false);  // same thread: the recursive lock lets it in
  }
  // Another thread can take the table now.
  std::thread other([&] { manager_.CreateUser(4); });
  // If the guard had kept the table locked after its record was removed, CreateUser would block
  // and this join would hang.
  other.join();
  EXPECT_EQ(1u, manager_.size());
}

TEST_F(ParticipantTest, ClearWaitsForTheEngineToGo) {
  Bind(0, &a_, 1);
  manager_.SetEngine(true);
  std::atomic<bool> cleared{false};
  std::thread app([&] {
    manager_.Clear(nullptr);
    cleared.store(true);
  });
  EXPECT_FALSE(cleared.load());
  // Clear on the other thread waits for this call, so the join below can return only after it.
  // User 0 would outlive the engine, hence the empty table is the work of Clear.
  manager_.SetEngine(false);
  app.join();
  EXPECT_TRUE(cleared.load());
  EXPECT_EQ(0u, manager_.size());
  EXPECT_EQ(0, manager_.views().Count(&a_));
}

// Binding creates the record and writes the uid into the first diagnostic slot; unbinding sets the
// slot back to 0. The registers are global, so they are reset before and after.
TEST(ParticipantCountersTest, CreateAndUnbindMoveTheDiagnosticSlot) {
  KovraRTC::jtagResetForTesting();
  KovraRTC::jtagEnable();
  ParticipantManager manager;
  int view = 0;
  manager.PendingView(nullptr, &view, 4097);
  manager.BindUserView(4097, &view, 1, nullptr);
  EXPECT_EQ(4097, KovraRTC::jtagReadRegister(KovraRTC::kJtagUserBase));
  manager.UnBindUserView(4097);
  EXPECT_EQ(0, KovraRTC::jtagReadRegister(KovraRTC::kJtagUserBase));
  KovraRTC::jtagResetForTesting();
}

}  // namespace
