#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrel::testing {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
public:
    TempDir()
    {
        // create_directory makes the folder only when no other has the name,
        // so a name another process took just gets the next try.
        constexpr int kTries = 100;
        std::random_device entropy;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int i = 0; i < kTries; ++i) {
            const std::filesystem::path candidate = base / ("kestrel-test-" + std::to_string(entropy()));
            if (std::filesystem::create_directory(candidate)) {
                path_ = candidate;
                return;
            }
        }
        throw std::runtime_error("no temporary folder could be made");
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes bytes to a file below the folder, making the folders on the way.
    std::filesystem::path write(std::string_view name, std::string_view bytes) const
    {
        const std::filesystem::path file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

// Runs a shell command; returns its exit status.
inline int run(const std::string& command) { return std::system(command.c_str()); }

#if defined(_WIN32)
// Skips the running test in the Windows build: what it needs (GNU tar,
// Python, gzip, a POSIX shell) runs on Linux only, where the test runs too.
#define KESTREL_SKIP_ON_WINDOWS(what) GTEST_SKIP() << what << " runs on the Linux leg only"
#else
#define KESTREL_SKIP_ON_WINDOWS(what) static_cast<void>(0)
#endif

#if defined(_WIN32)
// Quotes a text for cmd.exe (no text here holds a double quote).
inline std::string shellQuote(const std::string& text) { return "\"" + text + "\""; }
#else
// Quotes a text for the shell.
inline std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}
#endif

#if defined(_WIN32)
constexpr char kSharedLibrarySuffix[] = ".dll";
#else
constexpr char kSharedLibrarySuffix[] = ".so";
#endif

// A path text written with forward slashes, in this platform's native form
// (backslashes on Windows).
template <class Text>
Text nativeSeparators(Text text)
{
#if defined(_WIN32)
    std::replace(text.begin(), text.end(), typename Text::value_type('/'), typename Text::value_type('\\'));
#endif
    return text;
}

inline std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kestrel::testing
