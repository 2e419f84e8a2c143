/*
 * Turns the argument list into a CommandLine in two stages. parseCommandLine walks the arguments
 * once, hands options to takeOption, and takes the first other argument as the command and later
 * ones as paths. Only then does checkFits judge the combination, because an option may stand
 * before the command it belongs to. A failure in either stage comes back as false with one line in
 * why, which the caller must pass in empty.
 */
#include "CommandLine.hpp"

#include <cstddef>

namespace kestrel::tool {

namespace {

constexpr char kEndOfOptions[] = "--";
constexpr char kStandardInput[] = "-";
constexpr char kEncodingOption[] = "--encoding";
constexpr char kEncodingPrefix[] = "--encoding=";
// Without the terminating zero that sizeof counts: 12 - 1 = 11 characters, so substr(11) starts
// right after the equals sign.
constexpr std::size_t kEncodingPrefixLength = sizeof(kEncodingPrefix) - 1;

const char kUsage[] =
    "usage: kestrel cat [--encoding NAME] PATH...\n"
    "       kestrel ls [-l] [-R] PATH\n"
    "       kestrel stat PATH\n"
    "       kestrel --help | --version\n"
    "\n"
    "PATH is a file, a gzip file, - for the standard input, or an archive member\n"
    "written ARCHIVE.tar#MEMBER (a backslash or a slash separates folders inside\n"
    "the archive). For ls it is a folder, ARCHIVE.tar or ARCHIVE.tar#FOLDER.\n"
    "Options may stand before or after the paths; -- ends them.\n"
    "\n"
    "  cat              copies the bytes unchanged; gzip data, found by its first\n"
    "                   bytes whatever the name, is uncompressed\n"
    "  --encoding NAME  cat decodes the text from NAME and writes it as UTF-8,\n"
    "                   counting on standard error the invalid sequences replaced\n"
    "  ls -l            kind and length of each entry; folders end with /\n"
    "  ls -R            everything below the folder, one relative path a line\n"
    "  stat             kind and length of a file or member\n"
    "  --no-index-cache neither reads nor saves archive indexes\n"
    "\n"
    "The index of each archive read is saved in $XDG_CACHE_HOME/kestrel (else\n"
    "~/.cache/kestrel), or in the folder KESTREL_INDEX_CACHE names when it is set\n"
    "(empty or off: nowhere), and used again while the archive is unchanged.\n"
    "\n"
    "Limits: members and lengths of 2 GiB or more cannot be read (the library's\n"
    "lengths are 32-bit); links and other entries that are no regular file are not\n"
    "indexed, so they cannot be read through the archive.\n"
    "Exit status: 0 done, 1 a path could not be read, 2 a usage error.\n";

// A lone "-" fails the length test and so passes as a path. A true result also promises a second
// character, which takeOption reads unchecked.
bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

// Takes one option (with its value, if it has one) at arguments[i]; i is left
// on the last argument used.
bool takeOption(const std::vector<std::string>& arguments, std::size_t& i, CommandLine& line, std::string& why)
{
    const std::string& option = arguments[i];
    if (option == "--help" || option == "-h") {
        line.help = true;
    } else if (option == "--version") {
        line.version = true;
    } else if (option == "--no-index-cache") {
        line.noIndexCache = true;
    } else if (option == kEncodingOption) {
        // The value is the next argument whatever it looks like, so "--encoding --help" names an
        // encoding "--help" and prints no help.
        if (i + 1 >= arguments.size()) {
            why = "--encoding needs a name";
            return false;
        }
        // Moving i here keeps the caller's loop from reading the value again as a command or path.
        line.encoding = arguments[++i];
    } else if (option.compare(0, kEncodingPrefixLength, kEncodingPrefix) == 0) {
        // "--encoding=" leaves an empty name here; checkFits refuses it later.
        line.encoding = option.substr(kEncodingPrefixLength);
    } else if (option[1] != '-') {
        // Short options may be joined: "-lR" sets both flags. "-h" is matched only as a whole
        // argument above, so "-lh" fails with "unknown option: -h".
        for (std::size_t k = 1; k < option.size(); ++k) {
            if (option[k] == 'l') {
                line.longFormat = true;
            } else if (option[k] == 'R') {
                line.recursive = true;
            } else {
                why = std::string("unknown option: -") + option[k];
                return false;
            }
        }
    } else {
        why = "unknown option: " + option;
        return false;
    }
    return true;
}

// The first rule broken gives the message, so the order matters: an unknown command given with -l
// is told that -l belongs to ls. Success is read from why still being empty, so text left in it by
// the caller would count as a failure.
bool checkFits(const CommandLine& line, std::string& why)
{
    if (line.encoding && line.encoding->empty()) {
        why = "--encoding needs a name";
    } else if (line.encoding && line.command != "cat") {
        why = "--encoding belongs to cat";
    } else if ((line.longFormat || line.recursive) && line.command != "ls") {
        why = "-l and -R belong to ls";
    } else if (line.command == "cat" && line.paths.empty()) {
        why = "cat needs at least one PATH";
    } else if ((line.command == "ls" || line.command == "stat") && line.paths.size() != 1) {
        // This test must come before the next one, which calls paths.front() and needs a path to
        // be there.
        why = line.command + " needs exactly one PATH";
    } else if (line.command == "ls" && line.paths.front() == kStandardInput) {
        why = "ls lists a folder or an archive, not the standard input";
    } else if (line.command != "cat" && line.command != "ls" && line.command != "stat") {
        why = "unknown command: " + line.command;
    }
    return why.empty();
}

}  // namespace

bool parseCommandLine(const std::vector<std::string>& arguments, CommandLine& line, std::string& why)
{
    bool optionsEnded = false;
    bool commandSeen = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Only the first "--" is dropped; a second one is taken as a command or path, as is every
        // later argument that starts with a dash.
        if (!optionsEnded && argument == kEndOfOptions) {
            optionsEnded = true;
        } else if (!optionsEnded && isOption(argument)) {
            if (!takeOption(arguments, i, line, why)) {
                return false;
            }
        } else if (!commandSeen) {
            // The word "help" acts as --help only in the command's place; after a command it is an
            // ordinary path.
            line.command = argument == "help" ? std::string() : argument;
            line.help = line.help || argument == "help";
            commandSeen = true;
        } else {
            line.paths.push_back(argument);
        }
    }
    // Help and version need no command and skip the checks of fit, but an unknown option has
    // already failed in the loop, even beside --help.
    if (line.help || line.version) {
        return true;
    }
    if (!commandSeen) {
        why = "no command given";
        return false;
    }
    return checkFits(line, why);
}

const char* usageText() { return kUsage; }

}  // namespace kestrel::tool
