// Typed parameter items: each holds the current value of one key, registers
// itself with the parameter registry under that key, checks the JSON kind of
// a value the application sets and answers the value when it is read.
// Engine components read and write the typed values directly (a direct
// write bypasses callbacks and filters). Engine thread only.
//
// Items register at the end of their own constructor, so a value already
// pending for the key is applied to the complete item; they unregister
// first thing in their destructor.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/rtc/core/rtc_parameters.h"

struct cJSON;

namespace kovra {
namespace rtc {

// JSON conversions of the item value types. parse_value checks the kind and
// writes the value only when it fits; to_any makes a new node the caller
// owns (null when there is nothing to answer).
template <class T>
struct ParameterConvertor;

template <>
struct ParameterConvertor<bool> {
  // true or false only.
  static bool parse_value(const cJSON* node, bool& value);
  static cJSON* to_any(const bool& value);
};

template <>
struct ParameterConvertor<int> {
  // A number, taken as its integer value.
  static bool parse_value(const cJSON* node, int& value);
  static cJSON* to_any(const int& value);
};

template <>
struct ParameterConvertor<unsigned short> {
  // A number, its integer value cut to 16 bits.
  static bool parse_value(const cJSON* node, unsigned short& value);
  static cJSON* to_any(const unsigned short& value);
};

template <>
struct ParameterConvertor<std::string> {
  static bool parse_value(const cJSON* node, std::string& value);
  static cJSON* to_any(const std::string& value);
};

template <>
struct ParameterConvertor<JsonWrapper> {
  // Any value; a deep copy is kept.
  static bool parse_value(const cJSON* node, JsonWrapper& value);
  static cJSON* to_any(const JsonWrapper& value);
};

namespace parameter_detail {
// Array answers of the multi-value items carry booleans as the numbers 0
// and 1, the way the int convertor writes them.
template <class T>
inline cJSON* element_any(const T& value) {
  return ParameterConvertor<T>::to_any(value);
}
template <>
inline cJSON* element_any<bool>(const bool& value) {
  return ParameterConvertor<int>::to_any(value ? 1 : 0);
}

// The elements of an array of exactly `count` members, or false.
bool array_elements(const cJSON* node, int count, const cJSON** elements);
// Fills out with a new array of the given nodes (taking them over).
void answer_array(JsonWrapper& out, std::initializer_list<cJSON*> elements);
}  // namespace parameter_detail

// Registration shared by every item.
class ParameterItem : public IRtcParameter {
 public:
  ParameterItem(const ParameterItem&) = delete;
  ParameterItem& operator=(const ParameterItem&) = delete;

  const std::string& key() const { return key_; }
  // False when another handler already had the key.
  bool isRegistered() const { return registered_; }

 protected:
  ParameterItem(RtcParameters& registry, const char* key) : registry_(registry), key_(key) {}
  ~ParameterItem() { detach(); }

  void attach() { registered_ = registry_.registerHandler(key_, this); }
  void detach() {
    if (registered_) registry_.unregisterHandler(key_);
    registered_ = false;
  }

  RtcParameters& registry_;
  const std::string key_;

 private:
  bool registered_ = false;
};

// Tag for the constructors that leave registering to a derived class.
struct DeferAttach {};

template <class T>
class ParameterHelper : public ParameterItem {
 public:
  ParameterHelper(RtcParameters& registry, const char* key, T value = T())
      : ParameterHelper(registry, key, std::move(value), DeferAttach()) {
    attach();
  }
  ~ParameterHelper() { detach(); }

  const T& get() const { return value_; }
  // Direct write: no filter, no callback.
  void set(T value) { value_ = std::move(value); }

  int onSetParameter(const std::string&, const cJSON* node) override {
    T parsed{};
    if (!ParameterConvertor<T>::parse_value(node, parsed)) return kParameterInvalid;
    const int r = filter(parsed);
    if (r != 0) return r;
    value_ = std::move(parsed);
    changed();
    return 0;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper& out) override {
    if (cJSON* node = ParameterConvertor<T>::to_any(value_)) out.assign(node);
    return 0;
  }

 protected:
  ParameterHelper(RtcParameters& registry, const char* key, T value, DeferAttach)
      : ParameterItem(registry, key), value_(std::move(value)) {}
  // Before storing: non-zero refuses the value (and is returned).
  virtual int filter(T&) { return 0; }
  // After storing.
  virtual void changed() {}

  T value_;
};

// Calls its change callback with the new value after storing it.
template <class T>
class ParameterHelperWithSink : public ParameterHelper<T> {
 public:
  using Callback = std::function<void(const T&)>;

  ParameterHelperWithSink(RtcParameters& registry, const char* key, T value = T())
      : ParameterHelper<T>(registry, key, std::move(value), DeferAttach()) {
    this->attach();
  }
  ~ParameterHelperWithSink() { this->detach(); }

  // An empty callable clears it.
  void setCallback(Callback callback) { callback_ = std::move(callback); }
  void clearCallback() { callback_ = nullptr; }
  bool hasCallback() const { return static_cast<bool>(callback_); }

 protected:
  void changed() override {
    if (callback_) callback_(this->value_);
  }

 private:
  Callback callback_;
};

// Asks its filter before storing; the filter may refuse or adjust the value.
template <class T>
class ParameterHelperWithFilter : public ParameterHelper<T> {
 public:
  using Filter = std::function<int(T&)>;

  ParameterHelperWithFilter(RtcParameters& registry, const char* key, T value = T())
      : ParameterHelper<T>(registry, key, std::move(value), DeferAttach()) {
    this->attach();
  }
  ~ParameterHelperWithFilter() { this->detach(); }

  void setFilter(Filter filter) { filter_ = std::move(filter); }
  void clearFilter() { filter_ = nullptr; }
  bool hasFilter() const { return static_cast<bool>(filter_); }

 protected:
  int filter(T& value) override { return filter_ ? filter_(value) : 0; }

 private:
  Filter filter_;
};

// Two values set and answered as a two-element array.
template <class T1, class T2>
class ParameterHelper2 : public ParameterItem {
 public:
  ParameterHelper2(RtcParameters& registry, const char* key, T1 first, T2 second)
      : ParameterHelper2(registry, key, std::move(first), std::move(second), DeferAttach()) {
    attach();
  }
  ~ParameterHelper2() { detach(); }

  const T1& first() const { return first_; }
  const T2& second() const { return second_; }
  void set(T1 first, T2 second) {
    first_ = std::move(first);
    second_ = std::move(second);
  }

  // Writes both values only when the node is an array of exactly two
  // elements of the right kinds.
  static bool parse_value(const cJSON* node, T1& first, T2& second) {
    const cJSON* e[2];
    if (!parameter_detail::array_elements(node, 2, e)) return false;
    T1 a{};
    T2 b{};
    if (!ParameterConvertor<T1>::parse_value(e[0], a) ||
        !ParameterConvertor<T2>::parse_value(e[1], b))
      return false;
    first = std::move(a);
    second = std::move(b);
    return true;
  }

  int onSetParameter(const std::string&, const cJSON* node) override {
    T1 a{};
    T2 b{};
    if (!parse_value(node, a, b)) return kParameterInvalid;
    const int r = filter(a, b);
    if (r != 0) return r;
    set(std::move(a), std::move(b));
    return 0;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper& out) override {
    parameter_detail::answer_array(
        out, {parameter_detail::element_any(first_), parameter_detail::element_any(second_)});
    return 0;
  }

 protected:
  ParameterHelper2(RtcParameters& registry, const char* key, T1 first, T2 second, DeferAttach)
      : ParameterItem(registry, key), first_(std::move(first)), second_(std::move(second)) {}
  virtual int filter(T1&, T2&) { return 0; }

  T1 first_;
  T2 second_;
};

template <class T1, class T2>
class ParameterHelperWithFilter2 : public ParameterHelper2<T1, T2> {
 public:
  using Filter = std::function<int(T1&, T2&)>;

  ParameterHelperWithFilter2(RtcParameters& registry, const char* key, T1 first, T2 second)
      : ParameterHelper2<T1, T2>(registry, key, std::move(first), std::move(second),
                                 DeferAttach()) {
    this->attach();
  }
  ~ParameterHelperWithFilter2() { this->detach(); }

  void setFilter(Filter filter) { filter_ = std::move(filter); }
  void clearFilter() { filter_ = nullptr; }
  bool hasFilter() const { return static_cast<bool>(filter_); }

 protected:
  int filter(T1& first, T2& second) override { return filter_ ? filter_(first, second) : 0; }

 private:
  Filter filter_;
};

// Three values set and answered as a three-element array.
template <class T1, class T2, class T3>
class ParameterHelper3 : public ParameterItem {
 public:
  ParameterHelper3(RtcParameters& registry, const char* key, T1 first, T2 second, T3 third)
      : ParameterHelper3(registry, key, std::move(first), std::move(second), std::move(third),
                         DeferAttach()) {
    attach();
  }
  ~ParameterHelper3() { detach(); }

  const T1& first() const { return first_; }
  const T2& second() const { return second_; }
  const T3& third() const { return third_; }
  void set(T1 first, T2 second, T3 third) {
    first_ = std::move(first);
    second_ = std::move(second);
    third_ = std::move(third);
  }

  static bool parse_value(const cJSON* node, T1& first, T2& second, T3& third) {
    const cJSON* e[3];
    if (!parameter_detail::array_elements(node, 3, e)) return false;
    T1 a{};
    T2 b{};
    T3 c{};
    if (!ParameterConvertor<T1>::parse_value(e[0], a) ||
        !ParameterConvertor<T2>::parse_value(e[1], b) ||
        !ParameterConvertor<T3>::parse_value(e[2], c))
      return false;
    first = std::move(a);
    second = std::move(b);
    third = std::move(c);
    return true;
  }

  int onSetParameter(const std::string&, const cJSON* node) override {
    T1 a{};
    T2 b{};
    T3 c{};
    if (!parse_value(node, a, b, c)) return kParameterInvalid;
    const int r = filter(a, b, c);
    if (r != 0) return r;
    set(std::move(a), std::move(b), std::move(c));
    return 0;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper& out) override {
    parameter_detail::answer_array(
        out, {parameter_detail::element_any(first_), parameter_detail::element_any(second_),
              parameter_detail::element_any(third_)});
    return 0;
  }

 protected:
  ParameterHelper3(RtcParameters& registry, const char* key, T1 first, T2 second, T3 third,
                   DeferAttach)
      : ParameterItem(registry, key),
        first_(std::move(first)),
        second_(std::move(second)),
        third_(std::move(third)) {}
  virtual int filter(T1&, T2&, T3&) { return 0; }

  T1 first_;
  T2 second_;
  T3 third_;
};

template <class T1, class T2, class T3>
class ParameterHelperWithFilter3 : public ParameterHelper3<T1, T2, T3> {
 public:
  using Filter = std::function<int(T1&, T2&, T3&)>;

  ParameterHelperWithFilter3(RtcParameters& registry, const char* key, T1 first, T2 second,
                             T3 third)
      : ParameterHelper3<T1, T2, T3>(registry, key, std::move(first), std::move(second),
                                     std::move(third), DeferAttach()) {
    this->attach();
  }
  ~ParameterHelperWithFilter3() { this->detach(); }

  void setFilter(Filter filter) { filter_ = std::move(filter); }
  void clearFilter() { filter_ = nullptr; }
  bool hasFilter() const { return static_cast<bool>(filter_); }

 protected:
  int filter(T1& first, T2& second, T3& third) override {
    return filter_ ? filter_(first, second, third) : 0;
  }

 private:
  Filter filter_;
};

// An action rather than a value: setting hands the value on, reading gives
// nothing (-4). Without a callback the value is accepted and dropped.
template <class T>
class TriggerParameterHelper : public ParameterItem {
 public:
  TriggerParameterHelper(RtcParameters& registry, const char* key)
      : TriggerParameterHelper(registry, key, DeferAttach()) {
    attach();
  }
  ~TriggerParameterHelper() { detach(); }

  int onSetParameter(const std::string&, const cJSON* node) override {
    T parsed{};
    if (!ParameterConvertor<T>::parse_value(node, parsed)) return kParameterInvalid;
    fire(parsed);
    return 0;
  }
  int onGetParameter(const std::string&, const char*, JsonWrapper&) override {
    return kParameterNotHandled;
  }

 protected:
  TriggerParameterHelper(RtcParameters& registry, const char* key, DeferAttach)
      : ParameterItem(registry, key) {}
  virtual void fire(const T&) {}
};

template <class T>
class TriggerParameterHelperWithSink : public TriggerParameterHelper<T> {
 public:
  using Callback = std::function<void(const T&)>;

  TriggerParameterHelperWithSink(RtcParameters& registry, const char* key)
      : TriggerParameterHelper<T>(registry, key, DeferAttach()) {
    this->attach();
  }
  ~TriggerParameterHelperWithSink() { this->detach(); }

  void setCallback(Callback callback) { callback_ = std::move(callback); }
  void clearCallback() { callback_ = nullptr; }
  bool hasCallback() const { return static_cast<bool>(callback_); }

 protected:
  void fire(const T& value) override {
    if (callback_) callback_(value);
  }

 private:
  Callback callback_;
};

// A list of texts, answered as an array in list order.
class ListParameterHelper : public ParameterItem {
 public:
  const std::vector<std::string>& list() const { return list_; }
  // Direct write.
  void set(std::vector<std::string> list) { list_ = std::move(list); }

  int onGetParameter(const std::string&, const char*, JsonWrapper& out) override;

 protected:
  ListParameterHelper(RtcParameters& registry, const char* key) : ParameterItem(registry, key) {}
  ~ListParameterHelper() { detach(); }

  std::vector<std::string> list_;
};

// Setting appends every string element of an array (other elements are
// skipped); the list is not emptied first. The lists name servers, so each
// string must be a host name or an IPv4/IPv6 address literal; any other
// string refuses the whole array (-2) and the list stays as it was.
class ListParameterHelper2 : public ListParameterHelper {
 public:
  ListParameterHelper2(RtcParameters& registry, const char* key)
      : ListParameterHelper(registry, key) {
    attach();
  }
  ~ListParameterHelper2() { detach(); }

  int onSetParameter(const std::string& key, const cJSON* node) override;

  // Letters, digits, dots and inner hyphens in labels of at most 63
  // characters (253 in all, one final dot allowed), or an address literal.
  static bool isHostNameOrAddress(const char* text);
};

}  // namespace rtc
}  // namespace kovra
