// Built in place of the HTTP client where the build has none (Windows):
// every transfer fails as Unsupported before it starts.
#include <kestrel/remote/RangeTransfer.hpp>

#include <new>

namespace kestrel::remote {

// Defined here as well because destroying state_ needs the complete type.
struct RangeTransfer::State {
    HttpFailure failure{HttpFailureKind::Unsupported, 0};
    RemoteIdentity learnt;
    std::string effectiveUrl;
};

RangeTransfer::RangeTransfer(HttpConnectionPool& pool) : pool_(pool) {}

RangeTransfer::~RangeTransfer() = default;

// False whatever the arguments; Failure gives the reason.
bool RangeTransfer::Start(const std::string&, std::uint64_t, std::uint64_t, const RemoteIdentity*)
{
    state_.reset(new (std::nothrow) State);
    return false;
}

// A loop that pulls until 0 ends at once, with its buffer untouched.
std::size_t RangeTransfer::Pull(std::vector<char>&, std::size_t) { return 0; }

void RangeTransfer::Stop(std::uint64_t) {}

bool RangeTransfer::Active() const { return false; }

std::uint64_t RangeTransfer::Position() const { return 0; }

std::uint64_t RangeTransfer::End() const { return 0; }

// Does not look at state_, so the answer is the same before Start and when the allocation in Start
// fails.
const HttpFailure& RangeTransfer::Failure() const
{
    static const HttpFailure kUnsupported{HttpFailureKind::Unsupported, 0};
    return kUnsupported;
}

// The reference is to a static, so it stays valid after the transfer is gone.
const RemoteIdentity& RangeTransfer::Learnt() const
{
    static const RemoteIdentity kNothing;
    return kNothing;
}

const std::string& RangeTransfer::EffectiveUrl() const
{
    static const std::string kNoUrl;
    return kNoUrl;
}

}  // namespace kestrel::remote
