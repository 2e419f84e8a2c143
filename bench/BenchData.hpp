#pragma once

#include <kestrel/platform/path.hpp>

#include <string>

// The folder of generated input files that run.py hands every benchmark binary
// with --data=DIR. The file names below are the ones run.py writes.
class BenchData {
public:
    // 64 MiB of lines in many scripts, most of their bytes outside ASCII.
    static constexpr const char* kMixedText = "text-mixed.txt";
    // 64 MiB of ASCII lines.
    static constexpr const char* kAsciiText = "text-ascii.txt";
    static constexpr const char* kGzipText = "text-mixed.txt.gz";
    static constexpr const char* kArchive = "members.tar";
    // The names of the members to read, one a line, in UTF-8.
    static constexpr const char* kMemberList = "members.txt";

    // Takes --data=DIR out of the arguments; false when it is missing.
    static bool configure(int& argc, char** argv);

    // The file's name in the data folder, as the C runtime takes it.
    static std::string file(const char* name);
    // The same as a platform path.
    static kestrel::path path(const char* name);

private:
    static std::string& folder();
};
