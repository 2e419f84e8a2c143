#pragma once

#include <kestrel/platform/ustring.hpp>

#include <cstddef>
#include <memory>

namespace kestrel::detail {

// A first-in, first-out queue of UTF-16 code units, taken at the front and added
// at the back, always in bulk. The units lie in one contiguous block, so a
// search for a line feed and the copy of a line are plain memory operations;
// taken units are reclaimed by moving the rest to the front once they make up
// at least half of the block, which keeps every operation amortised constant
// per unit.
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
    void clear() noexcept { head_ = tail_ = 0; }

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
    void take(std::size_t n, kestrel::ustring& into);

    // Index, counted from the front, of the first unit c at index from or later; npos if none.
    std::size_t find(char16_t c, std::size_t from) const noexcept;

    void swap(CharQueue& other) noexcept;

private:
    std::unique_ptr<char16_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

}  // namespace kestrel::detail
