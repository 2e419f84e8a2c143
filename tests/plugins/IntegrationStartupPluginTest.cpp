#include <cppmicroservices/BundleLoader.h>
#include <foundation/cppmicroservices/installAndStart.hpp>
#include <foundation/cppmicroservices/setBundleHost.hpp>
#include <hostprobe/CallLog.hpp>
#include <startup_plugins/StartupPlugin.hpp>

#include <TempDir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

using hostprobe::CallLog;
using kestrel::testing::TempDir;
using startup_plugins::StartupPlugin;

namespace {

// The folders as the plug-in joins them, with the platform's separator.
const std::string kFirstInstall =
    kestrel::testing::nativeSeparators(std::string("installAndStart(bin/win64/tessalconnector/snareimpl)"));
const std::string kSecondInstall =
    kestrel::testing::nativeSeparators(std::string("installAndStart(bin/win64/storage/tessalintegration)"));

// The startup bundle loaded as the framework loads it; installAndStart works
// below a fresh installation root with a loader of its own.
class IntegrationStartupPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bundle_ = loader_.Install(STARTUP_BUNDLE);
        bundle_.Start();
        plugin_ = std::static_pointer_cast<StartupPlugin>(bundle_.GetService("startup_plugins::StartupPlugin"));
        ASSERT_NE(plugin_, nullptr);
        foundation::cppmicroservices::setBundleHost(&installed_, root_.path().string());
        CallLog::clear();
    }
    void TearDown() override
    {
        foundation::cppmicroservices::setBundleHost(nullptr, {});
        plugin_.reset();
        CallLog::clear();
    }

    TempDir root_;
    cppmicroservices::BundleLoader installed_;
    cppmicroservices::BundleLoader loader_;
    cppmicroservices::Bundle bundle_;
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
    std::filesystem::copy_file(TESSALSYSTEMBLOCK_BUNDLE, folder / (std::string("block") + kestrel::testing::kSharedLibrarySuffix));
    plugin_->setup(options_);
    ASSERT_EQ(installed_.GetBundles().size(), 1u);
    EXPECT_TRUE(installed_.GetBundles()[0].IsActive());
    const std::vector<std::string> calls = CallLog::calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), kFirstInstall);
    EXPECT_EQ(calls.back(), kSecondInstall);
}

TEST_F(IntegrationStartupPluginTest, TeardownIsTheBaseClasss)
{
    plugin_->teardown(options_);
    EXPECT_EQ(CallLog::calls(), std::vector<std::string>{"StartupPlugin::teardown(Standalone)"});
}

}  // namespace
