#include <kestrel/archive/MCTT_TarFile.hpp>

#include "TempDir.hpp"

#include <fl/i18n/string_conversion.hpp>

#include <gtest/gtest.h>

#include <fstream>

using kestrel::testing::run;
using kestrel::testing::shellQuote;
using kestrel::testing::TempDir;

namespace {

// A sparse file with more data regions than an old GNU sparse header holds, so
// GNU tar writes extension blocks between the header and the data; the member
// after it must still be found whole.
TEST(GnuSparse, ExtensionBlocksArePassedOverAndTheNextMemberIsFound)
{
    TempDir dir;
    {
        std::ofstream sparse(dir / "sparse.bin", std::ios::binary);
        const std::string region(4096, 'X');
        for (int i = 0; i < 10; ++i) {
            sparse.seekp(static_cast<std::streamoff>(i) * 65536);
            sparse.write(region.data(), static_cast<std::streamsize>(region.size()));
        }
    }
    dir.write("z.txt", "after the sparse file\n");
    const std::string archive = (dir / "sparse.tar").string();
    ASSERT_EQ(run("tar --format=gnu -S -C " + shellQuote(dir.path().string()) + " -cf " + shellQuote(archive) +
                  " sparse.bin z.txt"),
              0);

    MCTT_TarFile tar;
    ASSERT_EQ(tar.Open(kestrel::path(fl::i18n::to_ustring(archive.c_str()), true)), 0);
    const int32_t id = tar.lfopen(u"z.txt", "rb");
    ASSERT_NE(id, 0) << (tar.GetLastError() ? tar.GetLastError() : "");
    char buffer[64] = {};
    EXPECT_EQ(tar.lfread(buffer, 1, sizeof buffer, id), 22u);
    EXPECT_STREQ(buffer, "after the sparse file\n");
}

}  // namespace
