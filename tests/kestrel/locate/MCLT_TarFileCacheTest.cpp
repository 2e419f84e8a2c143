#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/MCLT_TarFileCache.hpp>

#include "ArchiveFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using kestrel::testing::ArchiveFixture;
using kestrel::testing::pathOf;

namespace {

// How long a held-back open waits for what the test expects to happen
// meanwhile. It only keeps a broken table from hanging the test: the checks
// are on the order of events, never on how long anything took.
constexpr std::chrono::seconds kPatience{30};

std::unique_ptr<MCTT_TarFile> openReally(const kestrel::path& path)
{
    auto archive = std::make_unique<MCTT_TarFile>();
    return archive->Open(path) == 0 ? std::move(archive) : nullptr;
}

TEST(ArchiveTableLocking, AnArchiveOpensWhileAnotherIsBeingIndexed)
{
    ArchiveFixture fx;
    const std::string held = (fx.dir / "held.tar").string();
    std::filesystem::copy_file(fx.archive, held);

    std::promise<void> heldEntered;
    std::promise<void> otherOpened;
    std::shared_future<void> otherOpenedSignal = otherOpened.get_future().share();
    bool otherOpenedMeanwhile = false;
    MCLT_TarFileCache table([&](const kestrel::path& path) {
        if (path.string() == pathOf(held).string()) {
            heldEntered.set_value();
            otherOpenedMeanwhile = otherOpenedSignal.wait_for(kPatience) == std::future_status::ready;
        }
        return openReally(path);
    });

    MCTT_TarFile* heldArchive = nullptr;
    std::thread indexing([&] { heldArchive = table.GetTarFile(pathOf(held)); });
    heldEntered.get_future().wait();
    MCTT_TarFile* other = table.GetTarFile(pathOf(fx.archive));
    otherOpened.set_value();
    indexing.join();

    EXPECT_TRUE(otherOpenedMeanwhile) << "the open waited for the other archive's indexing";
    ASSERT_NE(other, nullptr);
    ASSERT_NE(heldArchive, nullptr);
    EXPECT_NE(other, heldArchive);
    EXPECT_EQ(table.count(), 2);
    EXPECT_EQ(table.GetTarFile(pathOf(held)), heldArchive);
    EXPECT_EQ(table.GetTarFile(pathOf(fx.archive)), other);
}

TEST(ArchiveTableLocking, ThreadsRacingForOnePathShareTheWinnersArchive)
{
    ArchiveFixture fx;
    constexpr int kRacers = 2;
    std::mutex mutex;
    std::condition_variable allInside;
    int inside = 0;
    bool racedTogether = true;
    MCLT_TarFileCache table([&](const kestrel::path& path) {
        {
            // Each racer opens only once every racer is opening: both missed
            // the table, and both make an archive.
            std::unique_lock<std::mutex> lock(mutex);
            ++inside;
            allInside.notify_all();
            racedTogether = allInside.wait_for(lock, kPatience, [&] { return inside == kRacers; }) && racedTogether;
        }
        return openReally(path);
    });

    MCTT_TarFile* got[kRacers] = {};
    std::thread racers[kRacers];
    for (int i = 0; i < kRacers; ++i) {
        racers[i] = std::thread([&, i] { got[i] = table.GetTarFile(pathOf(fx.archive)); });
    }
    for (std::thread& racer : racers) {
        racer.join();
    }
    EXPECT_TRUE(racedTogether);
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(inside, kRacers);
    // The winner's archive is the one in the table, and it works.
    EXPECT_EQ(table.GetTarFile(pathOf(fx.archive)), got[0]);
    const int32_t id = got[0]->lfopen(u"top.txt", "rb");
    EXPECT_NE(id, 0);
    EXPECT_EQ(got[0]->lgetlength(id), 10);
    EXPECT_EQ(got[0]->lfclose(id), 0);
}

}  // namespace
