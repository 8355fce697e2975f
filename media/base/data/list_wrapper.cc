/*
 * Keeps a doubly linked list of nodes that each carry an opaque pointer or an unsigned value; the
 * list owns the nodes, not what they point to. Pushes allocate a node and link it under the lock,
 * while pops and Erase share Unlink and then delete the node. The walking methods take no lock, so
 * a caller that iterates while another thread changes the list must provide its own exclusion.
 */
#include "media/base/data/list_wrapper.h"

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

// The payload field not in use is set to null or 0, and nothing records which kind the item holds;
// the reader has to know.
ListItem::ListItem(const void* ptr) : next_(nullptr), prev_(nullptr), item_ptr_(ptr), item_(0) {}

ListItem::ListItem(unsigned int item)
    : next_(nullptr), prev_(nullptr), item_ptr_(nullptr), item_(item) {}

ListItem::~ListItem() {}

void* ListItem::GetItem() const { return const_cast<void*>(item_ptr_); }

unsigned int ListItem::GetUnsignedItem() const { return item_; }

ListWrapper::ListWrapper()
    : critical_section_(CriticalSectionWrapper::CreateCriticalSection()),
      first_(nullptr),
      last_(nullptr),
      size_(0) {}

ListWrapper::~ListWrapper() {
  if (!Empty()) {
    // The payloads belong to the owner, who should have emptied the list.
    Trace::Add(kTraceMemory, kTraceUtility, -1, "Potential memory leak in ListWrapper");
    while (PopFront() == 0) {
    }
  }
  // Deleted last, because Empty and PopFront above still lock it.
  delete critical_section_;
}

unsigned int ListWrapper::GetSize() const {
  CriticalSectionScoped lock(critical_section_);
  return size_;
}

bool ListWrapper::Empty() const {
  CriticalSectionScoped lock(critical_section_);
  return first_ == nullptr;
}

int ListWrapper::PushBack(const void* ptr) {
  PushBackImpl(new ListItem(ptr));
  return 0;
}

int ListWrapper::PushBack(unsigned int item_id) {
  PushBackImpl(new ListItem(item_id));
  return 0;
}

int ListWrapper::PushFront(const void* ptr) {
  PushFrontImpl(new ListItem(ptr));
  return 0;
}

int ListWrapper::PushFront(unsigned int item_id) {
  PushFrontImpl(new ListItem(item_id));
  return 0;
}

// The list is empty exactly when first_ and last_ are both null and size_ is 0. The null test on
// last_ keeps this true: the first item pushed becomes both ends.
void ListWrapper::PushBackImpl(ListItem* item) {
  CriticalSectionScoped lock(critical_section_);
  item->prev_ = last_;
  item->next_ = nullptr;
  if (last_ != nullptr) {
    last_->next_ = item;
  } else {
    first_ = item;
  }
  last_ = item;
  ++size_;
}

void ListWrapper::PushFrontImpl(ListItem* item) {
  CriticalSectionScoped lock(critical_section_);
  item->next_ = first_;
  item->prev_ = nullptr;
  if (first_ != nullptr) {
    first_->prev_ = item;
  } else {
    last_ = item;
  }
  first_ = item;
  ++size_;
}

// Only the node is deleted, so read a pointer payload through First() before popping or it is lost
// to the caller.
int ListWrapper::PopFront() {
  CriticalSectionScoped lock(critical_section_);
  if (first_ == nullptr) return -1;
  ListItem* item = first_;
  Unlink(item);
  delete item;
  return 0;
}

int ListWrapper::PopBack() {
  CriticalSectionScoped lock(critical_section_);
  if (last_ == nullptr) return -1;
  ListItem* item = last_;
  Unlink(item);
  delete item;
  return 0;
}

ListItem* ListWrapper::First() const { return first_; }

ListItem* ListWrapper::Last() const { return last_; }

// Reads the item directly, so the item must still exist: fetch the successor before erasing the
// current one.
ListItem* ListWrapper::Next(ListItem* item) const {
  return item != nullptr ? item->next_ : nullptr;
}

ListItem* ListWrapper::Previous(ListItem* item) const {
  return item != nullptr ? item->prev_ : nullptr;
}

// Contains compares addresses without reading through item, at the cost of a linear walk.
int ListWrapper::Erase(ListItem* item) {
  if (item == nullptr) return -1;
  CriticalSectionScoped lock(critical_section_);
  // Unlinking an item of another list would corrupt both.
  if (!Contains(item)) return -1;
  Unlink(item);
  delete item;
  return 0;
}

// The list owns new_item only when 0 is returned; after -1 it is still the caller's to delete.
int ListWrapper::Insert(ListItem* existing_previous_item, ListItem* new_item) {
  if (new_item == nullptr) return -1;
  CriticalSectionScoped lock(critical_section_);
  if (IsLinked(new_item)) return -1;
  if (existing_previous_item == nullptr) {
    if (first_ != nullptr) return -1;
    // PushBackImpl locks again while this method holds the lock, so the critical section has to be
    // re-entrant for one thread.
    PushBackImpl(new_item);
    return 0;
  }
  if (!Contains(existing_previous_item)) return -1;
  new_item->prev_ = existing_previous_item;
  new_item->next_ = existing_previous_item->next_;
  // Inserting X after B in A, B, C sets C's prev_ to X. This must happen before B's next_ is
  // overwritten, since that is the only path to C.
  if (existing_previous_item->next_ != nullptr) {
    existing_previous_item->next_->prev_ = new_item;
  } else {
    last_ = new_item;
  }
  existing_previous_item->next_ = new_item;
  ++size_;
  return 0;
}

int ListWrapper::InsertBefore(ListItem* existing_next_item, ListItem* new_item) {
  if (new_item == nullptr) return -1;
  CriticalSectionScoped lock(critical_section_);
  if (IsLinked(new_item)) return -1;
  if (existing_next_item == nullptr) {
    if (first_ != nullptr) return -1;
    PushBackImpl(new_item);
    return 0;
  }
  if (!Contains(existing_next_item)) return -1;
  new_item->next_ = existing_next_item;
  new_item->prev_ = existing_next_item->prev_;
  if (existing_next_item->prev_ != nullptr) {
    existing_next_item->prev_->next_ = new_item;
  } else {
    first_ = new_item;
  }
  existing_next_item->prev_ = new_item;
  ++size_;
  return 0;
}

bool ListWrapper::Contains(const ListItem* item) const {
  for (const ListItem* it = first_; it != nullptr; it = it->next_) {
    if (it == item) return true;
  }
  return false;
}

bool ListWrapper::IsLinked(const ListItem* item) const {
  // A lone item of some list has no neighbours; it is caught when it is ours.
  return item->next_ != nullptr || item->prev_ != nullptr || item == first_;
}

// The item must be in this list, or size_ would drop wrongly. Removing the sole item, which has no
// neighbours, takes both else branches and leaves first_ and last_ null.
void ListWrapper::Unlink(ListItem* item) {
  if (item->prev_ != nullptr) {
    item->prev_->next_ = item->next_;
  } else {
    first_ = item->next_;
  }
  if (item->next_ != nullptr) {
    item->next_->prev_ = item->prev_;
  } else {
    last_ = item->prev_;
  }
  item->next_ = nullptr;
  item->prev_ = nullptr;
  --size_;
}

}  // namespace KovraRTC
