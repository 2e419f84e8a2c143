// Stands in for an HTTP client library that cannot serve: it has the client's
// file name and none of its functions.
extern "C" {
int unusable_http_client_marker = 0;
}
