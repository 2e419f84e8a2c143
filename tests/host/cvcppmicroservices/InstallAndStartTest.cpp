/*
 * Copies built libraries into temporary folders, installs and starts them through a loader, and
 * checks which ones start, in what order, and what remains after a failure. The fixture registers
 * the loader and a root folder beforehand, because installAndStart receives just a path and
 * relative paths are resolved against that root.
 */
#include <cppmicroservices/BundleLoader.h>
#include <foundation/cppmicroservices/installAndStart.hpp>
#include <foundation/cppmicroservices/setBundleHost.hpp>
#include <hostprobe/CallLog.hpp>

#include <TempDir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

using foundation::cppmicroservices::installAndStart;
using fl::filesystem::upath;
using hostprobe::CallLog;
using kestrel::testing::TempDir;

namespace {

class InstallAndStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        foundation::cppmicroservices::setBundleHost(&loader_, root_.path().string());
        CallLog::clear();
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the host setting has let go of the address of
        // loader_ by the time the loader dies.
        foundation::cppmicroservices::setBundleHost(nullptr, {});
        CallLog::clear();
    }

    std::filesystem::path folder(const std::string& name) const
    {
        std::filesystem::create_directories(root_ / name);
        return root_ / name;
    }

    // Members are destroyed in reverse order, so the loader goes before the folder object its
    // bundles were loaded from.
    TempDir root_;
    cppmicroservices::BundleLoader loader_;
};

TEST_F(InstallAndStartTest, StartsEveryLibraryDirectlyInTheFolderInNameOrder)
{
    const auto bundles = folder("bundles");
    // The copies are made in the opposite order to their names, b before a, so a result of a then
    // b comes from sorting the names.
    std::filesystem::copy_file(KORVIX_BUNDLE, bundles / (std::string("b") + kestrel::testing::kSharedLibrarySuffix));
    std::filesystem::copy_file(TESSALSYSTEMBLOCK_BUNDLE, bundles / (std::string("a") + kestrel::testing::kSharedLibrarySuffix));
    root_.write("bundles/notes.txt", "not a library");
    // A folder whose name ends like a library would pass a test of the name alone.
    std::filesystem::create_directories(bundles / (std::string("nested") + kestrel::testing::kSharedLibrarySuffix));
    const auto started = installAndStart(upath(u"bundles"));
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].GetSymbolicName(), "com_corvane_tessalsystemblock_builtinimpl");
    EXPECT_EQ(started[1].GetSymbolicName(), "com_corvane_korvix_comparisons_tsdesktop_builtinimpl");
    for (const auto& bundle : started) {
        EXPECT_TRUE(bundle.IsActive());
        EXPECT_NE(bundle.GetService("Corvane::builtin::IBuiltinModule"), nullptr);
    }
    EXPECT_EQ(loader_.GetBundles(), started);
    EXPECT_EQ(CallLog::calls(), std::vector<std::string>{"installAndStart(bundles)"});
}

TEST_F(InstallAndStartTest, AnAbsoluteFolderIsTakenAsItIs)
{
    const auto bundles = folder("elsewhere");
    std::filesystem::copy_file(TESSALSYSTEMBLOCK_BUNDLE, bundles / (std::string("a") + kestrel::testing::kSharedLibrarySuffix));
    // Points the root at a folder that was not created, so finding one bundle shows that the
    // absolute path was not joined to the root.
    foundation::cppmicroservices::setBundleHost(&loader_, (root_ / "not-the-root").string());
    const std::u16string text = bundles.u16string();
    EXPECT_EQ(installAndStart(upath(text)).size(), 1u);
}

TEST_F(InstallAndStartTest, AMissingFolderHoldsNoBundles)
{
    EXPECT_TRUE(installAndStart(upath(u"bin/win64/absent")).empty());
    EXPECT_TRUE(loader_.GetBundles().empty());
}

TEST_F(InstallAndStartTest, TheFirstFailureEndsTheCallAndEarlierBundlesStayStarted)
{
    const auto bundles = folder("mixed");
    std::filesystem::copy_file(TESSALSYSTEMBLOCK_BUNDLE, bundles / (std::string("a") + kestrel::testing::kSharedLibrarySuffix));
    // This middle library is the one that fails, with one good bundle before it in name order and
    // one after.
    std::filesystem::copy_file(HOSTPROBE_LIBRARY, bundles / (std::string("b") + kestrel::testing::kSharedLibrarySuffix));
    std::filesystem::copy_file(KORVIX_BUNDLE, bundles / (std::string("c") + kestrel::testing::kSharedLibrarySuffix));
    EXPECT_THROW(installAndStart(upath(u"mixed")), std::runtime_error);
    // The bundle from a is kept, b failed, and c was not reached.
    ASSERT_EQ(loader_.GetBundles().size(), 1u);
    EXPECT_TRUE(loader_.GetBundles()[0].IsActive());
}

}  // namespace
