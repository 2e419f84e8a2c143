/*
 * Runs the startup plug-in from its built bundle and checks which calls setup and teardown leave
 * in CallLog. The fixture starts the bundle, directs installAndStart to the same framework and
 * empties the log. Tests then drive the plug-in and compare the recorded text, including its
 * order.
 */
#include <hostprobe/CallLog.hpp>
#include <startup_plugins/StartupPlugin.hpp>

#include <BundleFramework.hpp>
#include <TempDir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

using hostprobe::CallLog;
using kestrel::testing::BundleFramework;
using kestrel::testing::TempDir;
using startup_plugins::StartupPlugin;

namespace {

// The folders as the plug-in joins them, with the platform's separator.
const std::string kFirstInstall =
    kestrel::testing::nativeSeparators(std::string("installAndStart(bin/win64/tessalconnector/snareimpl)"));
const std::string kSecondInstall =
    kestrel::testing::nativeSeparators(std::string("installAndStart(bin/win64/storage/tessalintegration)"));

// The startup bundle run in the framework; installAndStart installs into
// the same framework, below a fresh installation root.
class IntegrationStartupPluginTest : public ::testing::Test {
protected:
    // The log is cleared last, so that it holds nothing from starting the bundle. A failed
    // assertion here makes GoogleTest skip the test body, which uses plugin_ unchecked.
    void SetUp() override
    {
        plugin_ = framework_.start<StartupPlugin>(STARTUP_BUNDLE, "startup_plugins::StartupPlugin");
        ASSERT_NE(plugin_, nullptr);
        framework_.serveInstallAndStart(root_.path().string());
        CallLog::clear();
    }
    void TearDown() override
    {
        // The service has to be released before framework_ is destroyed, which happens after
        // TearDown.
        plugin_.reset();
        CallLog::clear();
    }

    // Members are destroyed in reverse order, so the framework stops before the folder it
    // installed from goes.
    TempDir root_;
    BundleFramework framework_;
    std::shared_ptr<StartupPlugin> plugin_;
    const startup_plugins::RuntimeOptions options_{"Standalone"};
};

TEST_F(IntegrationStartupPluginTest, SetupInstallsBothTargetsInOrder)
{
    plugin_->setup(options_);
    EXPECT_EQ(CallLog::calls(), (std::vector<std::string>{kFirstInstall, kSecondInstall}));
}

TEST_F(IntegrationStartupPluginTest, AFailingFirstInstallStopsTheSecondAndReachesTheCaller)
{
    CallLog::failNext("installAndStart");
    EXPECT_THROW(plugin_->setup(options_), std::runtime_error);
    // The failing call is itself logged, hence one entry and not none.
    EXPECT_EQ(CallLog::calls(), std::vector<std::string>{kFirstInstall});
}

TEST_F(IntegrationStartupPluginTest, SetupTwiceInstallsFourTimes)
{
    plugin_->setup(options_);
    plugin_->setup(options_);
    EXPECT_EQ(CallLog::calls(), (std::vector<std::string>{kFirstInstall, kSecondInstall, kFirstInstall, kSecondInstall}));
}

TEST_F(IntegrationStartupPluginTest, WhatTheFirstInstallFindsDoesNotChangeWhatFollows)
{
    const auto folder = root_.path() / "bin/win64/tessalconnector/snareimpl";
    std::filesystem::create_directories(folder);
    // A real bundle in the first folder gives the first install something to start.
    std::filesystem::copy_file(TESSALSYSTEMBLOCK_BUNDLE, folder / (std::string("block") + kestrel::testing::kSharedLibrarySuffix));
    plugin_->setup(options_);
    EXPECT_EQ(framework_.activeBundlesBelow(root_.path().string()),
              std::vector<std::string>{"com_corvane_tessalsystemblock_builtinimpl"});
    const std::vector<std::string> calls = CallLog::calls();
    ASSERT_FALSE(calls.empty());
    // Just the two ends are compared, which leaves room for entries logged between the installs.
    EXPECT_EQ(calls.front(), kFirstInstall);
    EXPECT_EQ(calls.back(), kSecondInstall);
}

TEST_F(IntegrationStartupPluginTest, TeardownIsTheBaseClasss)
{
    plugin_->teardown(options_);
    EXPECT_EQ(CallLog::calls(), std::vector<std::string>{"StartupPlugin::teardown(Standalone)"});
}

}  // namespace
