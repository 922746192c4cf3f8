// A value or an error, in the manner of std::expected (which C++20 lacks).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "icv/api.h"

namespace icv {

// What went wrong: an errno code for programs and a sentence for people.
struct Error {
    int code = 0;
    std::string message;
};

// The system's text for an errno code ("No such file or directory").
ICV_API std::string errno_text(int code);

// Thrown only when a caller reads the value of a failed result, which is a
// bug in the caller; failures themselves are always returned, never thrown.
class ICV_API BadResultAccess : public std::logic_error {
public:
    explicit BadResultAccess(const Error& error)
        : std::logic_error("value of a failed result read: " + error.message) {}
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & {
        check();
        return std::get<0>(state_);
    }
    const T& value() const& {
        check();
        return std::get<0>(state_);
    }
    T&& value() && {
        check();
        return std::get<0>(std::move(state_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only meaningful when has_value() is false.
    const Error& error() const {
        static const Error none{};
        return has_value() ? none : std::get<1>(state_);
    }

private:
    void check() const {
        if (!has_value()) throw BadResultAccess(std::get<1>(state_));
    }

    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const {
        if (failed_) throw BadResultAccess(error_);
    }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace icv
