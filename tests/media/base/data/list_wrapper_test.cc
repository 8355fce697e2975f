/*
 * Exercises a doubly linked list whose items carry either a pointer or an unsigned number.
 * Contents are read once along the next links and once along the previous links, since a list can
 * look right one way and be broken the other. Calls that change the list return 0 on success and
 * -1 on refusal. An item passed in successfully belongs to the list, while a refused one stays
 * with the caller. Lists are drained before they go out of scope, because destroying a non-empty
 * one writes a trace line; the last test does that on purpose.
 */
#include "media/base/data/list_wrapper.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "media/base/system/trace/trace.h"
#include "tests/media/base/system/trace/trace_test_util.h"

namespace KovraRTC {
namespace {

// Reads the numeric payload, so an item that carries a pointer would show up as 0.
std::vector<unsigned int> Forward(const ListWrapper& list) {
  std::vector<unsigned int> values;
  for (ListItem* item = list.First(); item != nullptr; item = list.Next(item)) {
    values.push_back(item->GetUnsignedItem());
  }
  return values;
}

// Starts at the last item and follows the previous links only, which catches an insert or erase
// that updated just one of an item's two neighbours.
std::vector<unsigned int> Backward(const ListWrapper& list) {
  std::vector<unsigned int> values;
  for (ListItem* item = list.Last(); item != nullptr; item = list.Previous(item)) {
    values.push_back(item->GetUnsignedItem());
  }
  return values;
}

TEST(ListWrapperTest, PushAndPopAtBothEnds) {
  ListWrapper list;
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(nullptr, list.First());
  EXPECT_EQ(nullptr, list.Last());
  // Popping an empty list returns -1, which is what ends the drain loops in the tests below.
  EXPECT_EQ(-1, list.PopFront());
  EXPECT_EQ(-1, list.PopBack());

  EXPECT_EQ(0, list.PushBack(2u));
  EXPECT_EQ(0, list.PushBack(3u));
  EXPECT_EQ(0, list.PushFront(1u));
  EXPECT_EQ(0, list.PushFront(0u));
  EXPECT_EQ(4u, list.GetSize());
  EXPECT_FALSE(list.Empty());
  EXPECT_EQ((std::vector<unsigned int>{0, 1, 2, 3}), Forward(list));
  EXPECT_EQ((std::vector<unsigned int>{3, 2, 1, 0}), Backward(list));

  EXPECT_EQ(0, list.PopFront());
  EXPECT_EQ(0, list.PopBack());
  EXPECT_EQ((std::vector<unsigned int>{1, 2}), Forward(list));
  EXPECT_EQ(0, list.PopBack());
  // Removing the final item must clear the end pointers as well as the count, or Last() would hand
  // out an item that is gone.
  EXPECT_EQ(0, list.PopBack());
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(0u, list.GetSize());
  EXPECT_EQ(nullptr, list.Last());
}

TEST(ListWrapperTest, ItemsCarryOnePayload) {
  int target = 7;
  ListWrapper list;
  // The payload is the address of a local variable, so popping may delete the item but not what it
  // points at.
  list.PushBack(&target);
  list.PushBack(42u);
  EXPECT_EQ(&target, list.First()->GetItem());
  // The payload that was not set reads as 0 or null. An item holding the number 0 therefore looks
  // the same as a pointer item through GetUnsignedItem().
  EXPECT_EQ(0u, list.First()->GetUnsignedItem());
  EXPECT_EQ(nullptr, list.Last()->GetItem());
  EXPECT_EQ(42u, list.Last()->GetUnsignedItem());
  EXPECT_EQ(nullptr, list.Next(nullptr));
  EXPECT_EQ(nullptr, list.Previous(nullptr));
  list.PopFront();
  list.PopFront();
}

TEST(ListWrapperTest, EraseUnlinksFromAnyPosition) {
  struct Case {
    unsigned int erased;
    std::vector<unsigned int> left;
  };
  // The three rows erase the first, the middle and the last item, which differ in whether a
  // neighbour or an end pointer has to be relinked.
  const Case cases[] = {{0, {1, 2}}, {1, {0, 2}}, {2, {0, 1}}};
  for (const Case& c : cases) {
    ListWrapper list;
    for (unsigned int v = 0; v < 3; ++v) list.PushBack(v);
    ListItem* item = list.First();
    while (item->GetUnsignedItem() != c.erased) item = list.Next(item);
    EXPECT_EQ(0, list.Erase(item));
    EXPECT_EQ(c.left, Forward(list));
    // Walking backward must give the remaining values in reverse: after erasing 1 that is 2, 0.
    EXPECT_EQ(std::vector<unsigned int>(c.left.rbegin(), c.left.rend()), Backward(list));
    EXPECT_EQ(2u, list.GetSize());
    while (list.PopFront() == 0) {
    }
  }
  ListWrapper list;
  EXPECT_EQ(-1, list.Erase(nullptr));
}

TEST(ListWrapperTest, EraseRefusesAnItemOfAnotherList) {
  ListWrapper a;
  ListWrapper b;
  a.PushBack(1u);
  b.PushBack(2u);
  // Unlinking the item here would lower the count of a while b lost the node, so both sizes are
  // checked afterwards.
  EXPECT_EQ(-1, a.Erase(b.First()));
  EXPECT_EQ(1u, a.GetSize());
  EXPECT_EQ(1u, b.GetSize());
  a.PopFront();
  b.PopFront();
}

// Without an existing item there is no position to insert at, unless the list is empty and the new
// item becomes both first and last.
TEST(ListWrapperTest, InsertWithNoExistingItemOnlyOnAnEmptyList) {
  ListWrapper list;
  ListItem* only = new ListItem(5u);
  EXPECT_EQ(0, list.Insert(nullptr, only));
  EXPECT_EQ(only, list.First());
  EXPECT_EQ(only, list.Last());
  EXPECT_EQ(1u, list.GetSize());

  // Each call below fails and leaves the item with the caller, so the unique_ptr has to free it.
  std::unique_ptr<ListItem> refused(new ListItem(6u));
  EXPECT_EQ(-1, list.Insert(nullptr, refused.get()));
  EXPECT_EQ(-1, list.InsertBefore(nullptr, refused.get()));
  EXPECT_EQ(-1, list.Insert(only, nullptr));
  EXPECT_EQ(1u, list.GetSize());

  ListWrapper other;
  ListItem* first = new ListItem(9u);
  EXPECT_EQ(0, other.InsertBefore(nullptr, first));
  EXPECT_EQ(first, other.First());
  // The item is already linked: inserting it again would corrupt the list.
  EXPECT_EQ(-1, other.Insert(first, first));
  // An existing item from another list is refused.
  EXPECT_EQ(-1, list.Insert(first, refused.get()));
  list.PopFront();
  other.PopFront();
}

// Starting from 1, 3: 2 goes after 1, 4 after 3, 0 before 1 and 25 before 3, giving 0, 1, 2, 25,
// 3, 4. The pointers one and three stay usable throughout, since inserting only relinks
// neighbours.
TEST(ListWrapperTest, InsertAfterAndBefore) {
  ListWrapper list;
  list.PushBack(1u);
  list.PushBack(3u);
  ListItem* one = list.First();
  ListItem* three = list.Last();
  EXPECT_EQ(0, list.Insert(one, new ListItem(2u)));
  EXPECT_EQ(0, list.Insert(three, new ListItem(4u)));  // After the last.
  EXPECT_EQ(0, list.InsertBefore(one, new ListItem(0u)));  // Before the first.
  EXPECT_EQ(0, list.InsertBefore(three, new ListItem(25u)));
  EXPECT_EQ((std::vector<unsigned int>{0, 1, 2, 25, 3, 4}), Forward(list));
  EXPECT_EQ((std::vector<unsigned int>{4, 3, 25, 2, 1, 0}), Backward(list));
  EXPECT_EQ(6u, list.GetSize());
  while (list.PopBack() == 0) {
  }
}

TEST(ListWrapperTest, DestroyingANonEmptyListTracesThePossibleLeak) {
  testing_util::ScopedLevelFilter filter(kTraceMemory);
  Trace::CreateTrace();
  testing_util::RecordingCallback recorder;
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder));
  {
    // The inner block ends the list's life here, so its destructor runs before the flush and the
    // check.
    ListWrapper empty;
  }
  // Flushing first matters: a line still waiting to be delivered would make the recorder look
  // empty.
  Trace::Flush();
  EXPECT_TRUE(recorder.TextsWith("Potential memory leak in ListWrapper").empty());
  {
    int payload = 0;
    ListWrapper list;
    list.PushBack(&payload);
    list.PushBack(1u);
  }
  Trace::Flush();
  const auto lines = recorder.TextsWith("Potential memory leak in ListWrapper");
  // Two items are left behind but one line is expected: the trace is per list, not per item.
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].find("MEMORY  "));
  // The recorder is a local object, so it is unregistered before the trace is returned and before
  // it goes out of scope.
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
}

}  // namespace
}  // namespace KovraRTC
