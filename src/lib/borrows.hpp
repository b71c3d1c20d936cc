#pragma once
// The process-wide borrow registry: a call holds its result array exclusively and its inputs
// shared, so that no two calls (and no two arrays of one call) write the same memory or read
// memory that is being written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace veva::py {

enum class BorrowResult { Granted, AlreadyBorrowed, NotWriteable };

const char* borrow_refusal_text(BorrowResult result);

// The borrows of one call; every borrow is released when the set ends (or on release_all).
class Borrows {
public:
    Borrows() = default;
    Borrows(const Borrows&) = delete;
    Borrows& operator=(const Borrows&) = delete;
    ~Borrows() { release_all(); }

    // [first, last) is the byte range the array spans; an empty range never conflicts.
    BorrowResult exclusive(const void* first, const void* last, bool writeable);
    BorrowResult shared(const void* first, const void* last);

    void release_all();

private:
    void keep(std::uint64_t id);

    std::array<std::uint64_t, 6> inline_ids_{};
    std::size_t inline_count_ = 0;
    std::vector<std::uint64_t> more_ids_;
};

}  // namespace veva::py
