/*
 * Drives signals and receivers through connecting, emitting, disconnecting, copying and
 * destruction. A connection is known on both sides, so the tests check the signal's
 * connection_count as well as the receiver's signal_count or is_connected_to after either side
 * changes. Receivers mostly append to a shared log, which is compared with the exact expected call
 * order. A table of cases makes one change from inside a running handler and checks both that
 * emission and the next one.
 */
#include "engine/commons/sigslot.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using int_signal = sigslot::signal<sigslot::thread::st, int>;

// Records every call into a shared log as "<name>:<value>" and runs an
// optional action afterwards (to change things during an emission).
class recorder : public sigslot::has_slots<sigslot::thread::st> {
 public:
  recorder(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}

  void on_int(int value) {
    // Logged before the action runs, so a handler that destroys its own receiver still leaves its
    // entry.
    log_->push_back(name_ + ":" + std::to_string(value));
    if (action) {
      // The action may destroy this object; keep nothing after it.
      std::function<void()> act = action;
      // What runs is the local copy: the action may clear the member or destroy the recorder, and
      // either would otherwise destroy the function object in the middle of its own call.
      act();
    }
  }
  int on_int_returning(int value) {
    // The separator tells the handlers apart in the log: "=" here, ":" in on_int and "#" in the
    // const one.
    log_->push_back(name_ + "=" + std::to_string(value));
    return value * 2;
  }
  void on_int_const(int value) const { log_->push_back(name_ + "#" + std::to_string(value)); }

  const std::string& name() const { return name_; }
  std::function<void()> action;

 private:
  std::string name_;
  // Not owned. Recorders that share one log interleave their entries, which is how the tests see
  // the call order across receivers.
  std::vector<std::string>* log_;
};

using strings = std::vector<std::string>;

TEST(sigslot_test, signal_without_connections_does_nothing) {
  int_signal sig;
  EXPECT_EQ(sig.connection_count(), 0u);
  sig.emit(1);
  EXPECT_EQ(sig.connection_count(), 0u);
}

TEST(sigslot_test, connections_run_in_order_and_disconnect_removes_all_of_a_receiver) {
  strings log;
  recorder a("A", &log), b("B", &log);
  int_signal sig;
  sig.connect(&a, &recorder::on_int);
  sig.connect(&b, &recorder::on_int);
  sig.connect(&a, &recorder::on_int);
  EXPECT_EQ(sig.connection_count(), 3u);
  EXPECT_EQ(a.signal_count(), 1u);  // one signal, however many connections

  sig.emit(7);
  EXPECT_EQ(log, (strings{"A:7", "B:7", "A:7"}));

  sig.disconnect(&a);
  EXPECT_EQ(sig.connection_count(), 1u);
  EXPECT_FALSE(a.is_connected_to(&sig));
  EXPECT_TRUE(b.is_connected_to(&sig));
  log.clear();
  sig.emit(8);
  EXPECT_EQ(log, (strings{"B:8"}));

  // Disconnecting a receiver that has no connection leaves everything as is.
  sig.disconnect(&a);
  EXPECT_EQ(sig.connection_count(), 1u);
  EXPECT_TRUE(b.is_connected_to(&sig));
}

TEST(sigslot_test, handler_kinds_member_const_returning_and_callable) {
  strings log;
  recorder a("A", &log);
  int_signal sig;
  sig.connect(&a, &recorder::on_int_returning);  // return value ignored
  sig.connect(&a, &recorder::on_int_const);
  int sum = 0;
  // A callable has no object of its own to call, so the receiver passed with it decides how long
  // the connection lasts.
  sig.connect(&a, [&sum](int v) { sum += v; });
  sig.emit(3);
  sig.emit(4);
  EXPECT_EQ(log, (strings{"A=3", "A#3", "A=4", "A#4"}));
  EXPECT_EQ(sum, 7);
  // The callable is cut with its receiver like any other connection.
  sig.disconnect(&a);
  sig.emit(100);
  EXPECT_EQ(sum, 7);
}

TEST(sigslot_test, member_function_of_a_base_class) {
  // The member pointer below belongs to recorder while the receiver pointer is a derived*, so
  // connect has to accept two different class types.
  struct derived : recorder {
    using recorder::recorder;
  };
  strings log;
  derived d("D", &log);
  int_signal sig;
  sig.connect(&d, &recorder::on_int);
  sig.emit(5);
  EXPECT_EQ(log, (strings{"D:5"}));
}

TEST(sigslot_test, destroyed_receiver_leaves_every_signal) {
  strings log;
  recorder b("B", &log);
  int_signal s1, s2;
  {
    recorder a("A", &log);
    // The two signals hold the receivers in opposite order, so A is removed once from the front
    // and once from the back.
    s1.connect(&a, &recorder::on_int);
    s1.connect(&b, &recorder::on_int);
    s2.connect(&b, &recorder::on_int);
    s2.connect(&a, &recorder::on_int);
    EXPECT_EQ(a.signal_count(), 2u);
  }
  EXPECT_EQ(s1.connection_count(), 1u);
  EXPECT_EQ(s2.connection_count(), 1u);
  s1.emit(1);
  s2.emit(2);
  EXPECT_EQ(log, (strings{"B:1", "B:2"}));
}

TEST(sigslot_test, destroyed_signal_leaves_every_receiver) {
  strings log;
  auto a = std::make_unique<recorder>("A", &log);
  auto b = std::make_unique<recorder>("B", &log);
  int_signal keep;
  // This second signal outlives the first and shows that only the dead signal's entry goes: A's
  // count falls from 2 to 1, B's from 1 to 0.
  keep.connect(a.get(), &recorder::on_int);
  {
    auto sig = std::make_unique<int_signal>();
    sig->connect(a.get(), &recorder::on_int);
    sig->connect(b.get(), &recorder::on_int);
    EXPECT_EQ(a->signal_count(), 2u);
    sig.reset();
  }
  EXPECT_EQ(a->signal_count(), 1u);
  EXPECT_EQ(b->signal_count(), 0u);
  // Destroying the receivers now must not reach the freed signal.
  a.reset();
  b.reset();
  EXPECT_EQ(keep.connection_count(), 0u);
  keep.emit(1);
  EXPECT_TRUE(log.empty());
}

TEST(sigslot_test, disconnect_all_from_either_side) {
  strings log;
  recorder a("A", &log), b("B", &log);
  int_signal s1, s2;
  s1.connect(&a, &recorder::on_int);
  s1.connect(&b, &recorder::on_int);
  s2.connect(&a, &recorder::on_int);

  // Called on the receiver, this takes A off both signals and leaves B on s1. The later call on s1
  // starts from the signal and has to clear B's side too.
  a.disconnect_all();
  EXPECT_EQ(a.signal_count(), 0u);
  EXPECT_EQ(s1.connection_count(), 1u);
  EXPECT_EQ(s2.connection_count(), 0u);

  s1.disconnect_all();
  EXPECT_EQ(b.signal_count(), 0u);
  s1.emit(1);
  s2.emit(2);
  EXPECT_TRUE(log.empty());
}

TEST(sigslot_test, by_value_string_gives_each_handler_its_own_copy) {
  struct mutator : sigslot::has_slots<> {
    std::string seen;
    // Changes its parameter after recording it. If handlers shared one string, m2 would see
    // "hello-changed!" instead of "hello".
    void on(std::string s) {
      seen = s;
      s += "-changed";
    }
  };
  mutator m1, m2;
  sigslot::signal<sigslot::thread::st, std::string> sig;
  sig.connect(&m1, &mutator::on);
  std::string from_callable;
  sig.connect(&m2, [&from_callable](std::string s) {
    s.append("!");
    from_callable = s;
  });
  sig.connect(&m2, &mutator::on);
  std::string text = "hello";
  sig.emit(text);
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(m1.seen, "hello");
  EXPECT_EQ(from_callable, "hello!");
  EXPECT_EQ(m2.seen, "hello");  // not the string the callable appended to
}

TEST(sigslot_test, const_reference_and_several_arguments) {
  struct record {
    int a;
    std::string b;
  };
  struct sink : sigslot::has_slots<> {
    std::vector<std::string> got;
    // Folds all three arguments into one string: true, {1, "x"} and 2 give "t" + "x" + (1 + 2) =
    // "tx3".
    void on(bool flag, const record& r, int n) {
      got.push_back((flag ? "t" : "f") + r.b + std::to_string(r.a + n));
    }
  };
  sink s;
  sigslot::signal<sigslot::thread::st, bool, const record&, int> sig;
  sig.connect(&s, &sink::on);
  sig.emit(true, record{1, "x"}, 2);
  sigslot::signal<sigslot::thread::st> bare;
  int calls = 0;
  bare.connect(&s, [&calls] { ++calls; });
  bare.emit();
  EXPECT_EQ(s.got, (strings{"tx3"}));
  EXPECT_EQ(calls, 1);
}

// Changes made by a handler while the signal is emitting. Receivers r0..r3
// are connected in order; r1's handler makes the change during the first
// emission only.
using receivers = std::vector<std::unique_ptr<recorder>>;
// What a case may change. It is passed by reference, so a receiver reset or a signal deleted
// inside the handler is visible to the test body afterwards.
struct emission_env {
  int_signal* sig;
  receivers r;
  // Stays null except in the case that connects a receiver during the emission.
  std::unique_ptr<recorder> extra;
  strings log;
};

struct during_emission_case {
  const char* what;
  // A plain function pointer: the lambdas in the table capture nothing, so all they need has to
  // come through env.
  void (*change)(emission_env& env);
  strings first;   // calls of the emission that made the change
  strings second;  // calls of the next emission (when the signal still lives)
};

// The expected logs follow three rules. A connection removed before the walk reaches it is not
// called, removing one already called changes only the next emission, and one added during the
// walk waits for the next emission. r1 logs before its action runs, so "r1:1" appears in each
// first list, even when r1 destroys itself.
const during_emission_case kDuringEmissionCases[] = {
    {"disconnects itself", [](emission_env& e) { e.sig->disconnect(e.r[1].get()); },
     {"r0:1", "r1:1", "r2:1", "r3:1"},
     {"r0:2", "r2:2", "r3:2"}},
    {"disconnects a later receiver", [](emission_env& e) { e.sig->disconnect(e.r[2].get()); },
     {"r0:1", "r1:1", "r3:1"},
     {"r0:2", "r1:2", "r3:2"}},
    {"disconnects an earlier receiver", [](emission_env& e) { e.sig->disconnect(e.r[0].get()); },
     {"r0:1", "r1:1", "r2:1", "r3:1"},
     {"r1:2", "r2:2", "r3:2"}},
    {"destroys its own receiver", [](emission_env& e) { e.r[1].reset(); },
     {"r0:1", "r1:1", "r2:1", "r3:1"},
     {"r0:2", "r2:2", "r3:2"}},
    {"destroys a later receiver", [](emission_env& e) { e.r[3].reset(); },
     {"r0:1", "r1:1", "r2:1"},
     {"r0:2", "r1:2", "r2:2"}},
    {"connects a new receiver",
     [](emission_env& e) {
       // Stored in env so that the receiver outlives this handler; a local one would be destroyed,
       // and so disconnected, on return.
       e.extra = std::make_unique<recorder>("x", &e.log);
       e.sig->connect(e.extra.get(), &recorder::on_int);
     },
     {"r0:1", "r1:1", "r2:1", "r3:1"},
     {"r0:2", "r1:2", "r2:2", "r3:2", "x:2"}},
    {"disconnects everything", [](emission_env& e) { e.sig->disconnect_all(); },
     {"r0:1", "r1:1"},
     {}},
    {"destroys the signal",
     [](emission_env& e) {
       delete e.sig;
       // The null tells the test body to skip the second emission and turns its final delete into
       // a no-op.
       e.sig = nullptr;
     },
     {"r0:1", "r1:1"},
     {}},
};

class sigslot_during_emission_test : public ::testing::TestWithParam<during_emission_case> {};

// Emits 1 with r1's action armed, then 2 if the signal still exists. The signal's count must then
// equal the number of receivers that report being connected, so both sides have to agree after the
// change.
TEST_P(sigslot_during_emission_test, stays_safe) {
  const during_emission_case& c = GetParam();
  emission_env env;
  env.sig = new int_signal;
  for (int i = 0; i < 4; ++i) {
    env.r.push_back(std::make_unique<recorder>("r" + std::to_string(i), &env.log));
    env.sig->connect(env.r.back().get(), &recorder::on_int);
  }
  env.r[1]->action = [&env, change = c.change] {
    env.r[1]->action = nullptr;  // once; may destroy r[1] afterwards
    // env and change are captures of the copy that on_int is running, so they remain valid
    // although the stored action was just cleared.
    change(env);
  };

  env.sig->emit(1);
  EXPECT_EQ(env.log, c.first);
  env.log.clear();
  if (env.sig != nullptr) {
    env.sig->emit(2);
    EXPECT_EQ(env.log, c.second);
    size_t connected = 0;
    for (auto& rec : env.r) connected += (rec && rec->is_connected_to(env.sig)) ? 1 : 0;
    // The only case that creates this receiver also connects it, so it counts without a query: 4 +
    // 1 = 5 there.
    if (env.extra) connected += 1;
    EXPECT_EQ(env.sig->connection_count(), connected);
  } else {
    for (auto& rec : env.r) {
      if (rec) {
        EXPECT_EQ(rec->signal_count(), 0u);
      }
    }
  }
  // Receivers go first, so while the signal lives their destructors still have to remove
  // themselves from it.
  env.r.clear();
  env.extra.reset();
  delete env.sig;
}

INSTANTIATE_TEST_SUITE_P(cases, sigslot_during_emission_test,
                         ::testing::ValuesIn(kDuringEmissionCases),
                         [](const ::testing::TestParamInfo<during_emission_case>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "disconnects itself" becomes "disconnects_itself".
                           std::string name = info.param.what;
                           for (char& ch : name) {
                             if (ch == ' ') ch = '_';
                           }
                           return name;
                         });

TEST(sigslot_test, receiver_owning_the_signal_destroys_itself_from_its_handler) {
  // The common shape in the engine: an object raises its own signal and a
  // handler drops the object.
  struct owner : sigslot::has_slots<> {
    // Held by value, so deleting the owner destroys the signal while its emit is still on the
    // stack.
    int_signal changed;
  };
  strings log;
  auto* o = new owner;
  recorder before("before", &log), after("after", &log);
  o->changed.connect(&before, &recorder::on_int);
  // The owner is this connection's receiver and also holds the signal, so one delete removes both
  // sides during the walk. The emission has to end there, without calling "after".
  o->changed.connect(o, [o](int) { delete o; });
  o->changed.connect(&after, &recorder::on_int);
  o->changed.emit(1);
  EXPECT_EQ(log, (strings{"before:1"}));
  // Both recorders outlive the signal; had they kept a reference to it, their destructors would
  // reach into freed memory.
  EXPECT_EQ(before.signal_count(), 0u);
  EXPECT_EQ(after.signal_count(), 0u);
}

TEST(sigslot_test, nested_emission_defers_removal_until_the_outermost_ends) {
  strings log;
  int_signal sig;
  recorder a("A", &log), b("B", &log);
  sig.connect(&a, &recorder::on_int);
  sig.connect(&b, &recorder::on_int);
  int depth = 0;
  // emit(1) logs A:1 and enters with depth 0. The inner emit(2) logs A:2, where depth is 1 and the
  // action returns at once, then B:2. B is disconnected after that, so the outer walk never logs
  // B:1.
  a.action = [&] {
    if (depth++ > 0) return;
    sig.emit(2);          // A:2 B:2 inside A:1
    sig.disconnect(&b);   // then B leaves before the outer walk reaches it
  };
  sig.emit(1);
  EXPECT_EQ(log, (strings{"A:1", "A:2", "B:2"}));
  // Once the outer emission has returned, the removal is complete and B no longer counts.
  EXPECT_EQ(sig.connection_count(), 1u);
  log.clear();
  a.action = nullptr;
  sig.emit(3);
  EXPECT_EQ(log, (strings{"A:3"}));
}

TEST(sigslot_test, signal_destroyed_inside_a_nested_emission) {
  strings log;
  auto* sig = new int_signal;
  recorder a("A", &log), b("B", &log);
  sig->connect(&a, &recorder::on_int);
  sig->connect(&b, &recorder::on_int);
  int depth = 0;
  a.action = [&] {
    if (depth++ == 0) {
      sig->emit(2);
    } else {
      // Reached through the inner emission, with two emits of this signal on the stack. Neither
      // may touch the signal once its handler returns, and B, next in both walks, is not called.
      delete sig;
    }
  };
  sig->emit(1);
  // Both the inner and the outer emission stop where the signal died.
  EXPECT_EQ(log, (strings{"A:1", "A:2"}));
  EXPECT_EQ(a.signal_count(), 0u);
  EXPECT_EQ(b.signal_count(), 0u);
}

TEST(sigslot_test, copied_receiver_joins_with_member_connections_bound_to_itself) {
  strings log;
  int_signal sig;
  auto a = std::make_unique<recorder>("A", &log);
  int callable_calls = 0;
  sig.connect(a.get(), &recorder::on_int);
  sig.connect(a.get(), [&callable_calls](int) { ++callable_calls; });

  // Copying a receiver adds connections to the signal: the member one is repeated for the copy, so
  // the count goes from 2 to 3.
  recorder copy(*a);
  EXPECT_TRUE(copy.is_connected_to(&sig));
  EXPECT_EQ(sig.connection_count(), 3u);  // the callable stays with the source
  sig.emit(1);
  // The copy's member connection calls the copy (same name, but the log line
  // must survive the source's destruction below).
  EXPECT_EQ(log, (strings{"A:1", "A:1"}));
  EXPECT_EQ(callable_calls, 1);

  // Takes the source's two connections with it and leaves the copy's. Were that one still bound to
  // the source, the next emission would call a destroyed object.
  a.reset();
  log.clear();
  sig.emit(2);
  EXPECT_EQ(log, (strings{"A:2"}));
  EXPECT_EQ(callable_calls, 1);

  // Assignment keeps each object's own connections.
  strings other_log;
  recorder other("O", &other_log);
  // The name, log pointer and action are copied as usual; the connections are the exception.
  other = copy;
  EXPECT_FALSE(other.is_connected_to(&sig));
  EXPECT_TRUE(copy.is_connected_to(&sig));
}

TEST(sigslot_test, copied_receiver_handler_runs_on_the_copy) {
  struct counter : sigslot::has_slots<> {
    int count = 0;
    void on(int) { ++count; }
  };
  int_signal sig;
  counter src;
  sig.connect(&src, &counter::on);
  // Separate counters tell the two objects apart: a copied connection that still called the source
  // would give src 2 and dup 0.
  counter dup(src);
  sig.emit(0);
  EXPECT_EQ(src.count, 1);
  EXPECT_EQ(dup.count, 1);
}

TEST(sigslot_test, receiver_with_a_virtual_base_is_called_but_not_duplicated) {
  // C++ allows no static_cast from a virtual base down to the derived class, so a has_slots
  // pointer alone does not lead back to the counter. The copy is expected to start with no
  // connection.
  struct counter : virtual sigslot::has_slots<> {
    int count = 0;
    void on(int) { ++count; }
  };
  int_signal sig;
  counter src;
  sig.connect(&src, &counter::on);
  counter dup(src);
  sig.emit(0);
  EXPECT_EQ(src.count, 1);
  EXPECT_EQ(dup.count, 0);
  EXPECT_FALSE(dup.is_connected_to(&sig));
}

TEST(sigslot_test, copied_signal_reaches_the_same_receivers) {
  strings log;
  recorder a("A", &log);
  int_signal sig;
  sig.connect(&a, &recorder::on_int);
  {
    // The copy registers with A as a signal of its own, so A counts 2 until the scope ends. Its
    // destruction must leave the original's connection in place, which emit(2) confirms.
    int_signal copy(sig);
    EXPECT_EQ(a.signal_count(), 2u);
    copy.emit(1);
  }
  EXPECT_EQ(a.signal_count(), 1u);
  sig.emit(2);
  EXPECT_EQ(log, (strings{"A:1", "A:2"}));
}

}  // namespace
