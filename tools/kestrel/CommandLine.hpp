#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel::tool {

// What one run of the tool was asked to do. Options may stand before or after
// the paths; "--" ends the options, and "-" is a path (the standard input).
struct CommandLine {
    std::string command;  // "cat", "ls" or "stat"; empty with --help or --version alone
    std::vector<std::string> paths;
    std::optional<std::string> encoding;  // cat --encoding NAME
    bool longFormat = false;              // ls -l
    bool recursive = false;               // ls -R
    bool noIndexCache = false;            // --no-index-cache
    bool help = false;
    bool version = false;
};

// Reads the arguments after the program name. Gives false, with why set to
// one line, when they make no sense together.
bool parseCommandLine(const std::vector<std::string>& arguments, CommandLine& line, std::string& why);

// The text that --help prints: commands, options, addresses and the limits
// a user meets.
const char* usageText();

}  // namespace kestrel::tool
