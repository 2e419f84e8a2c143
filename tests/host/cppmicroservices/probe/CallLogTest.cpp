/*
 * Checks a call log that other tests use to see which calls were made and to make a chosen call
 * fail. The log is reached through static functions and outlives a test, so the fixture empties it
 * before and after each one.
 */
#include <hostprobe/CallLog.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

using hostprobe::CallLog;

namespace {

class CallLogTest : public ::testing::Test {
protected:
    void SetUp() override { CallLog::clear(); }
    void TearDown() override { CallLog::clear(); }
};

TEST_F(CallLogTest, KeepsCallsInOrderWithTheirArguments)
{
    CallLog::record("first");
    CallLog::record("second", "x/y");
    EXPECT_EQ(CallLog::calls(), (std::vector<std::string>{"first", "second(x/y)"}));
}

TEST_F(CallLogTest, AnArmedFailureHitsOnlyTheNextCallOfThatName)
{
    CallLog::failNext("install");
    EXPECT_NO_THROW(CallLog::record("other"));
    EXPECT_THROW(CallLog::record("install", "a"), std::runtime_error);
    EXPECT_NO_THROW(CallLog::record("install", "b"));
    // The call that threw is listed too: install(a) leaves its entry although record() ended with
    // an exception.
    EXPECT_EQ(CallLog::calls(), (std::vector<std::string>{"other", "install(a)", "install(b)"}));
}

TEST_F(CallLogTest, ClearForgetsCallsAndArmedFailures)
{
    CallLog::failNext("install");
    CallLog::record("first");
    CallLog::clear();
    EXPECT_TRUE(CallLog::calls().empty());
    EXPECT_NO_THROW(CallLog::record("install"));
}

}  // namespace
