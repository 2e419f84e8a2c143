#pragma once

#include <any>
#include <type_traits>
#include <string>
#include <typeinfo>
#include <utility>

namespace cppmicroservices {

// A value of any copyable type, as the framework hands out manifest headers
// and service properties. Beside the framework's own Any this one has no
// comparison and no ToString, and ToJSON prints only the types that manifests
// and the runtime's properties yield.
class Any {
public:
    Any() = default;
    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Any>>>
    Any(T&& value) : content_(std::forward<T>(value))
    {
    }

    bool Empty() const noexcept { return !content_.has_value(); }

    // The held type; typeid(void) when empty.
    const std::type_info& Type() const noexcept { return content_.type(); }

    // The value as compact JSON, numbers always with a "." whatever the
    // process locale says. Maps, vectors, strings, bool, int, unsigned long
    // and double print as themselves; an empty Any and any other type print
    // as null.
    std::string ToJSON() const;

    template <class T>
    friend const T* any_cast(const Any* operand) noexcept;

private:
    std::any content_;
};

// What any_cast throws when the held type is not the one asked for.
class BadAnyCastException : public std::bad_cast {
public:
    const char* what() const noexcept override { return "cppmicroservices::BadAnyCastException"; }
};

// The held value when it has type T exactly, else null.
template <class T>
const T* any_cast(const Any* operand) noexcept
{
    return operand == nullptr ? nullptr : std::any_cast<T>(&operand->content_);
}

// A copy of the held value; throws BadAnyCastException for another type.
template <class T>
T any_cast(const Any& operand)
{
    const T* value = any_cast<T>(&operand);
    if (value == nullptr) {
        throw BadAnyCastException();
    }
    return *value;
}

// The held value itself; throws BadAnyCastException for another type.
template <class T>
const T& ref_any_cast(const Any& operand)
{
    const T* value = any_cast<T>(&operand);
    if (value == nullptr) {
        throw BadAnyCastException();
    }
    return *value;
}

}  // namespace cppmicroservices
