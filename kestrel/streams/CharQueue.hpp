#pragma once

#include <kestrel/platform/ustring.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrel::detail {

// A first-in, first-out queue of UTF-16 code units, taken at the front and added
// at the back, always in bulk. The units lie in one contiguous block, so the
// copy of a line is a plain memory operation; taken units are reclaimed by
// moving the rest to the front once they make up at least half of the block,
// which keeps every operation amortised constant per unit.
//
// Line feeds are found once: lineLength lists every line feed of a window of
// units ahead at one go, and the lines after the first take their ends from
// that list instead of searching again, so that reading short lines costs no
// search of its own and no branch the processor cannot foresee.
class CharQueue {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    CharQueue() = default;
    CharQueue(const CharQueue&) = delete;
    CharQueue& operator=(const CharQueue&) = delete;

    bool empty() const noexcept { return head_ == tail_; }
    std::size_t size() const noexcept { return tail_ - head_; }
    const char16_t* begin() const noexcept { return data_.get() + head_; }
    const char16_t* end() const noexcept { return data_.get() + tail_; }

    char16_t front() const noexcept { return data_[head_]; }
    void pop_front() noexcept;
    void clear() noexcept;

    void append(const char16_t* first, const char16_t* last);
    void append(const kestrel::ustring& text) { append(text.data(), text.data() + text.size()); }

    // Room for at least n units after the last one, to be filled and then
    // committed; valid until the next change of the queue. The first `filled`
    // units of the room, written after an earlier call, are kept when the block
    // moves.
    char16_t* reserveBack(std::size_t n, std::size_t filled = 0);
    void commitBack(std::size_t n) noexcept { tail_ += n; }

    // Removes the first n units and gives them as a text.
    kestrel::ustring take(std::size_t n);
    // Removes the first n units into `into`, replacing its text and reusing its storage.
    void take(std::size_t n, kestrel::ustring& into)
    {
        into.assign(begin(), n);
        head_ += n;
        if (head_ == tail_) {
            clear();
        }
    }

    // Units from the front through the first line feed, that included; npos
    // when the queue holds none. Units are looked at once however often it is
    // called while the queue grows.
    std::size_t lineLength()
    {
        const std::size_t front = base_ + head_;
        // Feeds before the front were taken with their lines, or unit by unit.
        for (; nextFeed_ < feedCount_; ++nextFeed_) {
            const std::size_t at = windowStart_ + feeds_[nextFeed_];
            if (at >= front) {
                return at - front + 1;
            }
        }
        return lineLengthBeyondList();
    }

    void swap(CharQueue& other) noexcept;

private:
    // Units listed for line feeds at one go.
    static constexpr std::size_t kFeedWindow = 1024;

    // lineLength once every listed feed is behind the front: lists the next
    // windows until one holds a feed.
    std::size_t lineLengthBeyondList();
    // Lists the line feeds of the next window of units not yet looked at;
    // false when every unit has been.
    bool listNextWindow();
    void forgetFeeds() noexcept;

    std::unique_ptr<char16_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;

    // Places of units are counted from the first unit the block has held
    // since the queue was last emptied (base_ is where the block starts), so
    // that moving the units to the front of the block or to a larger one
    // leaves the places of listed line feeds as they were.
    std::size_t base_ = 0;
    // Every line feed from windowStart_ up to looked_ (places as above), as
    // offsets from windowStart_, in order; those before nextFeed_ are taken.
    std::unique_ptr<uint16_t[]> feeds_;
    std::size_t windowStart_ = 0;
    std::size_t looked_ = 0;
    std::size_t feedCount_ = 0;
    std::size_t nextFeed_ = 0;
};

}  // namespace kestrel::detail
