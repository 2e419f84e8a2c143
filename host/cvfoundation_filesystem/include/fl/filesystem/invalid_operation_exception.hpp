#pragma once

#include <stdexcept>

namespace fl::filesystem {

// An operation was asked of an object that cannot perform it in its state,
// such as reading the entry of a directory iterator that has ended.
class invalid_operation_exception : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace fl::filesystem
