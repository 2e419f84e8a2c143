// make_bundle_archive OUTPUT SYMBOLIC_NAME MANIFEST
// Writes the resource archive of one bundle, stamped with SOURCE_DATE_EPOCH
// when the environment sets it and with the current time otherwise.
#include "../BundleArchiveWriter.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

// The program's own name counts as the first argument.
constexpr int kArgumentCount = 4;

// An empty file is a success with empty content. Reaching the end does not set bad, and is_open
// tells a file that could not be opened from an empty one.
bool readWhole(const char* file, std::string& content)
{
    std::ifstream in(file, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && in.is_open();
}

}  // namespace

int main(int argc, char** argv)
{
    // Wrong usage exits with 2, every later failure with 1.
    if (argc != kArgumentCount) {
        std::cerr << "usage: make_bundle_archive OUTPUT SYMBOLIC_NAME MANIFEST\n";
        return 2;
    }
    std::string manifest;
    if (!readWhole(argv[3], manifest)) {
        std::cerr << "make_bundle_archive: cannot read " << argv[3] << "\n";
        return 1;
    }
    using plugins::bundle::BundleArchiveWriter;
    const std::time_t stamp = BundleArchiveWriter::timestamp(std::getenv("SOURCE_DATE_EPOCH"), std::time(nullptr));
    if (stamp == BundleArchiveWriter::kInvalidTimestamp) {
        std::cerr << "make_bundle_archive: SOURCE_DATE_EPOCH must be a number of seconds\n";
        return 1;
    }
    BundleArchiveWriter writer(argv[2], manifest, stamp);
    std::string archive;
    if (!writer.write(archive)) {
        std::cerr << "make_bundle_archive: " << writer.error() << "\n";
        return 1;
    }
    // Opened, and so truncated, only after the archive is complete: a failure before this point
    // leaves an existing output as it was.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    // Closing flushes the buffered bytes, so the test below also sees a write that fails only at
    // the end.
    out.close();
    if (!out) {
        std::cerr << "make_bundle_archive: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
