#include "BundleData.hpp"

#include "BundleArchiveReader.hpp"
#include "BundleResource.hpp"
#include "FirstFailure.hpp"
#include "JsonParser.hpp"
#include "ManifestMember.hpp"

#include <filesystem>
#include <stdexcept>

namespace cppmicroservices::loader {

namespace {

const std::string kManifestName = "manifest.json";
const std::string kSymbolicNameKey = "bundle.symbolic_name";
const std::string kActivatorKey = "bundle.activator";
const std::string kDescriptionKey = "scr";
const std::string kContextExportPrefix = "_us_set_bundle_context_instance_";
constexpr int kDescriptionVersion = 1;

using SetContextFunction = void (*)(BundleContextPrivate*);

// The top-level folder of an entry "<folder>/manifest.json", or empty when
// the entry is no such manifest.
std::string manifestFolder(const ArchiveEntry& entry)
{
    const std::size_t slash = entry.name.find('/');
    const bool isManifest = slash != std::string::npos && slash > 0 &&
                            entry.name.compare(slash + 1, std::string::npos, kManifestName) == 0;
    return isManifest ? entry.name.substr(0, slash) : std::string();
}

// The one manifest of the archive; throws when there is none or more.
const ArchiveEntry& onlyManifest(const BundleArchiveReader& archive, const std::string& location)
{
    const ArchiveEntry* found = nullptr;
    for (const ArchiveEntry& entry : archive.entries()) {
        if (manifestFolder(entry).empty()) {
            continue;
        }
        if (found != nullptr) {
            throw std::runtime_error(location + ": the bundle archive holds more than one bundle");
        }
        found = &entry;
    }
    if (found == nullptr) {
        throw std::runtime_error(location + ": the bundle archive holds no manifest");
    }
    return *found;
}

std::string realPathOf(const std::string& location)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(location, error);
    if (error) {
        throw std::runtime_error(location + ": cannot open the file: " + error.message());
    }
    return real.string();
}

// The component descriptions of the manifest's "scr": none without it; with
// it, its version must be the one this runtime reads. Throws
// std::runtime_error naming what is missing or mistyped.
const AnyVector& componentDescriptions(const AnyMap& manifest)
{
    static const AnyVector kNone;
    const Any* description = manifestMember(manifest, kDescriptionKey);
    if (description == nullptr) {
        return kNone;
    }
    const std::string where = "\"" + kDescriptionKey + "\"";
    const auto* scr = any_cast<AnyMap>(description);
    if (scr == nullptr) {
        throw std::runtime_error(where + " must be an object");
    }
    const auto* version = any_cast<int>(manifestMember(*scr, "version"));
    if (version == nullptr || *version != kDescriptionVersion) {
        throw std::runtime_error(where + " \"version\" must be " + std::to_string(kDescriptionVersion));
    }
    const auto* components = any_cast<AnyVector>(manifestMember(*scr, "components"));
    if (components == nullptr) {
        throw std::runtime_error(where + " has no \"components\" array");
    }
    return *components;
}

}  // namespace

std::shared_ptr<BundleData> BundleData::install(const std::string& location)
{
    std::shared_ptr<BundleData> data(new BundleData());
    data->location_ = location;
    data->realPath_ = realPathOf(location);
    data->readManifest();
    data->context_ = std::make_unique<BundleContextPrivate>(data->symbolicName_);
    return data;
}

void BundleData::readManifest()
{
    BundleArchiveReader archive;
    std::string error;
    if (!openBundleResources(archive, realPath_, error)) {
        throw std::runtime_error(error);
    }
    const ArchiveEntry& entry = onlyManifest(archive, location_);
    std::string text;
    if (!archive.read(entry, text)) {
        throw std::runtime_error(archive.error());
    }
    Any manifest;
    if (!JsonParser::parse(text, manifest, error)) {
        throw std::runtime_error(location_ + ": " + entry.name + ": " + error);
    }
    const auto* object = any_cast<AnyMap>(&manifest);
    if (object == nullptr) {
        throw std::runtime_error(location_ + ": " + entry.name + ": not a JSON object");
    }
    manifest_ = *object;
    checkIdentity(manifestFolder(entry));
}

// The folder names the bundle; the manifest must still carry a name of its
// own, and no activator, which this loader cannot run.
void BundleData::checkIdentity(const std::string& folder)
{
    const auto* name = any_cast<std::string>(manifestMember(manifest_, kSymbolicNameKey));
    if (name == nullptr || name->empty()) {
        throw std::runtime_error(location_ + ": \"" + kSymbolicNameKey + "\" must be a non-empty string");
    }
    if (const Any* activator = manifestMember(manifest_, kActivatorKey)) {
        const auto* flag = any_cast<bool>(activator);
        if (flag == nullptr || *flag) {
            throw std::runtime_error(location_ + ": \"" + kActivatorKey +
                                     "\" must be false: bundle activators are not supported");
        }
    }
    symbolicName_ = folder;
}

BundleData::~BundleData()
{
    // Nothing is left to report to when the last handle goes; the components
    // are destroyed either way.
    try {
        stopLocked();
    } catch (...) {
    }
}

bool BundleData::active() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

void BundleData::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_) {
        return;
    }
    try {
        for (const Any& component : componentDescriptions(manifest_)) {
            components_.push_back(std::make_unique<ComponentManager>(component));
        }
        for (const auto& component : components_) {
            if (component->immediate()) {
                activate(*component);
            }
        }
    } catch (const std::runtime_error& failure) {
        stopLocked();
        throw std::runtime_error(location_ + ": " + failure.what());
    } catch (...) {
        stopLocked();
        throw;
    }
    active_ = true;
}

// Loads the library as the DS runtime does, lazily bound and local, from the
// file the manifest was read from, then hands the bundle its context through
// the setter when the bundle exports one.
void BundleData::loadLibrary()
{
    if (library_.loaded()) {
        return;
    }
    if (!library_.load(realPath_)) {
        throw std::runtime_error(library_.error());
    }
    if (void* address = library_.symbol(kContextExportPrefix + symbolicName_)) {
        reinterpret_cast<SetContextFunction>(address)(context_.get());
    }
}

void BundleData::activate(ComponentManager& component)
{
    loadLibrary();
    component.activate(library_, context_.get());
}

void BundleData::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopLocked();
}

// Every component is torn down, also after one of them fails; the first
// failure is passed on at the end.
void BundleData::stopLocked()
{
    FirstFailure failure;
    while (!components_.empty()) {
        std::unique_ptr<ComponentManager> last = std::move(components_.back());
        components_.pop_back();
        failure.run([&] { last->deactivate(); });
    }
    active_ = false;
    failure.rethrow();
}

ComponentManager* BundleData::publisherOf(const std::string& interfaceName) const
{
    for (const auto& component : components_) {
        if (component->publishes(interfaceName)) {
            return component.get();
        }
    }
    return nullptr;
}

std::vector<std::string> BundleData::serviceInterfaces() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const auto& component : components_) {
        names.insert(names.end(), component->interfaces().begin(), component->interfaces().end());
    }
    return names;
}

std::shared_ptr<void> BundleData::service(const std::string& interfaceName)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ComponentManager* publisher = publisherOf(interfaceName);
    if (publisher == nullptr) {
        return nullptr;
    }
    try {
        activate(*publisher);
    } catch (const std::runtime_error& failure) {
        throw std::runtime_error(location_ + ": " + failure.what());
    }
    return publisher->service(interfaceName);
}

ServiceProperties BundleData::serviceProperties(const std::string& interfaceName) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const ComponentManager* publisher = publisherOf(interfaceName);
    return publisher == nullptr ? ServiceProperties{} : publisher->properties();
}

}  // namespace cppmicroservices::loader
