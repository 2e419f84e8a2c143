// Runs saved fuzz inputs through a target without libFuzzer, so that the seed
// corpora and crash regressions replay in the normal test suite. Arguments are
// files or folders; folders are walked recursively in name order, skipping
// hidden entries. A missing argument is an error, so a mistyped folder cannot
// pass as an empty one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

constexpr int kUsageError = 2;

bool isHidden(const std::filesystem::path& file) { return file.filename().string().rfind('.', 0) == 0; }

// The inputs an argument names, in a stable order.
std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& argument, std::error_code& error)
{
    std::vector<std::filesystem::path> inputs;
    if (!std::filesystem::is_directory(argument, error)) {
        if (std::filesystem::is_regular_file(argument, error)) {
            inputs.push_back(argument);
        } else if (!error) {
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        return inputs;
    }
    std::filesystem::recursive_directory_iterator it(argument, error);
    for (const std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (isHidden(it->path())) {
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (it->is_regular_file()) {
            inputs.push_back(it->path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

void replay(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Announced first, so that a crash names the input that caused it.
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.string().c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT_FILE_OR_FOLDER...\n", argv[0]);
        return kUsageError;
    }
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        const std::vector<std::filesystem::path> inputs = inputsOf(argv[i], error);
        if (error) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.message().c_str());
            return kUsageError;
        }
        for (const std::filesystem::path& file : inputs) {
            replay(file);
        }
        count += inputs.size();
    }
    std::printf("%zu inputs ran clean\n", count);
    return 0;
}
