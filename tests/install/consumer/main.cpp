#include <kestrel/kestrel.hpp>

#include <string>

// Touches one symbol of each library so that a missing one fails the link.
int main()
{
    const kestrel::path p(u"dir\\file.gz", true);
    auto decoder = kestrel::newDecoder("UTF-8");
    return decoder != nullptr && !p.empty() ? 0 : 1;
}
