#pragma once

#include "TempDir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

// Tests that need an outside tool (GNU tar, bsdtar, gzip, Python) run it
// through runTool or judgeWithTool (ToolRun.hpp), other programs through
// runRecorded with a name of their own. On Linux the tool runs; when the
// environment variable KESTREL_TOOL_RECORDS names a folder, what it made is
// also saved there, under the test's name and the call's place in the test.
// The Windows build, whose tests run under Wine where no such tool is, never
// runs the command: it takes the saved status and files from that folder (by
// default the one `./dev test-windows` fills before the run), so each test
// keeps one fixture definition on both platforms.
//
// A record is a folder NAME/CALL holding "command" (for the reader),
// "status", "made-I" for the I-th file the command makes ("made-I" is absent
// when the tool did not make it) and "read-I" for the I-th file it judges.

namespace kestrel::testing {

namespace tool_records {

constexpr char kVariable[] = "KESTREL_TOOL_RECORDS";

// The folder records go to (Linux) or come from (Windows); none on Linux
// unless asked for.
inline std::optional<std::filesystem::path> folder()
{
    if (const char* named = std::getenv(kVariable); named != nullptr && *named != '\0') {
        return std::filesystem::path(named);
    }
#if defined(_WIN32) && defined(KESTREL_TOOL_RECORDS_DIR)
    return std::filesystem::path(KESTREL_TOOL_RECORDS_DIR);
#else
    return std::nullopt;
#endif
}

// The record folder of the next tool call of the named test: calls are
// numbered from 0 in the order the test makes them, which is the same on
// every platform since the test's code is. A call only one platform makes
// must therefore come after all of the test's other calls.
inline std::filesystem::path nextRecord(const std::filesystem::path& records, const std::string& name)
{
    static std::mutex mutex;
    static std::string test;
    static int call = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (name != test) {
        test = name;
        call = 0;
    }
    return records / name / std::to_string(call++);
}

inline std::filesystem::path madeFile(const std::filesystem::path& record, std::size_t i)
{
    return record / ("made-" + std::to_string(i));
}

inline std::filesystem::path readFileOf(const std::filesystem::path& record, std::size_t i)
{
    return record / ("read-" + std::to_string(i));
}

inline void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// Runs the command and saves it, its status and the files under record.
// Every case of a suite runs in a process of its own, and each runs the
// suite's SetUpTestSuite, so several processes may save one record at once:
// each writes a folder of its own beside it and renames that into place, and
// a record is always one process's whole. A process that finds the record
// put back between its removal and its rename keeps the other's.
inline int runAndRecord(const std::filesystem::path& record, const std::string& command,
                        const std::vector<std::filesystem::path>& reads, const std::vector<std::filesystem::path>& made)
{
    const std::filesystem::path own = record.string() + ".partial-" + std::to_string(std::random_device{}());
    std::filesystem::remove_all(own);
    std::filesystem::create_directories(own);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (std::filesystem::exists(reads[i])) {
            std::filesystem::copy_file(reads[i], readFileOf(own, i));
        }
    }
    const int status = run(command);
    writeText(own / "command", command + "\n");
    writeText(own / "status", std::to_string(status));
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (std::filesystem::exists(made[i])) {
            std::filesystem::copy_file(made[i], madeFile(own, i));
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(record, ignored);
    std::error_code taken;
    std::filesystem::rename(own, record, taken);
    if (taken) {
        std::filesystem::remove_all(own, ignored);
    }
    return status;
}

// Gives the recorded status and puts the recorded files in place; -1 and
// why in failure when there is no record, or when a judged file differs from
// the one the tool judged.
inline int replay(const std::filesystem::path& record, const std::string& command,
                  const std::vector<std::filesystem::path>& reads, const std::vector<std::filesystem::path>& made,
                  std::string& failure)
{
    if (!std::filesystem::exists(record / "status")) {
        failure = "no record " + record.string() + " of `" + command +
                  "`: the Linux build of this test makes it when run with " + kVariable +
                  " naming the folder (./dev test-windows does)";
        return -1;
    }
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (readFile(reads[i]) != readFile(readFileOf(record, i))) {
            failure = reads[i].string() + " differs from what the tool judged on Linux (" +
                      readFileOf(record, i).string() + "), so its verdict does not hold here";
            return -1;
        }
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
        std::error_code ignored;
        std::filesystem::remove(made[i], ignored);
        if (std::filesystem::exists(madeFile(record, i))) {
            std::filesystem::create_directories(made[i].parent_path());
            std::filesystem::copy_file(madeFile(record, i), made[i]);
        }
    }
    return std::stoi(readFile(record / "status"));
}

// Runs (Linux) or replays (Windows) the next tool call of the named test; -1
// and why in failure when it cannot be replayed.
inline int runRecorded(const std::string& name, const std::string& command,
                       const std::vector<std::filesystem::path>& reads, const std::vector<std::filesystem::path>& made,
                       std::string& failure)
{
    const std::optional<std::filesystem::path> records = folder();
#if defined(_WIN32)
    if (!records) {
        failure = "no tool records here to take `" + command + "` from; set " + kVariable;
        return -1;
    }
    return replay(nextRecord(*records, name), command, reads, made, failure);
#else
    static_cast<void>(failure);
    return records ? runAndRecord(nextRecord(*records, name), command, reads, made) : run(command);
#endif
}

}  // namespace tool_records

}  // namespace kestrel::testing
