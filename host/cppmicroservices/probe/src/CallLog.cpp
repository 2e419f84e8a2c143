/*
 * Keeps one process-wide list of noted calls and one of armed failures, both behind a single mutex
 * that every public function holds for its whole run. record() appends first and then consumes a
 * matching armed failure, which it turns into an exception.
 */
#include <hostprobe/CallLog.hpp>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace hostprobe {

namespace {

struct LogState {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::string> armedFailures;
};

LogState& state()
{
    // Created on first use, so calls made during static initialisation work too.
    static LogState instance;
    return instance;
}

std::string describe(const std::string& name, const std::string& argument)
{
    return argument.empty() ? name : name + "(" + argument + ")";
}

}  // namespace

void CallLog::record(const std::string& name, const std::string& argument)
{
    LogState& log = state();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.calls.push_back(describe(name, argument));
    // Erases a single match: after two failNext("x") calls, the next two record("x") calls throw
    // and the third does not.
    const auto armed = std::find(log.armedFailures.begin(), log.armedFailures.end(), name);
    if (armed != log.armedFailures.end()) {
        log.armedFailures.erase(armed);
        throw std::runtime_error("injected failure: " + name);
    }
}

std::vector<std::string> CallLog::calls()
{
    LogState& log = state();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.calls;
}

void CallLog::clear()
{
    LogState& log = state();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.calls.clear();
    log.armedFailures.clear();
}

void CallLog::failNext(const std::string& name)
{
    LogState& log = state();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.armedFailures.push_back(name);
}

}  // namespace hostprobe
