#pragma once

#include <cstdint>
#include <string>

namespace kestrel::remote {

// How remote files are fetched. The defaults suit a web server or object
// store across a network; tests make the timeouts short.
struct HttpOptions {
    // Making a connection, the TLS handshake included.
    long connectTimeoutMs = 10000;
    // A transfer that receives nothing for this long fails with Timeout. No
    // limit is set on a whole transfer, since one streaming pass over a large
    // archive may rightly take hours. Whole seconds; 1 at least.
    long stallTimeoutSeconds = 30;
    // Redirects followed for one request; one more fails it.
    long maxRedirects = 5;
    // A file of PEM certificates to verify servers with, in place of the
    // system's. Empty: the environment variable KESTREL_CA_BUNDLE, when set
    // and not empty, names it; else the system's certificates serve.
    // Verification of the peer and of its host name is always on.
    std::string caBundle;
    // Connections kept open for reuse when no reader holds them.
    int maxIdleConnections = 16;

    // The options of a new remote archive: the defaults, with the CA bundle
    // from KESTREL_CA_BUNDLE.
    static HttpOptions FromEnvironment();
};

}  // namespace kestrel::remote
