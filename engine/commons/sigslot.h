// Typed single-threaded signals for wiring engine core components together.
//
// A component raises a `sigslot::signal`; every receiver connected to it (a
// class deriving from `sigslot::has_slots`) is called at once, in connection
// order, on the raising thread. Destroying either side cuts its connections,
// so neither side can call a dead object. Nothing is locked: a signal, its
// connections and its receivers belong to one thread (the engine thread).
//
// Changes during an emission. Handlers may connect, disconnect (themselves or
// others), destroy their own receiver, other receivers or even the signal
// while it is being raised. Emission stays safe by mark and sweep: while a
// signal is emitting, removed connections are only marked dead (and skipped
// if the walk has not reached them yet); they are freed when the outermost
// emission returns. Connections added during an emission are not called by
// it, only by later ones. A signal destroyed by one of its handlers stops the
// emission at once; its connections are kept alive until the outermost
// emission frame unwinds, so the handler that is running never loses its
// callable under itself.
//
// Copying. Copying a receiver registers the copy with every signal of the
// source: connections made with a member function are duplicated and bound
// to the copy. Connections made with a plain callable are not duplicated,
// because the signal cannot know what the callable captured (a copy would
// keep calling the source, and outlive it). Assigning a receiver keeps the
// connections of both sides as they were: connections belong to an object,
// not to its value. Copying a signal connects every receiver of the source to
// the copy as well; assigning signals is not allowed.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>

namespace sigslot {

namespace thread {
// The single-threaded policy: locks nothing.
class st {
 public:
  virtual ~st() = default;
};
}  // namespace thread

template <class Policy = thread::st>
class has_slots;

namespace internal {

// The argument-independent side of a signal, as receivers see it.
template <class Policy>
class _signal_base_lo {
 public:
  virtual ~_signal_base_lo() = default;
  // Drops every connection to the receiver; leaves the receiver's set alone.
  virtual void slot_disconnect(has_slots<Policy>* receiver) = 0;
  // Gives the new receiver a copy of the old receiver's connections.
  virtual void slot_duplicate(const has_slots<Policy>* old_receiver,
                              has_slots<Policy>* new_receiver) = 0;
};

template <class Policy, class... Args>
class _connection_base {
 public:
  virtual ~_connection_base() = default;
  virtual has_slots<Policy>* getdest() const = 0;
  virtual void emit(Args... args) = 0;
  virtual _connection_base* clone() const = 0;
  // Null when the connection cannot be moved to another receiver.
  virtual _connection_base* duplicate(has_slots<Policy>* new_receiver) const = 0;
};

// Whether a has_slots pointer can be turned back into the receiver class
// (not when the receiver derives virtually from has_slots).
template <class Dest, class Base, class = void>
struct can_downcast : std::false_type {};
template <class Dest, class Base>
struct can_downcast<Dest, Base,
                    std::void_t<decltype(static_cast<Dest*>(std::declval<Base*>()))>>
    : std::true_type {};

template <class Dest, class Policy, class... Args>
class _connection final : public _connection_base<Policy, Args...> {
 public:
  // The callable is handed the receiver at each call. A connection made
  // from a member function turns it back into the receiver class only then,
  // when the receiver is complete, which lets a copy of the receiver take
  // over such a connection while it is still being constructed.
  using callable = std::function<void(has_slots<Policy>*, Args...)>;

  _connection(has_slots<Policy>* dest, callable fn, bool rebindable)
      : dest_(dest), fn_(std::move(fn)), rebindable_(rebindable) {}

  has_slots<Policy>* getdest() const override { return dest_; }

  void emit(Args... args) override { fn_(dest_, std::forward<Args>(args)...); }

  _connection_base<Policy, Args...>* clone() const override {
    return new _connection(*this);
  }

  _connection_base<Policy, Args...>* duplicate(
      has_slots<Policy>* new_receiver) const override {
    if (!rebindable_ || new_receiver == nullptr) return nullptr;
    return new _connection(new_receiver, fn_, true);
  }

 private:
  has_slots<Policy>* dest_;
  callable fn_;
  bool rebindable_;  // calls a member function of whatever receiver it names
};

template <class Policy, class... Args>
class _signal_base : public _signal_base_lo<Policy> {
 public:
  using connection_t = _connection_base<Policy, Args...>;

  _signal_base() = default;

  _signal_base(const _signal_base& other) : _signal_base_lo<Policy>() {
    for (const node& n : other.connections_) {
      if (!n.live) continue;
      connections_.push_back(node{std::unique_ptr<connection_t>(n.conn->clone())});
      n.conn->getdest()->signal_connect(this);
    }
  }

  _signal_base& operator=(const _signal_base&) = delete;

  ~_signal_base() override {
    disconnect_all();
    if (frames_ != nullptr) {
      // Destroyed by one of its own handlers: every emission of this signal
      // on the stack stops, and the outermost keeps the connections (one of
      // which is running) until it unwinds.
      emit_frame* outer = frames_;
      for (emit_frame* f = frames_; f != nullptr; f = f->prev) {
        f->destroyed = true;
        outer = f;
      }
      outer->graveyard.splice(outer->graveyard.end(), connections_);
    }
  }

  // Removes every connection to the receiver.
  void disconnect(has_slots<Policy>* receiver) {
    if (remove_connections_to(receiver)) receiver->signal_disconnect(this);
  }

  void disconnect_all() {
    for (node& n : connections_) {
      if (!n.live) continue;
      n.live = false;
      n.conn->getdest()->signal_disconnect(this);
    }
    if (frames_ == nullptr) {
      connections_.clear();
    } else {
      sweep_pending_ = true;
    }
  }

  // Number of connections (dead ones awaiting the end of an emission are
  // not counted).
  std::size_t connection_count() const {
    std::size_t count = 0;
    for (const node& n : connections_) count += n.live ? 1 : 0;
    return count;
  }

  void slot_disconnect(has_slots<Policy>* receiver) override {
    remove_connections_to(receiver);
  }

  void slot_duplicate(const has_slots<Policy>* old_receiver,
                      has_slots<Policy>* new_receiver) override {
    // Bounded to the connections present now: the appended copies name the
    // new receiver and must not be walked again.
    if (connections_.empty()) return;
    auto last = std::prev(connections_.end());
    bool added = false;
    for (auto it = connections_.begin();; ++it) {
      if (it->live && it->conn->getdest() == old_receiver) {
        connection_t* copy = it->conn->duplicate(new_receiver);
        if (copy != nullptr) {
          connections_.push_back(node{std::unique_ptr<connection_t>(copy)});
          added = true;
        }
      }
      if (it == last) break;
    }
    if (added) new_receiver->signal_connect(this);
  }

 protected:
  struct node {
    std::unique_ptr<connection_t> conn;
    bool live = true;
  };
  using list_t = std::list<node>;

  // One per emission of this signal on the stack (emissions nest when a
  // handler raises the same signal again).
  struct emit_frame {
    emit_frame* prev = nullptr;
    bool destroyed = false;
    list_t graveyard;  // empty unless the signal died during the emission
  };

  void add_connection(connection_t* conn) {
    has_slots<Policy>* receiver = conn->getdest();
    connections_.push_back(node{std::unique_ptr<connection_t>(conn)});
    receiver->signal_connect(this);
  }

  // Calls every connection present when the emission starts, in order,
  // skipping those removed meanwhile.
  template <class... CallArgs>
  void emit_all(CallArgs&&... args) {
    if (connections_.empty()) return;
    emit_frame frame;
    frame.prev = frames_;
    frames_ = &frame;
    struct unwind {
      _signal_base* self;
      emit_frame* frame;
      ~unwind() {
        if (frame->destroyed) return;  // `self` is gone
        self->frames_ = frame->prev;
        if (self->frames_ == nullptr && self->sweep_pending_) self->sweep();
      }
    } guard{this, &frame};

    auto last = std::prev(connections_.end());
    for (auto it = connections_.begin();; ++it) {
      const bool at_last = (it == last);
      if (it->live) {
        it->conn->emit(args...);
        if (frame.destroyed) return;
      }
      if (at_last) break;
    }
  }

 private:
  // Returns whether any live connection to the receiver was removed.
  bool remove_connections_to(const has_slots<Policy>* receiver) {
    bool removed = false;
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->live && it->conn->getdest() == receiver) {
        removed = true;
        if (frames_ == nullptr) {
          it = connections_.erase(it);
          continue;
        }
        it->live = false;
        sweep_pending_ = true;
      }
      ++it;
    }
    return removed;
  }

  void sweep() {
    sweep_pending_ = false;
    connections_.remove_if([](const node& n) { return !n.live; });
  }

  Policy policy_;
  list_t connections_;
  emit_frame* frames_ = nullptr;
  bool sweep_pending_ = false;
};

}  // namespace internal

// The receiver base: remembers the signals it is connected to so that its
// destruction disconnects it from all of them.
template <class Policy>
class has_slots : public Policy {
 public:
  using sender_set = std::set<internal::_signal_base_lo<Policy>*, std::less<>>;

  has_slots() = default;

  // The copy joins every signal of the source (see the top of this file).
  has_slots(const has_slots& other) : Policy(other) {
    // slot_duplicate inserts into our own set, never into other's.
    for (internal::_signal_base_lo<Policy>* sender : other.senders_) {
      sender->slot_duplicate(&other, this);
    }
  }

  // Connections stay with the objects they were made for.
  has_slots& operator=(const has_slots&) { return *this; }

  ~has_slots() override { disconnect_all(); }

  // Cuts every connection to this receiver, in every signal.
  void disconnect_all() {
    for (internal::_signal_base_lo<Policy>* sender : senders_) {
      sender->slot_disconnect(this);
    }
    senders_.clear();
  }

  // Number of signals this receiver is connected to.
  std::size_t signal_count() const { return senders_.size(); }

  bool is_connected_to(const internal::_signal_base_lo<Policy>* sender) const {
    return senders_.count(sender) != 0;
  }

 private:
  template <class, class...>
  friend class internal::_signal_base;

  void signal_connect(internal::_signal_base_lo<Policy>* sender) { senders_.insert(sender); }
  void signal_disconnect(internal::_signal_base_lo<Policy>* sender) { senders_.erase(sender); }

  sender_set senders_;
};

// A typed signal: `signal<thread::st, int, const std::string&>`.
template <class Policy, class... Args>
class signal : public internal::_signal_base<Policy, Args...> {
 public:
  signal() = default;
  signal(const signal&) = default;
  signal& operator=(const signal&) = delete;

  // Connects a member function of the receiver (or of one of its bases);
  // its return value, if any, is ignored.
  template <class Dest, class Class, class Ret, class... Params>
  void connect(Dest* receiver, Ret (Class::*handler)(Params...)) {
    connect_member<Dest>(receiver, handler);
  }
  template <class Dest, class Class, class Ret, class... Params>
  void connect(Dest* receiver, Ret (Class::*handler)(Params...) const) {
    connect_member<Dest>(receiver, handler);
  }

  // Connects a callable on behalf of the receiver: the connection lives as
  // long as the receiver and the signal both do. Connecting twice makes two
  // connections.
  template <class Dest, class Callable,
            class = std::enable_if_t<!std::is_member_function_pointer_v<std::decay_t<Callable>>>>
  void connect(Dest* receiver, Callable&& fn) {
    this->add_connection(new internal::_connection<Dest, Policy, Args...>(
        receiver,
        [fn = std::forward<Callable>(fn)](has_slots<Policy>*, Args... args) mutable {
          fn(std::forward<Args>(args)...);
        },
        false));
  }

  // Calls every connection in connection order. Arguments passed by value
  // are copied once for each connection.
  void emit(Args... args) { this->emit_all(args...); }

 private:
  template <class Dest, class Handler>
  void connect_member(Dest* receiver, Handler handler) {
    static_assert(std::is_invocable_v<Handler, Dest*, Args...>,
                  "the handler must take the signal's arguments");
    using connection = internal::_connection<Dest, Policy, Args...>;
    if constexpr (internal::can_downcast<Dest, has_slots<Policy>>::value) {
      this->add_connection(new connection(
          receiver,
          [handler](has_slots<Policy>* dest, Args... args) {
            (static_cast<Dest*>(dest)->*handler)(std::forward<Args>(args)...);
          },
          true));
    } else {
      // A virtual base cannot be cast back: the call stays with this object.
      this->add_connection(new connection(
          receiver,
          [handler, receiver](has_slots<Policy>*, Args... args) {
            (receiver->*handler)(std::forward<Args>(args)...);
          },
          false));
    }
  }
};

}  // namespace sigslot
