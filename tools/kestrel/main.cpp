// kestrel: reads files, gzip files and tar archive members the way the library
// does, to try it out or to look into a library file inside an archive.

#include "Reasons.hpp"

#include <kestrel/kestrel.hpp>

#include <fl/filesystem/detail/path_forms.hpp>
#include <fl/i18n/string_conversion.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

const char kUsage[] =
    "usage: kestrel cat [--encoding NAME] PATH...\n"
    "       kestrel ls PATH\n"
    "       kestrel stat PATH\n"
    "\n"
    "PATH is a file, a gzip file (extension .gz) or an archive member written as\n"
    "ARCHIVE.tar#MEMBER; for ls, a folder or ARCHIVE.tar#FOLDER.\n"
    "cat decodes the text from NAME (default UTF-8) and writes it as UTF-8.\n";

int usageError(const char* why)
{
    std::fprintf(stderr, "kestrel: %s\n%s", why, kUsage);
    return kUsageError;
}

int failure(const std::string& pathText, const std::string& reason)
{
    std::fprintf(stderr, "kestrel: %s: %s\n", pathText.c_str(), reason.c_str());
    return kFailed;
}

kestrel::path pathOf(const char* argument) { return kestrel::path(fl::i18n::to_ustring(argument), true); }

void writeUtf8(const kestrel::ustring& text)
{
    const std::string bytes = fl::i18n::to_utf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

int catOne(const char* argument, const std::string& encoding)
{
    MCTT_iostream stream(encoding);
    const kestrel::path file = pathOf(argument);
    errno = 0;
    if (stream.io_fopen(file, MCTT_iostream::kReadBinaryMode) != MCTT_iostream::kOpened) {
        return failure(argument, kestrel::tool::whyNotOpened(file, errno));
    }
    for (kestrel::ustring line = stream.io_fgets(); !line.empty(); line = stream.io_fgets()) {
        writeUtf8(line);
    }
    stream.io_fclose();
    return kOk;
}

int cat(const std::vector<const char*>& args)
{
    std::string encoding;
    std::size_t first = 0;
    if (!args.empty() && std::strcmp(args[0], "--encoding") == 0) {
        if (args.size() < 2) {
            return usageError("--encoding needs a name");
        }
        encoding = args[1];
        first = 2;
    }
    if (first >= args.size()) {
        return usageError("cat needs at least one PATH");
    }
    try {
        MCTT_iostream check(encoding);
    } catch (const std::invalid_argument& e) {
        return failure(encoding, e.what());
    }
    int result = kOk;
    for (std::size_t i = first; i < args.size(); ++i) {
        if (catOne(args[i], encoding) != kOk) {
            result = kFailed;
        }
    }
    std::fflush(stdout);
    return result;
}

int list(const char* argument)
{
    MCTT_iostream stream;
    std::set<kestrel::ustring> names;
    const kestrel::path folder = pathOf(argument);
    errno = 0;
    if (stream.io_listDir(folder, names) < 0) {
        return failure(argument, kestrel::tool::whyNotListed(folder, errno));
    }
    for (const auto& name : names) {
        writeUtf8(name + u"\n");
    }
    return kOk;
}

int stat(const char* argument)
{
    MCTT_iostream stream;
    const kestrel::path file = pathOf(argument);
    errno = 0;
    if (stream.io_fopen(file, MCTT_iostream::kReadBinaryMode) != MCTT_iostream::kOpened) {
        return failure(argument, kestrel::tool::whyNotOpened(file, errno));
    }
    const bool member = stream.GetType() == MCTT_TYPE_LIBFILE;
    const bool gzip = !member && fl::filesystem::detail::extract_extension(file.string()) == u"gz";
    std::printf("path: %s\nkind: %s\nlength: %d\n", argument,
                member ? "archive member" : gzip ? "gzip file" : "plain file", stream.io_flength());
    if (member) {
        kestrel::path archivePath;
        kestrel::ustring inside;
        stream.ScanTarURL(file, archivePath, inside);
        std::printf("archive: %s\nmember: %s\n", fl::i18n::to_utf8(archivePath.string()).c_str(),
                    fl::i18n::to_utf8(inside).c_str());
    }
    stream.io_fclose();
    return kOk;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return usageError("no command given");
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return kOk;
    }
    const std::vector<const char*> args(argv + 2, argv + argc);
    if (command == "cat") {
        return cat(args);
    }
    if (command == "ls" || command == "stat") {
        if (args.size() != 1) {
            return usageError((command + " needs exactly one PATH").c_str());
        }
        return command == "ls" ? list(args[0]) : stat(args[0]);
    }
    return usageError(("unknown command: " + command).c_str());
}
