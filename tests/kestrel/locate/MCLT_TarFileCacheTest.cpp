#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/locate/MCLT_TarFileCache.hpp>

#include "ArchiveFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <atomic>
#include <string>
#include <vector>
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

// Archives already in the table are found without its lock: threads look
// up archives while another adds entries through two growths of the table,
// and every lookup finds the archive stored under its path, never another
// and never none.
TEST(ArchiveTableLocking, LookupsFindEveryStoredArchiveWhileTheTableGrows)
{
    ArchiveFixture fx;
    constexpr int kLookers = 4;
    constexpr int kAdded = 2 * MCLT_TarFileCache::kCapacityStep + 1;
    MCLT_TarFileCache table(openReally);
    MCTT_TarFile* const real = table.GetTarFile(pathOf(fx.archive));
    ASSERT_NE(real, nullptr);
    // Closed archives under paths that name no file: a lookup that missed one
    // would try to open it and get null.
    std::vector<MCTT_TarFile*> added(kAdded);
    std::vector<kestrel::path> paths;
    for (int i = 0; i < kAdded; ++i) {
        added[static_cast<std::size_t>(i)] = new MCTT_TarFile();
        paths.push_back(pathOf((fx.dir / ("absent-" + std::to_string(i) + ".tar")).string()));
    }
    std::atomic<int> stored{0};
    std::atomic<int> wrong{0};
    std::thread adder([&] {
        for (int i = 0; i < kAdded; ++i) {
            if (table.AddTarFile(added[static_cast<std::size_t>(i)], paths[static_cast<std::size_t>(i)]) != 0) {
                ++wrong;
            }
            stored.store(i + 1, std::memory_order_release);
        }
    });
    std::vector<std::thread> lookers;
    for (int t = 0; t < kLookers; ++t) {
        lookers.emplace_back([&, t] {
            for (unsigned round = 0; stored.load(std::memory_order_acquire) < kAdded || round < 100; ++round) {
                if (table.GetTarFile(pathOf(fx.archive)) != real) {
                    ++wrong;
                }
                const int known = stored.load(std::memory_order_acquire);
                if (known > 0) {
                    const auto at = static_cast<std::size_t>((round * 7919u + static_cast<unsigned>(t)) % static_cast<unsigned>(known));
                    if (table.GetTarFile(paths[at]) != added[at]) {
                        ++wrong;
                    }
                }
            }
        });
    }
    adder.join();
    for (std::thread& looker : lookers) {
        looker.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(table.count(), kAdded + 1);
    EXPECT_GE(table.capacity(), 3 * MCLT_TarFileCache::kCapacityStep);
}

}  // namespace
