#pragma once

#include <string>
#include <vector>

namespace hostprobe {

// The one place where the host stand-ins note the calls they receive, in the
// order received, and where a test can make one of them fail. Stand-ins call
// record() at the start of each operation; only tests and the demo read the
// log or arm a failure. Safe to use from several threads.
class CallLog {
public:
    CallLog() = delete;

    // Appends "name(argument)", or "name" when argument is empty. When a failure
    // was armed for name, it is disarmed and std::runtime_error is thrown
    // after the call was noted, so the log shows the failing call too.
    static void record(const std::string& name, const std::string& argument = {});

    // The calls noted since the last clear(), oldest first.
    static std::vector<std::string> calls();

    // Forgets every noted call and every armed failure.
    static void clear();

    // Makes the next call of name throw std::runtime_error("injected failure: name").
    static void failNext(const std::string& name);
};

#ifdef HOSTPROBE_NO_CALL_LOG
// The installed builds of the stand-ins (target hostprobe_off) note nothing:
// the log serves the tests and the demo only, and is never installed.
inline void CallLog::record(const std::string&, const std::string&) {}
#endif

}  // namespace hostprobe
