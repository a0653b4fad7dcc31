#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvane {

// An error is one complete line of plain English. Callers add context in front and never
// reword what they were given.
struct Error {
    std::string message;
};

inline Error error(std::string message) {
    return Error{std::move(message)};
}

// A value or an error. Readers, loaders and checkers hand these back instead of throwing.
template <class T = void>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(state_).message; }
    Error take_error() && { return std::get<1>(std::move(state_)); }

    // The same error with text in front of it; a value passes through unchanged.
    Result with_context(std::string_view prefix) && {
        if (ok()) return std::move(*this);
        return Error{std::string(prefix) + error()};
    }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error failure) : failed_(true), error_(std::move(failure.message)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    Error take_error() && { return Error{std::move(error_)}; }

    Result with_context(std::string_view prefix) && {
        if (ok()) return std::move(*this);
        return Error{std::string(prefix) + error_};
    }

private:
    bool failed_ = false;
    std::string error_;
};

}  // namespace orvane
