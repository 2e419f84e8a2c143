#pragma once

#include <cstddef>
#include <string>

namespace kestrel::tool {

// Standard output, fully buffered in large blocks (also on a pipe or a
// terminal), so that long listings cost few system calls.
void prepareOutput();
void writeOut(const char* data, std::size_t size);
void writeOut(const std::string& text);
// Whether a write has failed already (a full disk, a closed pipe).
bool outputFailed();
// Flushes; empty when everything was written, otherwise why not.
std::string finishOutput();

// "kestrel: SUBJECT: REASON" on standard error; gives the failure status 1.
int reportFailure(const std::string& subject, const std::string& reason);
// A note on standard error that does not change the exit status.
void reportNote(const std::string& subject, const std::string& note);

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

}  // namespace kestrel::tool
