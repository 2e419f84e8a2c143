/*
 * Holds the identity, kind and mode of a stream and builds default block transfers on the virtual
 * io_fgetc and io_fputc, so a derived class gets them by supplying the character operations. The
 * constructor draws the identity from a shared counter; swapBaseState exchanges it along with the
 * kind and mode.
 */
#include <kestrel/streams/MCTT_bytestream.hpp>

#include <cstring>
#include <utility>

// A DLL built by GCC exports a class's constants only where they are defined
// out of line, and programs that use one by reference import it.
#if defined(_WIN32)
constexpr int MCTT_bytestream::kEndOfInput;
constexpr int32_t MCTT_bytestream::kStdinId;
constexpr int32_t MCTT_bytestream::kStdoutId;
constexpr int32_t MCTT_bytestream::kStderrId;
#endif

namespace {

constexpr unsigned kByteMask = 0xFF;

}  // namespace

std::atomic<int32_t> MCTT_bytestream::lastStreamId{3};

MCTT_bytestream::MCTT_bytestream() : id(++lastStreamId), type(0) {}

MCTT_bytestream::~MCTT_bytestream() { type = 0; }

std::size_t MCTT_bytestream::io_fread(void* buffer, std::size_t size, std::size_t count)
{
    if (size == 0) {
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    const std::size_t wanted = size * count;
    std::size_t stored = 0;
    while (stored < wanted) {
        const int c = io_fgetc();
        if (c == kEndOfInput) {
            break;
        }
        // A character operation may give a 16-bit unit; its low byte alone is stored, so 0x141
        // becomes 0x41.
        bytes[stored++] = static_cast<unsigned char>(static_cast<unsigned>(c) & kByteMask);
    }
    // With size 4, count 3 and 10 bytes before the end this gives 2, though the last 2 bytes are
    // in the buffer too.
    return stored / size;
}

std::size_t MCTT_bytestream::io_fwrite(const void* buffer, std::size_t size, std::size_t count)
{
    if (size == 0) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    const std::size_t total = size * count;
    for (std::size_t i = 0; i < total; ++i) {
        io_fputc(bytes[i]);
    }
    return count;
}

bool MCTT_bytestream::io_feof() { return false; }

void MCTT_bytestream::SetMode(const char* text)
{
    // A short text is padded with zeros to the full field; one that fills it gets no terminator
    // here.
    std::strncpy(mode, text, QRPC_MAX_MODE_LENGTH);
    mode[QRPC_MAX_MODE_LENGTH - 1] = '\0';
}

const char* MCTT_bytestream::GetMode() { return mode; }

void MCTT_bytestream::SetType(short code) { type = code; }

short MCTT_bytestream::GetType() { return type; }

int32_t MCTT_bytestream::get_id() { return id; }

void MCTT_bytestream::swapBaseState(MCTT_bytestream& other) noexcept
{
    std::swap(id, other.id);
    std::swap(type, other.type);
    std::swap(mode, other.mode);
}
