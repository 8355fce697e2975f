// A set of typed options handed to media components: at most one option
// object per type, owned by the set.
#pragma once

#include <map>

namespace KovraRTC {

class Config {
 public:
  Config() {}
  ~Config() {
    for (auto& entry : options_) delete entry.second;
  }

  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // The stored option of type T, or a process-wide default-constructed T
  // when none is stored.
  template <typename T>
  const T& Get() const {
    auto it = options_.find(identifier<T>());
    if (it != options_.end()) {
      const T* value = static_cast<const Option<T>*>(it->second)->value;
      if (value != nullptr) return *value;
    }
    return default_value<T>();
  }

  // Stores value (the set takes it over), replacing and deleting an option of
  // the same type. A null value leaves the type at its default.
  template <typename T>
  void Set(T* value) {
    BaseOption*& option = options_[identifier<T>()];
    delete option;
    option = new Option<T>(value);
  }

 private:
  typedef const void* OptionIdentifier;

  struct BaseOption {
    virtual ~BaseOption() {}
  };

  template <typename T>
  struct Option : BaseOption {
    explicit Option(T* v) : value(v) {}
    ~Option() override { delete value; }
    T* value;
  };

  // The address of one static byte per option type.
  template <typename T>
  static OptionIdentifier identifier() {
    static char id_placeholder;
    return &id_placeholder;
  }

  template <typename T>
  static const T& default_value() {
    static const T def{};
    return def;
  }

  std::map<OptionIdentifier, BaseOption*> options_;
};

}  // namespace KovraRTC
