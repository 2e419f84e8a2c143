/*
 * Logs each requested path as UTF-8 and returns it as a path, neither resolved nor checked for
 * existence.
 */
#include <cvbuiltin/builtinreg.hpp>

#include <fl/i18n/string_conversion.hpp>
#include <hostprobe/CallLog.hpp>

namespace Corvane::builtin::builtinreg {

fl::filesystem::upath getBuiltinLibraryPath(const char16_t* relativePath)
{
    // Constructing a string from a null pointer is undefined, so null becomes empty text first.
    const std::u16string text = relativePath == nullptr ? std::u16string() : std::u16string(relativePath);
    hostprobe::CallLog::record("getBuiltinLibraryPath", fl::i18n::to_utf8(text));
    return fl::filesystem::upath(text);
}

}  // namespace Corvane::builtin::builtinreg
