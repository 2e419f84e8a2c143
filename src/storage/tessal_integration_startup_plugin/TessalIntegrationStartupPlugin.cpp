#include "TessalIntegrationStartupPlugin.hpp"

#include <fl/filesystem/basic_path.hpp>
#include <foundation/cppmicroservices/installAndStart.hpp>

#include <initializer_list>

namespace storage::tessalintegration {

namespace {

// A copy of path with each component appended in turn; appending extends the
// text in place with the path's own flag and skips empty components.
fl::filesystem::upath extended(fl::filesystem::upath path, std::initializer_list<const char16_t*> components)
{
    for (const char16_t* component : components) {
        path.append(component);
    }
    return path;
}

}  // namespace

void TessalIntegrationStartupPlugin::setup(const startup_plugins::RuntimeOptions& /*options*/)
{
    const fl::filesystem::upath base = extended(fl::filesystem::upath(), {u"bin", u"win64"});
    const fl::filesystem::upath connector = extended(base, {u"tessalconnector", u"snareimpl"});
    const fl::filesystem::upath integration = extended(base, {u"storage", u"tessalintegration"});
    foundation::cppmicroservices::installAndStart(connector);
    foundation::cppmicroservices::installAndStart(integration);
}

}  // namespace storage::tessalintegration
