#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::tar {

// The text of the last failure of each archive, kept apart for every thread:
// a thread reads what its own operations on that archive left, whatever other
// threads do meanwhile. The texts are constants with static storage, so a
// pointer to one stays valid for the program's life.
//
// A thread keeps the texts of the last kErrorTextArchives archives it saw
// fail, each under its archive's key (keys start at 1, so no archive has the
// key of an empty entry). Past that many the oldest is dropped, and that
// archive's GetLastError gives null on that thread again: we chose a small
// fixed table, which costs no allocation and no work at the thread's end,
// over keeping a text for every archive a thread ever used.
constexpr std::size_t kErrorTextArchives = 64;

// A key of its own for a new archive; never given twice in a process, so a
// new archive at a destroyed one's address finds no text of the old one.
std::uint64_t NewErrorKey() noexcept;
// Records text as the calling thread's last failure on the archive of key.
void SetErrorText(std::uint64_t key, const char* text) noexcept;
// The calling thread's last failure text on the archive of key, or null.
const char* ErrorText(std::uint64_t key) noexcept;

}  // namespace kestrel::tar
