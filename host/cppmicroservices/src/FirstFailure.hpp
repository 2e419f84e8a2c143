#pragma once

#include <exception>

namespace cppmicroservices::loader {

// Runs teardown steps that must all run even when some throw: each step's
// exception is caught, the first one kept, and rethrow passes it on once
// every step has run.
class FirstFailure {
public:
    template <class Step>
    void run(Step&& step) noexcept
    {
        try {
            step();
        } catch (...) {
            if (!first_) {
                first_ = std::current_exception();
            }
        }
    }

    // Throws the first exception a step threw; does nothing when none did.
    void rethrow() const
    {
        if (first_) {
            std::rethrow_exception(first_);
        }
    }

private:
    std::exception_ptr first_;
};

}  // namespace cppmicroservices::loader
