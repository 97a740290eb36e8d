// A secret (a password) held only as long as needed: its bytes are wiped, not just released,
// when it is replaced, cleared or destroyed, and it is never copied.
#pragma once

#include <cstddef>
#include <memory>

class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(const char* text) { Assign(text); }
    ~SecretText() { Wipe(); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    void Assign(const char* text);
    void Wipe();
    // "" when empty; valid until the next Assign or Wipe.
    const char* c_str() const { return bytes_ ? bytes_.get() : ""; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

  private:
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
};
