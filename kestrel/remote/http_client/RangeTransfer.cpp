/*
 * Fetches the bytes from first up to end of one URL with a libcurl easy handle, driven through its
 * multi handle on the thread that pulls. Start prepares the request; Pull then runs Step until
 * OnBody has put bytes into pending or the transfer has finished. OnHeader collects the answer's
 * headers, Check judges them before a body byte is kept, and Finish settles the result. Without an
 * identity the transfer is a probe, which learns the file's length, etag and date; with one, an
 * answer from another version of the file fails as Changed.
 */
#include <kestrel/remote/RangeTransfer.hpp>
#include <kestrel/remote/http_client/CurlLibrary.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace kestrel::remote {

namespace {

// Bytes received and not yet pulled before the transfer pauses: enough to
// keep a fast link busy between two pulls, little enough for many readers.
constexpr std::size_t kPendingLimit = 512 * 1024;
// The longest wait for the sockets in one step; the client library's own
// timers (connect, stall) end a transfer that waits too long.
constexpr int kPollMs = 1000;
// Pulled at once while draining the rest of an answer.
constexpr std::size_t kDrainChunk = 64 * 1024;

// A final status other than these four ends as a Status failure that carries its number.
constexpr long kPartialContent = 206;
constexpr long kOk = 200;
constexpr long kPreconditionFailed = 412;
constexpr long kRangeNotSatisfiable = 416;

// The result is a view into the caller's buffer and lives no longer than that. The line ends must
// go because libcurl hands OnHeader each header line with its CR and LF, which would spoil the
// comparisons in Check.
std::string_view Trim(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// HTTP field names compare without regard to case. Only A to Z are folded, so the locale plays no
// part.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Reads a decimal number that fills text; false for anything else or past
// 64 bits.
bool ParseNumber(std::string_view text, std::uint64_t* value)
{
    if (text.empty()) {
        return false;
    }
    std::uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so result cannot wrap. After 1844674407370955161 a final 5
        // passes (the bound is the same number) and gives the 64-bit maximum, while a final 6
        // lowers the bound to 1844674407370955160 and is refused.
        if (result > (UINT64_MAX - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// A Content-Range value: "bytes FIRST-LAST/TOTAL" (range set), or
// "bytes */TOTAL" (an unsatisfiable range). An unknown total ("*") fails.
struct ContentRange {
    bool hasRange = false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};

// "bytes 100-199/1000" gives first 100, last 199 (inclusive) and total 1000; a last of 1000 would
// be refused, as it must lie below the total. On true, hasRange tells the two forms apart; on
// false the fields may be half filled.
bool ParseContentRange(std::string_view value, ContentRange* range)
{
    constexpr std::string_view kUnit = "bytes ";
    if (value.substr(0, kUnit.size()) != kUnit) {
        return false;
    }
    value.remove_prefix(kUnit.size());
    const std::size_t slash = value.find('/');
    if (slash == std::string_view::npos || !ParseNumber(value.substr(slash + 1), &range->total)) {
        return false;
    }
    const std::string_view span = value.substr(0, slash);
    if (span == "*") {
        range->hasRange = false;
        return true;
    }
    const std::size_t dash = span.find('-');
    range->hasRange = dash != std::string_view::npos && ParseNumber(span.substr(0, dash), &range->first)
                      && ParseNumber(span.substr(dash + 1), &range->last) && range->first <= range->last
                      && range->last < range->total;
    return range->hasRange;
}

// A code not listed, such as that of a connection lost in mid-answer, becomes Transfer. A write
// error that one of the callbacks brought about does not get here, since Finish keeps the
// callback's own reason.
HttpFailure FromClientCode(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return {HttpFailureKind::Timeout, 0};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return {HttpFailureKind::Connect, 0};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE: return {HttpFailureKind::Tls, 0};
    case CURLE_TOO_MANY_REDIRECTS: return {HttpFailureKind::TooManyRedirects, 0};
    case CURLE_OUT_OF_MEMORY: return {HttpFailureKind::NoMemory, 0};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return {HttpFailureKind::BadAddress, 0};
    default: return {HttpFailureKind::Transfer, 0};
    }
}

}  // namespace

// libcurl holds a raw pointer to this object for both callbacks, so it must stay at one address
// until the handle is detached.
struct RangeTransfer::State {
    std::unique_ptr<HttpConnection> connection;
    // Set with the connection: every handle below belongs to it.
    const CurlLibrary* curl = nullptr;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* conditions = nullptr;
    // The wanted bytes run from first up to, not including, end. CheckProbe may lower end;
    // received never passes end - first.
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    // The offset of the next byte Pull gives, and how many bytes the
    // transfer has taken from the server.
    std::uint64_t position = 0;
    std::uint64_t received = 0;
    bool probe = false;
    RemoteIdentity expected;
    RemoteIdentity learnt;
    std::string effectiveUrl;
    // The final answer's headers (those of redirects are dropped).
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    // Bytes from pendingHead on still wait to be pulled. Those before it are spent and stay until
    // OnBody finds the whole buffer spent.
    std::vector<char> pending;
    std::size_t pendingHead = 0;
    bool added = false;
    bool checked = false;
    bool paused = false;
    bool finished = false;
    // A probe that learnt all it needs before the body (an empty file).
    bool probeComplete = false;
    HttpFailure failure;

    ~State() { Detach(); }

    std::size_t Available() const { return pending.size() - pendingHead; }

    // The first reason wins. After OnHeader has run out of memory, for example, Finish still calls
    // Check, whose complaint about missing headers must not hide the cause.
    void Fail(HttpFailure why)
    {
        if (!failure) {
            failure = why;
        }
    }

    // Takes the handle off the connection cache's transfer list (which
    // closes the connection of an unfinished answer) and drops the request's
    // conditions.
    void Detach()
    {
        // curl is set only after a connection has been acquired; before that there are no handles
        // to undo.
        if (curl == nullptr) {
            return;
        }
        if (added) {
            curl->multiRemoveHandle(multi, easy);
            added = false;
        }
        // libcurl keeps a pointer to the header list, not a copy, so the option is cleared before
        // the list is freed. Otherwise the handle would carry a dangling pointer into its next
        // request.
        if (easy != nullptr) {
            curl->easySetopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        }
        curl->slistFreeAll(conditions);
        conditions = nullptr;
    }

    // Judges the final answer's status and headers, once, before its first
    // byte is taken or at its end; false when it cannot be used.
    bool Check()
    {
        checked = true;
        long status = 0;
        curl->easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        char* url = nullptr;
        if (curl->easyGetinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
            effectiveUrl = url;
        }
        ContentRange range;
        const bool parsed = ParseContentRange(contentRange, &range);
        if (status == kOk && probe && EmptyBody()) {
            // No range of an empty file exists, so servers send it whole.
            probeComplete = true;
            learnt = {0, etag, lastModified};
            return false;
        }
        // The server ignored the range: its body is the whole file from byte 0, whatever first is.
        if (status == kOk) {
            Fail({HttpFailureKind::RangesRefused, 0});
            return false;
        }
        if (probe) {
            return CheckProbe(status, parsed, range);
        }
        // 412 means that the condition sent by Start did not hold, 416 that the file now has no
        // byte at first.
        if (status == kPreconditionFailed || status == kRangeNotSatisfiable) {
            Fail({HttpFailureKind::Changed, 0});
            return false;
        }
        if (status != kPartialContent) {
            Fail({HttpFailureKind::Status, status});
            return false;
        }
        if (!parsed || !range.hasRange || range.first != first) {
            Fail({HttpFailureKind::BadResponse, 0});
            return false;
        }
        // For first 100, end 200 and a known length of 1000 only "bytes 100-199/1000" passes. The
        // etag and date are compared here too, because a server may ignore the condition, and each
        // counts only if it was known.
        const bool sameFile = range.total == expected.length && range.last + 1 == end
                              && (expected.etag.empty() || etag == expected.etag)
                              && (expected.lastModified.empty() || lastModified == expected.lastModified);
        if (!sameFile) {
            Fail({HttpFailureKind::Changed, 0});
            return false;
        }
        return true;
    }

    // libcurl reports -1 for a length the server did not state, so only a declared length of 0
    // counts as empty.
    bool EmptyBody() const
    {
        curl_off_t length = -1;
        return curl->easyGetinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length == 0;
    }

    bool CheckProbe(long status, bool parsed, const ContentRange& range)
    {
        if (status == kRangeNotSatisfiable && parsed && !range.hasRange && range.total == 0) {
            probeComplete = true;
        } else if (status != kPartialContent && status != kRangeNotSatisfiable) {
            Fail({HttpFailureKind::Status, status});
            return false;
        } else if (!parsed || !range.hasRange || range.first != first) {
            Fail({HttpFailureKind::BadResponse, 0});
            return false;
        }
        learnt.length = range.total;
        learnt.etag = etag;
        learnt.lastModified = lastModified;
        if (!probeComplete) {
            // A file shorter than the range asked for gives what it has.
            end = std::min(end, range.last + 1);
        }
        // False here need not be a failure: for an empty file it makes OnBody return 0, libcurl
        // then reports a write error, and Finish sees from probeComplete that the probe succeeded.
        return !probeComplete;
    }

    void Finish(CURLcode code)
    {
        finished = true;
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && (failure || probeComplete))) {
            Fail(FromClientCode(code));
        } else if (!checked) {
            Check();
        }
        // Success from libcurl is not enough: with first 0 and end 100, a body that stops after 60
        // bytes fails as Transfer.
        if (!failure && !probeComplete && received < end - first) {
            Fail({HttpFailureKind::Transfer, 0});
        }
        Detach();
    }

    void ReadMessages()
    {
        int left = 0;
        while (CURLMsg* message = curl->multiInfoRead(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                // The result is passed by value because Finish removes the handle, after which
                // libcurl no longer keeps message valid.
                Finish(message->data.result);
            }
        }
    }

    // Lets the transfer run until bytes wait to be pulled, it ends, or a
    // poll of its sockets times out.
    void Step()
    {
        if (paused) {
            // Cleared before the call, since curl_easy_pause may deliver the held bytes through
            // OnBody at once, and OnBody may pause again.
            paused = false;
            curl->easyPause(easy, CURLPAUSE_CONT);
            if (Available() > 0) {
                return;
            }
        }
        int running = 0;
        if (curl->multiPerform(multi, &running) != CURLM_OK) {
            Fail({HttpFailureKind::Transfer, 0});
            finished = true;
            Detach();
            return;
        }
        ReadMessages();
        // These cases skip the poll, which could otherwise hold back bytes that are ready, or the
        // end, for up to kPollMs.
        if (finished || Available() > 0 || paused) {
            return;
        }
        curl->multiPoll(multi, nullptr, 0, kPollMs, nullptr);
    }

    // libcurl calls this for each header line, those of redirects included. Any return but the
    // byte count aborts the transfer, and no exception may escape into the C code that calls it.
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self)
    {
        State& state = *static_cast<State*>(self);
        const std::size_t bytes = size * count;
        const std::string_view line(data, bytes);
        // Every answer opens with its status line, so the values of an earlier one are dropped
        // here.
        if (line.substr(0, 5) == "HTTP/") {
            state.etag.clear();
            state.lastModified.clear();
            state.contentRange.clear();
            return bytes;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return bytes;
        }
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        try {
            if (SameName(name, "etag")) {
                state.etag.assign(value);
            } else if (SameName(name, "last-modified")) {
                state.lastModified.assign(value);
            } else if (SameName(name, "content-range")) {
                state.contentRange.assign(value);
            }
        } catch (const std::bad_alloc&) {
            state.Fail({HttpFailureKind::NoMemory, 0});
            return 0;
        }
        return bytes;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self)
    {
        State& state = *static_cast<State*>(self);
        const std::size_t bytes = size * count;
        if (!state.checked && !state.Check()) {
            return 0;
        }
        // Nothing of data is kept: libcurl delivers the same bytes again after the pause, so
        // received must not count them yet. The test comes before the append, so pending can pass
        // the limit by part of one delivery.
        if (state.Available() >= kPendingLimit) {
            state.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Check has settled end by now, and received stays within end - first, so the subtraction
        // cannot wrap. With first 100, end 200 and 80 received, a delivery of 21 is refused.
        if (bytes > state.end - state.first - state.received) {
            state.Fail({HttpFailureKind::BadResponse, 0});
            return 0;
        }
        try {
            // Clearing keeps the allocated block for reuse; pendingHead must go back with it or
            // Available would wrap.
            if (state.pendingHead == state.pending.size()) {
                state.pending.clear();
                state.pendingHead = 0;
            }
            state.pending.insert(state.pending.end(), data, data + bytes);
        } catch (const std::bad_alloc&) {
            state.Fail({HttpFailureKind::NoMemory, 0});
            return 0;
        }
        state.received += bytes;
        return bytes;
    }
};

RangeTransfer::RangeTransfer(HttpConnectionPool& pool) : pool_(pool) {}

RangeTransfer::~RangeTransfer() { Stop(0); }

// first must be below end, because the range sent is inclusive: 0 and 65536 give "0-65535". True
// means only that the request is queued; connecting and the server's answer come with the first
// Pull.
bool RangeTransfer::Start(const std::string& url, std::uint64_t first, std::uint64_t end,
                          const RemoteIdentity* identity)
{
    Stop(0);
    std::unique_ptr<State> state(new (std::nothrow) State);
    if (state == nullptr) {
        return false;
    }
    state->first = first;
    state->end = end;
    state->position = first;
    state->probe = identity == nullptr;
    state_ = std::move(state);
    State& s = *state_;
    HttpFailure noConnection;
    s.connection = pool_.Acquire(&noConnection);
    if (s.connection == nullptr) {
        s.Fail(noConnection);
        s.finished = true;
        return false;
    }
    s.curl = CurlLibrary::Get();
    s.easy = static_cast<CURL*>(s.connection->Easy());
    s.multi = static_cast<CURLM*>(s.connection->Multi());
    // Two numbers of up to 20 digits, the dash and the terminator need 42 characters.
    char range[64];
    std::snprintf(range, sizeof range, "%" PRIu64 "-%" PRIu64, first, end - 1);
    try {
        if (identity != nullptr) {
            s.expected = *identity;
            std::string condition;
            // If-Match compares strongly, so a weak etag (W/) would never match; the date serves
            // instead. With a weak etag and no date no condition is sent, and Check alone compares
            // the answer.
            if (!identity->etag.empty() && identity->etag.compare(0, 2, "W/") != 0) {
                condition = "If-Match: " + identity->etag;
            } else if (!identity->lastModified.empty()) {
                condition = "If-Unmodified-Since: " + identity->lastModified;
            }
            if (!condition.empty()) {
                s.conditions = s.curl->slistAppend(nullptr, condition.c_str());
                if (s.conditions == nullptr) {
                    throw std::bad_alloc();
                }
            }
        }
    } catch (const std::bad_alloc&) {
        s.Fail({HttpFailureKind::NoMemory, 0});
        s.finished = true;
        return false;
    }
    // libcurl copies the strings, so range may end with this call, whereas the header list is used
    // in place and therefore belongs to State.
    const bool ready = s.curl->easySetopt(s.easy, CURLOPT_URL, url.c_str()) == CURLE_OK
                       && s.curl->easySetopt(s.easy, CURLOPT_HTTPGET, 1L) == CURLE_OK
                       && s.curl->easySetopt(s.easy, CURLOPT_RANGE, range) == CURLE_OK
                       && s.curl->easySetopt(s.easy, CURLOPT_HTTPHEADER, s.conditions) == CURLE_OK
                       && s.curl->easySetopt(s.easy, CURLOPT_HEADERFUNCTION, &State::OnHeader) == CURLE_OK
                       && s.curl->easySetopt(s.easy, CURLOPT_HEADERDATA, &s) == CURLE_OK
                       && s.curl->easySetopt(s.easy, CURLOPT_WRITEFUNCTION, &State::OnBody) == CURLE_OK
                       && s.curl->easySetopt(s.easy, CURLOPT_WRITEDATA, &s) == CURLE_OK;
    if (!ready) {
        s.Fail({HttpFailureKind::BadAddress, 0});
        s.finished = true;
        return false;
    }
    if (s.curl->multiAddHandle(s.multi, s.easy) != CURLM_OK) {
        s.Fail({HttpFailureKind::NoMemory, 0});
        s.finished = true;
        return false;
    }
    s.added = true;
    return true;
}

// Blocks until there are bytes or the transfer has finished, then appends at most max, often
// fewer. Bytes that came before a failure are still handed out; 0 for a nonzero max means the end
// or a failure, which Failure tells apart.
std::size_t RangeTransfer::Pull(std::vector<char>& out, std::size_t max)
{
    if (state_ == nullptr || max == 0) {
        return 0;
    }
    State& s = *state_;
    while (s.Available() == 0 && !s.finished) {
        s.Step();
    }
    const std::size_t n = std::min(max, s.Available());
    if (n == 0) {
        return 0;
    }
    const char* from = s.pending.data() + s.pendingHead;
    try {
        out.insert(out.end(), from, from + n);
    } catch (const std::bad_alloc&) {
        s.Fail({HttpFailureKind::NoMemory, 0});
        s.finished = true;
        s.Detach();
        return 0;
    }
    s.pendingHead += n;
    s.position += n;
    return n;
}

void RangeTransfer::Stop(std::uint64_t drainLimit)
{
    if (state_ == nullptr) {
        return;
    }
    State& s = *state_;
    // Reading a short rest lets the connection be used again, where detaching in mid-answer closes
    // it. With end 1000 and position 900 a limit of 100 drains and 99 does not. Even a limit of 0
    // drains once everything is pulled, so that libcurl can see the end of the answer.
    if (!s.finished && !s.failure && s.end - s.position <= drainLimit) {
        std::vector<char> sink;
        while (Pull(sink, kDrainChunk) > 0) {
            sink.clear();
        }
    }
    s.Detach();
    pool_.Release(std::move(s.connection));
    s.finished = true;
}

// Bytes still waiting keep a finished transfer active; a failure ends it even if some wait.
bool RangeTransfer::Active() const
{
    return state_ != nullptr && !state_->failure && (state_->Available() > 0 || !state_->finished);
}

std::uint64_t RangeTransfer::Position() const { return state_ == nullptr ? 0 : state_->position; }

// For a probe this can drop once the answer is in: 65536 asked of a 40-byte file becomes 40.
std::uint64_t RangeTransfer::End() const { return state_ == nullptr ? 0 : state_->end; }

const HttpFailure& RangeTransfer::Failure() const
{
    static const HttpFailure kNone;
    return state_ == nullptr ? kNone : state_->failure;
}

// Filled by a probe only, when Check accepts its answer. The reference points into the current
// State, which the next Start replaces.
const RemoteIdentity& RangeTransfer::Learnt() const
{
    static const RemoteIdentity kNothing;
    return state_ == nullptr ? kNothing : state_->learnt;
}

// The address after redirects, empty until an answer has been judged. The next Start ends this
// reference too.
const std::string& RangeTransfer::EffectiveUrl() const
{
    static const std::string kNoUrl;
    return state_ == nullptr ? kNoUrl : state_->effectiveUrl;
}

}  // namespace kestrel::remote
