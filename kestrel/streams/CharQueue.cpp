/*
 * Queues UTF-16 units in one growing block and finds line ends in it. The units held lie between
 * head_ and tail_; base_ is the running position of the block's first unit, so base_ plus an index
 * stays the same when units move. Line feeds are listed one window at a time, as offsets from
 * windowStart_, and looked_ marks how far the search has come.
 */
#include <kestrel/streams/CharQueue.hpp>
#include <kestrel/streams/UnitSearch.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kFirstCapacity = 4096;
constexpr char16_t kLineFeed = u'\n';

}  // namespace

namespace kestrel::detail {

void CharQueue::clear() noexcept
{
    head_ = tail_ = 0;
    forgetFeeds();
}

void CharQueue::forgetFeeds() noexcept
{
    base_ = windowStart_ = looked_ = 0;
    feedCount_ = nextFeed_ = 0;
}

// The queue must not be empty. Taking the last unit starts the block afresh from its front.
void CharQueue::pop_front() noexcept
{
    ++head_;
    if (head_ == tail_) {
        clear();
    }
}

// n counts from tail_ and must include the filled units already written there, which move along.
// With capacity 4096, head_ 3000, tail_ 4000 and n 200, the 1000 units slide; with head_ 1000 the
// block grows to 8192.
char16_t* CharQueue::reserveBack(std::size_t n, std::size_t filled)
{
    if (capacity_ - tail_ >= n) {
        return data_.get() + tail_;
    }
    const std::size_t used = size();
    const std::size_t kept = used + filled;
    if (head_ >= used && capacity_ - used >= n) {
        // Taken units fill at least half of the block: slide the rest to the front.
        std::memmove(data_.get(), data_.get() + head_, kept * sizeof(char16_t));
    } else {
        const std::size_t capacity = std::max({kFirstCapacity, capacity_ * 2, used + n});
        std::unique_ptr<char16_t[]> larger(new char16_t[capacity]);
        if (kept != 0) {
            std::memcpy(larger.get(), data_.get() + head_, kept * sizeof(char16_t));
        }
        data_ = std::move(larger);
        capacity_ = capacity;
    }
    base_ += head_;
    head_ = 0;
    tail_ = used;
    return data_.get() + tail_;
}

// The source must lie outside this queue, whose block may be replaced before the copy.
void CharQueue::append(const char16_t* first, const char16_t* last)
{
    const auto n = static_cast<std::size_t>(last - first);
    if (n == 0) {
        return;
    }
    std::memcpy(reserveBack(n), first, n * sizeof(char16_t));
    commitBack(n);
}

kestrel::ustring CharQueue::take(std::size_t n)
{
    kestrel::ustring taken;
    take(n, taken);
    return taken;
}

// The length includes the line feed: offset 5 in a window that starts at the head gives 6. After
// npos a later call searches only units added since.
std::size_t CharQueue::lineLengthBeyondList()
{
    while (listNextWindow()) {
        if (feedCount_ != 0) {
            return windowStart_ + feeds_[0] - (base_ + head_) + 1;
        }
    }
    return npos;
}

bool CharQueue::listNextWindow()
{
    // Units already taken are skipped even if never searched.
    const std::size_t start = std::max(looked_, base_ + head_);
    const std::size_t end = base_ + tail_;
    if (start >= end) {
        return false;
    }
    static_assert(kFeedWindow <= kMaxListedRun, "a window's offsets fit in 16 bits");
    if (!feeds_) {
        feeds_.reset(new uint16_t[kFeedWindow + kListRoomBeyondRun]);
    }
    const std::size_t stop = std::min(end, start + kFeedWindow);
    const char16_t* const first = data_.get() + (start - base_);
    feedCount_ = ListUnit(first, first + (stop - start), kLineFeed, feeds_.get());
    nextFeed_ = 0;
    windowStart_ = start;
    looked_ = stop;
    return true;
}

void CharQueue::swap(CharQueue& other) noexcept
{
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    std::swap(base_, other.base_);
    std::swap(feeds_, other.feeds_);
    std::swap(windowStart_, other.windowStart_);
    std::swap(looked_, other.looked_);
    std::swap(feedCount_, other.feedCount_);
    std::swap(nextFeed_, other.nextFeed_);
}

}  // namespace kestrel::detail
