#include "engine/commons/auto_ptr.h"

#include <utility>

#include <gtest/gtest.h>

namespace {

using kovra::util::AutoPtr;

// Counts releases; the object stays alive so the count can be read after.
struct counted {
  int releases = 0;
  void release() { ++releases; }
};

TEST(auto_ptr_test, releases_once_on_destruction) {
  counted c;
  {
    AutoPtr<counted> p(&c);
    EXPECT_TRUE(p);
    EXPECT_EQ(p.get(), &c);
    EXPECT_EQ(c.releases, 0);
  }
  EXPECT_EQ(c.releases, 1);
  {
    AutoPtr<counted> none;
    EXPECT_FALSE(none);
  }
}

TEST(auto_ptr_test, reset_releases_the_old_object_only_when_it_changes) {
  counted a, b;
  {
    AutoPtr<counted> p(&a);
    p.reset(&a);
    EXPECT_EQ(a.releases, 0);
    p.reset(&b);
    EXPECT_EQ(a.releases, 1);
    EXPECT_EQ(b.releases, 0);
    p.reset();
    EXPECT_EQ(b.releases, 1);
    EXPECT_FALSE(p);
  }
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(b.releases, 1);
}

TEST(auto_ptr_test, move_hands_over_without_release) {
  counted a, b;
  {
    AutoPtr<counted> p(&a);
    AutoPtr<counted> q(std::move(p));
    EXPECT_FALSE(p);
    EXPECT_EQ(q.get(), &a);
    AutoPtr<counted> r(&b);
    r = std::move(q);  // b is released, a moves on
    EXPECT_EQ(b.releases, 1);
    EXPECT_EQ(a.releases, 0);
  }
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(b.releases, 1);
}

// An engine-like object whose release takes the "wait" flag.
struct engine_like {
  int releases = 0;
  bool last_wait = true;
  void release(bool wait = true) {
    ++releases;
    last_wait = wait;
  }
};

TEST(auto_ptr_test, engine_release_does_not_wait) {
  engine_like e;
  { AutoPtr<engine_like> p(&e); }
  EXPECT_EQ(e.releases, 1);
  EXPECT_FALSE(e.last_wait);
}

struct fake_engine {
  int answer = 0;
  counted* object = nullptr;
  int last_id = 0;
  int queryInterface(int id, void** out) {
    last_id = id;
    if (answer != 0) return answer;
    *out = object;
    return 0;
  }
};

TEST(auto_ptr_test, query_interface_holds_the_answer_or_keeps_what_it_held) {
  counted first, second;
  fake_engine engine;
  engine.object = &first;
  AutoPtr<counted> p;
  EXPECT_TRUE(p.queryInterface(&engine, 3));
  EXPECT_EQ(engine.last_id, 3);
  EXPECT_EQ(p.get(), &first);

  engine.answer = -7;
  engine.object = &second;
  EXPECT_FALSE(p.queryInterface(&engine, 1));
  EXPECT_EQ(p.get(), &first);
  EXPECT_EQ(first.releases, 0);

  engine.answer = 0;
  EXPECT_TRUE(p.queryInterface(&engine, 2));
  EXPECT_EQ(p.get(), &second);
  EXPECT_EQ(first.releases, 1);

  EXPECT_FALSE(p.queryInterface(static_cast<fake_engine*>(nullptr), 2));
  EXPECT_EQ(p.get(), &second);
}

}  // namespace
