#pragma once

#include <string>

namespace startup_plugins {

// What the startup host tells its plug-ins about the session being started.
class RuntimeOptions {
public:
    RuntimeOptions() = default;
    explicit RuntimeOptions(std::string presetMode) : presetMode_(std::move(presetMode)) {}

    // The preset mode the session runs in ("Desktop TESSAL", "Standalone").
    const std::string& presetMode() const { return presetMode_; }

private:
    std::string presetMode_;
};

}  // namespace startup_plugins
