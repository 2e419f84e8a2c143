#include <kestrel/platform/converters.hpp>

#include <new>

namespace kestrel {

namespace {

// Every converter the library makes passes this flag, as the services expect.
constexpr bool kConverterFlag = true;

}  // namespace

std::unique_ptr<Decoder> newDecoder(const std::string& encoding)
{
    return std::unique_ptr<Decoder>(new (std::nothrow) Decoder(encoding, kConverterFlag));
}

std::unique_ptr<Encoder> newEncoder(const std::string& encoding)
{
    return std::unique_ptr<Encoder>(new (std::nothrow) Encoder(encoding, kConverterFlag));
}

}  // namespace kestrel
