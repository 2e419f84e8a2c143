#include "BundleData.hpp"

#include "BundleArchiveReader.hpp"
#include "JsonParser.hpp"

#include <exception>
#include <stdexcept>

namespace cppmicroservices::loader {

namespace {

const std::string kManifestName = "manifest.json";
const std::string kSymbolicNameKey = "bundle.symbolic_name";
const std::string kHeaderPrefix = "bundle.";
const std::string kContextExportPrefix = "_us_set_bundle_context_instance_";
constexpr double kDescriptionVersion = 1;

using SetContextFunction = void (*)(BundleContextPrivate*);

// The entry "<folder>/manifest.json" at the archive's top level; null when there is none.
const ArchiveEntry* findManifest(const BundleArchiveReader& archive)
{
    for (const ArchiveEntry& entry : archive.entries()) {
        const std::size_t slash = entry.name.find('/');
        if (slash != std::string::npos && slash > 0 && entry.name.compare(slash + 1, std::string::npos, kManifestName) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<BundleData> BundleData::install(const std::string& location)
{
    std::shared_ptr<BundleData> data(new BundleData());
    data->location_ = location;
    data->readManifest();
    if (!data->library_.load(location)) {
        throw std::runtime_error(data->library_.error());
    }
    data->context_ = std::make_unique<BundleContextPrivate>(data->symbolicName_);
    return data;
}

void BundleData::readManifest()
{
    BundleArchiveReader archive;
    if (!archive.open(location_)) {
        throw std::runtime_error(archive.error());
    }
    const ArchiveEntry* entry = findManifest(archive);
    if (entry == nullptr) {
        throw std::runtime_error(location_ + ": the bundle archive holds no manifest");
    }
    std::string text;
    if (!archive.read(*entry, text)) {
        throw std::runtime_error(archive.error());
    }
    std::string error;
    if (!JsonParser::parse(text, manifest_, error) || !manifest_.isObject()) {
        throw std::runtime_error(location_ + ": " + entry->name + ": " + (error.empty() ? "not an object" : error));
    }
    const JsonValue* name = manifest_.find(kSymbolicNameKey);
    const std::string folder = entry->name.substr(0, entry->name.find('/'));
    if (name == nullptr || !name->isString() || name->string() != folder) {
        throw std::runtime_error(location_ + ": \"" + kSymbolicNameKey + "\" must name the archive's folder \"" +
                                 folder + "\"");
    }
    symbolicName_ = folder;
}

BundleData::~BundleData()
{
    // Nothing is left to report to when the last handle goes; the components
    // are destroyed either way.
    try {
        stop();
    } catch (...) {
    }
}

std::map<std::string, std::string> BundleData::headers() const
{
    std::map<std::string, std::string> result;
    for (const auto& member : manifest_.members()) {
        if (member.first.compare(0, kHeaderPrefix.size(), kHeaderPrefix) == 0) {
            member.second.flatten(member.first, result);
        }
    }
    return result;
}

void BundleData::handOverContext()
{
    const std::string name = kContextExportPrefix + symbolicName_;
    void* address = library_.symbol(name);
    if (address == nullptr) {
        throw std::runtime_error(location_ + ": the bundle does not export " + name);
    }
    reinterpret_cast<SetContextFunction>(address)(context_.get());
}

const JsonValue& BundleData::componentDescriptions() const
{
    const JsonValue* scr = manifest_.find("scr");
    if (scr == nullptr || !scr->isObject()) {
        throw std::runtime_error(location_ + ": the manifest has no \"scr\" object");
    }
    const JsonValue* version = scr->find("version");
    if (version == nullptr || version->kind() != JsonValue::Kind::Number || version->number() != kDescriptionVersion) {
        throw std::runtime_error(location_ + ": \"scr\" \"version\" must be 1");
    }
    const JsonValue* components = scr->find("components");
    if (components == nullptr || !components->isArray()) {
        throw std::runtime_error(location_ + ": \"scr\" has no \"components\" array");
    }
    return *components;
}

void BundleData::start()
{
    if (active_) {
        return;
    }
    const JsonValue& descriptions = componentDescriptions();
    handOverContext();
    try {
        for (const JsonValue& description : descriptions.elements()) {
            auto component = std::make_unique<ComponentManager>(library_, description, context_.get());
            component->activate();
            components_.push_back(std::move(component));
        }
    } catch (const std::runtime_error& failure) {
        stop();
        throw std::runtime_error(location_ + ": " + failure.what());
    } catch (...) {
        stop();
        throw;
    }
    active_ = true;
}

// Every component is torn down, also after one of them fails; the first
// failure is passed on at the end.
void BundleData::stop()
{
    std::exception_ptr firstFailure;
    while (!components_.empty()) {
        std::unique_ptr<ComponentManager> last = std::move(components_.back());
        components_.pop_back();
        try {
            last->deactivate();
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    active_ = false;
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

}  // namespace cppmicroservices::loader
