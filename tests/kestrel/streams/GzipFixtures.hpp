#pragma once

#include "TempDir.hpp"
#include "ToolRun.hpp"
#include "ZlibReading.hpp"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel::testing {

// Lines of words from a fixed pseudo-random sequence: text that compresses
// only so far, so that a gzip file of it spans many of zlib's buffers.
inline std::string sampleText(std::size_t size, std::uint32_t seed = 1)
{
    static const char* const kWords[] = {"stream", "archive", "member", "gzip", "block", "index",
                                         "folder", "line", "text", "byte", "end", "header"};
    std::string text;
    std::uint32_t state = seed;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += kWords[(state >> 16) % (sizeof kWords / sizeof kWords[0])];
        text += (state >> 8) % 9 == 0 ? '\n' : ' ';
        text += std::to_string(state % 1000);
    }
    text.resize(size);
    return text;
}

// The header byte that names the system that wrote a gzip file; zlib puts
// its own build's there, so Linux and Windows builds differ in it alone.
constexpr std::size_t kGzipSystemField = 9;
constexpr char kGzipSystemUnknown = '\xFF';

// The bytes with the header's system field set to "unknown", the same
// whichever build wrote them; readers ignore that field.
inline std::string withUnknownSystem(std::string bytes)
{
    if (bytes.size() > kGzipSystemField) {
        bytes[kGzipSystemField] = kGzipSystemUnknown;
    }
    return bytes;
}

// The bytes of a gzip member of the text, as zlib writes it.
inline std::string gzipBytes(const TempDir& dir, const std::string& text)
{
    const std::filesystem::path file = dir / "member.gz";
    gzFile gz = gzopen(file.string().c_str(), "wb");
    gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
    gzclose(gz);
    return withUnknownSystem(readFile(file));
}

// Whether gzip itself finds the file sound.
inline bool gzipTestPasses(const std::filesystem::path& file)
{
    return judgeWithTool("gzip -tq " + shellQuote(file.string()) + " 2>/dev/null", {file}) == 0;
}

// What GNU gzip decompresses from a file; empty when it fails. gzip judges a
// copy beside the file whose system field says "unknown", so that a Windows
// build can take the verdict gzip gave on Linux for the same bytes.
inline std::string gzipDecompressed(const std::filesystem::path& file)
{
    const std::filesystem::path judged = file.string() + ".judged";
    const std::filesystem::path out = file.string() + ".out";
    {
        const std::string bytes = withUnknownSystem(readFile(file));
        std::ofstream copy(judged, std::ios::binary);
        copy.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const int status = judgeWithTool(
        "gzip -dc " + shellQuote(judged.string()) + " >" + shellQuote(out.string()) + " 2>/dev/null", {judged}, {out});
    return status == 0 ? readFile(out) : std::string();
}

// A gzip file, sound or damaged, and what it was made from.
struct GzipCase {
    const char* name;
    // What reading a sound file gives; a damaged file was made from it too.
    std::string text;
    // The file's bytes.
    std::string bytes;
    bool damaged;
    // zlib's gzread misses this damage: streams over a gzip handle of the
    // caller's cannot see it.
    bool gzreadMisses = false;
};

inline std::string flipByte(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    return bytes;
}

// The cases every damaged-input test runs: sound files, and files damaged
// the ways real ones are (cut short, a trailer field wrong, data overwritten).
inline std::vector<GzipCase> gzipCases(const TempDir& dir)
{
    constexpr std::size_t kTextSize = 60000;
    // The gzip trailer: the CRC-32 of the text, then its length, 4 bytes each.
    constexpr std::size_t kTrailerSize = 8;
    constexpr std::size_t kLengthFieldSize = 4;
    constexpr std::size_t kOverwritten = 16;
    const std::string text = sampleText(kTextSize);
    const std::string second = sampleText(kTextSize / 3, 2);
    const std::string gz = gzipBytes(dir, text);
    const std::size_t middle = gz.size() / 2;
    // Data of a multiple of 32 KiB fills zlib's buffers exactly; a cut one byte
    // into the trailer then leaves no error in gzread. Found by fuzzing.
    constexpr std::size_t kBufferMultiple = 32768;
    std::string filling;
    while (filling.size() < kBufferMultiple) {
        filling += "kestrel ";
    }
    const std::string fillingGz = gzipBytes(dir, filling);
    return {
        {"clean", text, gz, false},
        {"two concatenated members", text + second, gz + gzipBytes(dir, second), false},
        {"truncated in the middle", text, gz.substr(0, middle), true},
        {"trailer cut off", text, gz.substr(0, gz.size() - kLengthFieldSize), true},
        {"bad CRC", text, flipByte(gz, gz.size() - kTrailerSize), true},
        {"bad length field", text, flipByte(gz, gz.size() - kLengthFieldSize), true},
        {"corrupt middle", text, gz.substr(0, middle) + std::string(kOverwritten, '\xFF') + gz.substr(middle + kOverwritten),
         true},
        {"trailer cut one byte in after data filling zlib's buffers", filling,
         fillingGz.substr(0, fillingGz.size() - kTrailerSize + 1), true, true},
    };
}

inline GzipCase gzipCase(const TempDir& dir, const std::string& name)
{
    for (GzipCase& c : gzipCases(dir)) {
        if (name == c.name) {
            return c;
        }
    }
    throw std::invalid_argument("no gzip case " + name);
}

// Writes the case's file under dir and gives its path.
inline std::filesystem::path writeGzipCase(const TempDir& dir, const GzipCase& c, const std::string& name)
{
    return dir.write(name, c.bytes);
}

}  // namespace kestrel::testing
