#pragma once
// The process-wide borrow registry: a call holds its result arrays exclusively and its inputs
// shared, so that no two calls (and no two arrays of one call) write the same memory or read
// memory that is being written.
//
// A call collects the byte ranges of all its arrays first (the only step that allocates), then
// takes them all at once or none: its ranges are checked against each other, then against the
// borrows of every call in progress, and only then published. So a refused call never leaves a
// trace that another call could trip over, and a failed allocation never leaves a borrow behind.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace veva::py {

enum class BorrowResult { Granted, AlreadyBorrowed, NotWriteable };

const char* borrow_refusal_text(BorrowResult result);

// The borrows of one call; they are released when the set ends (or on release_all).
class Borrows {
public:
    // One range, kept sorted by `first` once the set is taken, with the largest `last` of it and
    // of every range before it (over all of them and over the exclusive ones): the overlap query
    // of other calls is then one binary search.
    struct Range {
        std::uintptr_t first;
        std::uintptr_t last;
        bool exclusive;
        std::uintptr_t reach_all;
        std::uintptr_t reach_exclusive;
    };

    Borrows() = default;
    Borrows(const Borrows&) = delete;
    Borrows& operator=(const Borrows&) = delete;
    ~Borrows() { release_all(); }

    // Room for `count` ranges; may throw std::bad_alloc, and does so before anything is taken.
    void reserve(std::size_t count);

    // Adds the range [first, last) that an array spans; an empty range never conflicts and is
    // not kept. Does not allocate within the reserved room.
    void add(const void* first, const void* last, bool exclusive);

    // Takes every added range at once, or none (then the refusal says why). Never throws.
    BorrowResult take() noexcept;

    void release_all() noexcept;

    // For the registry: whether [first, last) may not be borrowed while this set holds its ranges.
    bool blocks(std::uintptr_t first, std::uintptr_t last, bool exclusive) const noexcept;
    std::span<const Range> ranges() const noexcept { return {data(), count_}; }

    Borrows* prev = nullptr;  // the registry's list of sets in force
    Borrows* next = nullptr;

private:
    Range* data() noexcept { return more_.empty() ? inline_.data() : more_.data(); }
    const Range* data() const noexcept { return more_.empty() ? inline_.data() : more_.data(); }
    void sort() noexcept;
    bool overlaps_itself() const noexcept;

    std::array<Range, 6> inline_{};
    std::vector<Range> more_;  // used instead of inline_ when more room was reserved
    std::size_t count_ = 0;
    bool held_ = false;
};

}  // namespace veva::py
