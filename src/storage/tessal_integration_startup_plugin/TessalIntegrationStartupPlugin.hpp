#pragma once

#include <startup_plugins/StartupPlugin.hpp>

namespace storage::tessalintegration {

// The startup plug-in that installs and starts the integration's two bundle
// folders. It holds no state; teardown is the base class's.
class TessalIntegrationStartupPlugin final : public startup_plugins::StartupPlugin {
public:
    TessalIntegrationStartupPlugin() = default;
    ~TessalIntegrationStartupPlugin() override = default;

    // Builds bin/win64/tessalconnector/snareimpl and bin/win64/storage/
    // tessalintegration, both before either is used, then installs and starts
    // each in that order, dropping the bundle lists unread. options is not
    // read. Catches nothing: a failure of the first install ends the call
    // before the second is tried. Every call does all of it again.
    void setup(const startup_plugins::RuntimeOptions& options) override;
};

}  // namespace storage::tessalintegration
