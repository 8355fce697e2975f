// Doubly linked list of opaque pointers or unsigned values (the process
// thread's module list, render queues).
#pragma once

namespace KovraRTC {

class CriticalSectionWrapper;

class ListItem {
  friend class ListWrapper;

 public:
  explicit ListItem(const void* ptr);
  explicit ListItem(unsigned int item);
  virtual ~ListItem();

  void* GetItem() const;
  unsigned int GetUnsignedItem() const;

 protected:
  ListItem* next_;
  ListItem* prev_;

 private:
  const void* item_ptr_;
  const unsigned int item_;
};

class ListWrapper {
 public:
  ListWrapper();
  // Items still in the list are deleted (their payloads are not freed) and
  // the possible leak is traced.
  virtual ~ListWrapper();

  unsigned int GetSize() const;
  bool Empty() const;

  // Add a new item holding the payload; 0.
  int PushBack(const void* ptr);
  int PushBack(unsigned int item_id);
  int PushFront(const void* ptr);
  int PushFront(unsigned int item_id);

  // Unlink and delete the first or last item; -1 when the list is empty.
  int PopFront();
  int PopBack();

  // Walking; none past either end or for none.
  ListItem* First() const;
  ListItem* Last() const;
  ListItem* Next(ListItem* item) const;
  ListItem* Previous(ListItem* item) const;

  // Unlinks and deletes an item of this list; -1 for none or an item that is
  // not in this list.
  int Erase(ListItem* item);

  // Link new_item (not yet in any list; the list takes it over) after or
  // before an item of this list. With no existing item the new one is
  // appended, which is allowed only on an empty list. -1 for a null new item,
  // a missing existing item on a non-empty list, an existing item that is not
  // in this list, or a new item that is already linked.
  int Insert(ListItem* existing_previous_item, ListItem* new_item);
  int InsertBefore(ListItem* existing_next_item, ListItem* new_item);

  ListWrapper(const ListWrapper&) = delete;
  ListWrapper& operator=(const ListWrapper&) = delete;

 private:
  void PushBackImpl(ListItem* item);
  void PushFrontImpl(ListItem* item);
  // Callers hold the lock.
  bool Contains(const ListItem* item) const;
  bool IsLinked(const ListItem* item) const;
  void Unlink(ListItem* item);

  CriticalSectionWrapper* critical_section_;
  ListItem* first_;
  ListItem* last_;
  unsigned int size_;
};

}  // namespace KovraRTC
