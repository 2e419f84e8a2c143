#pragma once

#include "CommandLine.hpp"

namespace kestrel::tool {

// Each gives the exit status: 0 done, 1 when a path could not be read whole.
int catCommand(const CommandLine& line);
int listCommand(const CommandLine& line);
int statCommand(const CommandLine& line);

}  // namespace kestrel::tool
