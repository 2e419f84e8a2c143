#pragma once

#include <startup_plugins/RuntimeOptions.hpp>

namespace startup_plugins {

// A plug-in of the host's startup sequence. The host calls setup when the
// session starts and teardown when it ends; the slot order is part of the
// interface.
class StartupPlugin {
public:
    StartupPlugin();
    virtual ~StartupPlugin();
    StartupPlugin(const StartupPlugin&) = delete;
    StartupPlugin& operator=(const StartupPlugin&) = delete;

    virtual void setup(const RuntimeOptions& options) = 0;

    // Does nothing by default: most plug-ins leave nothing to undo.
    virtual void teardown(const RuntimeOptions& options);
};

}  // namespace startup_plugins
