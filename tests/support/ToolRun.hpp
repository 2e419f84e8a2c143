#pragma once

#include "ToolRecords.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrel::testing {

namespace tool_records {

// The running test's name as a folder name; in SetUpTestSuite, the suite's.
inline std::string testName()
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    std::string name;
    if (const ::testing::TestInfo* test = unit.current_test_info(); test != nullptr) {
        name = std::string(test->test_suite_name()) + "." + test->name();
    } else if (const ::testing::TestSuite* suite = unit.current_test_suite(); suite != nullptr) {
        name = std::string(suite->name()) + ".SetUpTestSuite";
    } else {
        name = "outside-tests";
    }
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
            c = '_';
        }
    }
    return name;
}

// The running test's next tool call; a failure of the test when it cannot
// be replayed.
inline int runInTest(const std::string& command, const std::vector<std::filesystem::path>& reads,
                     const std::vector<std::filesystem::path>& made)
{
    std::string failure;
    const int status = runRecorded(testName(), command, reads, made, failure);
    if (!failure.empty()) {
        ADD_FAILURE() << failure;
    }
    return status;
}

}  // namespace tool_records

// Runs a shell command that makes the files named in made from what the test
// wrote; returns its status (std::system's). Replayed on Windows.
inline int runTool(const std::string& command, const std::vector<std::filesystem::path>& made = {})
{
    return tool_records::runInTest(command, {}, made);
}

// Runs a shell command that judges the files named in reads (and may write
// its verdict to the files named in made); returns its status. On Windows the
// recorded verdict is taken only for the very bytes the tool judged.
inline int judgeWithTool(const std::string& command, const std::vector<std::filesystem::path>& reads,
                         const std::vector<std::filesystem::path>& made = {})
{
    return tool_records::runInTest(command, reads, made);
}

}  // namespace kestrel::testing
