#include <kestrel/streams/CharQueue.hpp>
#include <kestrel/streams/UnitSearch.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kFirstCapacity = 4096;

}  // namespace

namespace kestrel::detail {

void CharQueue::pop_front() noexcept
{
    ++head_;
    if (head_ == tail_) {
        clear();
    }
}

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
    head_ = 0;
    tail_ = used;
    return data_.get() + tail_;
}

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

void CharQueue::take(std::size_t n, kestrel::ustring& into)
{
    into.assign(begin(), begin() + n);
    head_ += n;
    if (head_ == tail_) {
        clear();
    }
}

std::size_t CharQueue::find(char16_t c, std::size_t from) const noexcept
{
    const std::size_t at = FindUnit(begin() + from, end(), c);
    return from + at == size() ? npos : from + at;
}

void CharQueue::swap(CharQueue& other) noexcept
{
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
}

}  // namespace kestrel::detail
