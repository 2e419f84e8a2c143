// The stand-in framework's bundle loader on damaged bundles: raw bundle
// files, archives from our own writer with bytes patched, and raw manifest
// JSON checked against the JSON library's own reading.
//
// Input: a mode byte, then
// - raw file: every further byte is the bundle file;
// - patched archive: a patch count byte, that many patches (a 16-bit offset
//   into the archive, low byte first, and the byte to put there), a length
//   byte and that many bytes of folder name, then the manifest; the file is
//   a few bytes that stand for the library, then the archive;
// - JSON: every further byte is the manifest text.
// Installed bundles are started but no service is asked for, so a library
// is loaded only for a component described as immediate; the bytes in front
// of a patched archive are no library, so that load fails like any other.

#include "BundleArchiveWriter.hpp"
#include "JsonParser.hpp"

#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/BundleLoader.h>

#include <nlohmann/json.hpp>

#include "FuzzInput.hpp"
#include "Require.hpp"
#include "TempDir.hpp"

#include <stdexcept>
#include <string>

namespace {

using cppmicroservices::any_cast;
using kestrel::fuzz::FuzzInput;
using kestrel::fuzz::require;

enum Mode : uint8_t { kRawFile, kPatchedArchive, kJson, kModeCount };

constexpr std::size_t kMaxPatches = 16;
const std::string kLibraryStandIn = "\x7f" "ELF, but only in name\n";

// The bundle file is rewritten for every input; the folder lives as long as the process.
const kestrel::testing::TempDir& scratch()
{
    static const kestrel::testing::TempDir dir;
    return dir;
}

// What every installed bundle must show, however damaged its file was.
void checkInstalled(const cppmicroservices::Bundle& bundle)
{
    const std::string name = bundle.GetSymbolicName();
    require(!name.empty() && name.find('/') == std::string::npos, "the symbolic name is one folder name");
    const auto* declared = any_cast<std::string>(&bundle.GetHeaders().at("bundle.symbolic_name"));
    require(declared != nullptr && !declared->empty(), "the manifest names the bundle");
    const std::string headers = cppmicroservices::Any(bundle.GetHeaders()).ToJSON();
    require(nlohmann::json::accept(headers), "the headers print as JSON");
}

void installAndStart(const std::string& file)
{
    const std::string location = scratch().write("bundle.so", file).string();
    cppmicroservices::BundleLoader loader;
    cppmicroservices::Bundle bundle;
    try {
        bundle = loader.Install(location);
    } catch (const std::runtime_error&) {
        require(loader.GetBundles().empty(), "a refused bundle is not installed");
        return;
    }
    checkInstalled(bundle);
    try {
        bundle.Start();
        require(bundle.IsActive(), "a started bundle is active");
    } catch (const std::runtime_error&) {
        require(!bundle.IsActive(), "a bundle whose start failed is stopped");
        require(bundle.GetServiceInterfaces().empty(), "a stopped bundle publishes nothing");
    }
}

std::string patchedArchive(FuzzInput& input)
{
    const std::size_t patchCount = input.index(kMaxPatches + 1);
    std::string patches = input.bytes(patchCount * 3);
    const std::string folder = input.bytes(input.byte());
    const std::string manifest = input.rest();
    plugins::bundle::BundleArchiveWriter writer(folder, manifest, 0);
    std::string archive;
    if (!writer.write(archive)) {
        return {};
    }
    FuzzInput patch(reinterpret_cast<const uint8_t*>(patches.data()), patches.size());
    while (!patch.empty()) {
        const std::size_t offset = patch.u16() % archive.size();
        archive[offset] = static_cast<char>(patch.byte());
    }
    return kLibraryStandIn + archive;
}

// Whatever we accept, the JSON library accepts and reads to the same JSON;
// whatever it accepts and we refuse is refused by one of our own rules.
void checkJson(const std::string& text)
{
    cppmicroservices::Any value;
    std::string error;
    const bool ours = cppmicroservices::loader::JsonParser::parse(text, value, error);
    const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (ours) {
        require(!theirs.is_discarded(), "what we read is JSON");
        require(value.ToJSON() == theirs.dump(), "we read what the JSON library reads");
        return;
    }
    require(!error.empty(), "a refusal says why");
    if (!theirs.is_discarded()) {
        const bool ownRule = error.find("duplicate key") != std::string::npos ||
                             error.find("out of range") != std::string::npos ||
                             error.find("nesting deeper") != std::string::npos ||
                             error.find("values") != std::string::npos;
        require(ownRule, "JSON is refused only by our own rules");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    switch (input.byte() % kModeCount) {
    case kRawFile:
        installAndStart(input.rest());
        break;
    case kPatchedArchive: {
        const std::string file = patchedArchive(input);
        if (!file.empty()) {
            installAndStart(file);
        }
        break;
    }
    default:
        checkJson(input.rest());
        break;
    }
    return 0;
}
