/*
 * Supplies the plug-in base's out-of-line constructor and destructor, and a default teardown that
 * only records the call with the preset mode.
 */
#include <startup_plugins/StartupPlugin.hpp>

#include <hostprobe/CallLog.hpp>

namespace startup_plugins {

StartupPlugin::StartupPlugin() = default;
StartupPlugin::~StartupPlugin() = default;

void StartupPlugin::teardown(const RuntimeOptions& options)
{
    hostprobe::CallLog::record("StartupPlugin::teardown", options.presetMode());
}

}  // namespace startup_plugins
