#pragma once

#include "../streams/StreamTestSupport.hpp"
#include "TempDir.hpp"
#include "ToolRun.hpp"

#include <stdexcept>
#include <string>

namespace kestrel::testing {

// A small archive written by GNU tar: docs/readme.txt, docs/guide/intro.txt,
// top.txt, empty.txt and a folder entry.
class ArchiveFixture {
public:
    ArchiveFixture()
    {
        dir.write("src/docs/readme.txt", "first line\nsecond line\n");
        dir.write("src/docs/guide/intro.txt", "intro\n");
        dir.write("src/top.txt", "0123456789");
        dir.write("src/empty.txt", "");
        archive = (dir / "pack.tar").string();
        // Without the archive every check after this one would fail for the
        // same reason: the exception stops the test at once with that reason.
        if (runTool("tar --format=ustar -C " + shellQuote((dir / "src").string()) + " -cf " + shellQuote(archive) +
                        " docs top.txt empty.txt",
                    {archive}) != 0) {
            throw std::runtime_error("GNU tar could not make the fixture archive " + archive);
        }
    }

    // The address of a member (or folder) inside the archive.
    kestrel::path address(const std::string& member) const
    {
        return pathOf(archive + "#" + member);
    }

    TempDir dir;
    std::string archive;
};

}  // namespace kestrel::testing
