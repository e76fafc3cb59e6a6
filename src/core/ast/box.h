// An owned, optional child with value semantics: copying a Box copies what it holds. The syntax
// tree uses it wherever a record holds one child of its own (possibly recursive) type.
#pragma once

#include <memory>
#include <utility>

namespace zelkor::core {

template <class T>
class Box {
public:
    Box() noexcept = default;
    Box(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
    Box(const Box& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) {
            value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        }
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    const T& operator*() const { return *value_; }
    T& operator*() { return *value_; }
    const T* operator->() const { return value_.get(); }
    T* operator->() { return value_.get(); }
    const T* get() const noexcept { return value_.get(); }
    T* get() noexcept { return value_.get(); }
    void reset() noexcept { value_.reset(); }

    friend bool operator==(const Box& a, const Box& b) {
        if (!a.value_ || !b.value_) {
            return !a.value_ && !b.value_;
        }
        return *a.value_ == *b.value_;
    }

private:
    std::unique_ptr<T> value_;
};

}  // namespace zelkor::core
