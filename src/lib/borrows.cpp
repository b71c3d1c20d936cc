#include "lib/borrows.hpp"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace veva::py {

namespace {

// The sets in force, as an intrusive list: publishing and withdrawing a set never allocates,
// and the mutex is held only for the overlap queries and the two links.
struct Registry {
    std::mutex mutex;
    Borrows* head = nullptr;
};

constinit Registry registry;

void lock_before_fork() noexcept { registry.mutex.lock(); }
void unlock_after_fork() noexcept { registry.mutex.unlock(); }
// In the child only the forking thread exists; it held no borrows (a fork happens in Python
// code, never inside a call), and every other set belonged to a thread that is gone.
void reset_in_child() noexcept {
    new (&registry.mutex) std::mutex;
    registry.head = nullptr;
}

// Registered when the library loads, before any thread can hold the mutex.
[[maybe_unused]] const bool fork_handlers_registered =
    pthread_atfork(lock_before_fork, unlock_after_fork, reset_in_child) == 0;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Whether two sets in force at once would conflict; the smaller one is walked, the larger one
// searched.
bool conflict(const Borrows& a, const Borrows& b) noexcept {
    const Borrows& walked = a.ranges().size() <= b.ranges().size() ? a : b;
    const Borrows& searched = &walked == &a ? b : a;
    for (const Borrows::Range& range : walked.ranges())
        if (searched.blocks(range.first, range.last, range.exclusive)) return true;
    return false;
}

}  // namespace

const char* borrow_refusal_text(BorrowResult result) {
    switch (result) {
        case BorrowResult::AlreadyBorrowed:
            return "array is already borrowed: it shares memory with another array in use by this or another call";
        case BorrowResult::NotWriteable:
            return "array is not writeable";
        case BorrowResult::Granted:
            break;
    }
    return "borrow granted";
}

void Borrows::reserve(std::size_t count) {
    if (count <= inline_.size() || count <= more_.size()) return;
    std::vector<Range> room(count);  // may throw: nothing is taken yet
    std::copy_n(data(), count_, room.begin());
    more_ = std::move(room);
}

void Borrows::add(const void* first, const void* last, bool exclusive) {
    if (first == last) return;
    const Range range{address(first), address(last), exclusive, 0, 0};
    if (more_.empty() && count_ < inline_.size()) inline_[count_] = range;
    else if (count_ < more_.size()) more_[count_] = range;
    else {
        reserve(std::max<std::size_t>(2 * count_, inline_.size() + 1));
        more_[count_] = range;
    }
    ++count_;
}

void Borrows::sort() noexcept {
    Range* begin = data();
    Range* end = begin + count_;
    const auto by_first = [](const Range& a, const Range& b) { return a.first < b.first; };
    // A batch adds its results, then its inputs, and each list is often in address order
    // already (views of one buffer, arrays allocated one after another): two sorted runs merge
    // in linear time.
    Range* run_end = std::is_sorted_until(begin, end, by_first);
    if (std::is_sorted(run_end, end, by_first)) std::inplace_merge(begin, run_end, end, by_first);
    else std::sort(begin, end, by_first);
    std::uintptr_t all = 0, exclusive = 0;
    for (Range* r = begin; r != end; ++r) {
        all = std::max(all, r->last);
        if (r->exclusive) exclusive = std::max(exclusive, r->last);
        r->reach_all = all;
        r->reach_exclusive = exclusive;
    }
}

// Sorted by `first`: range k overlaps an earlier one exactly when it starts before the reach of
// the earlier ones (of all of them when k is exclusive, of the exclusive ones otherwise).
bool Borrows::overlaps_itself() const noexcept {
    const Range* r = data();
    for (std::size_t k = 1; k < count_; ++k) {
        const Range& before = r[k - 1];
        if (r[k].first < (r[k].exclusive ? before.reach_all : before.reach_exclusive)) return true;
    }
    return false;
}

bool Borrows::blocks(std::uintptr_t first, std::uintptr_t last, bool exclusive) const noexcept {
    const Range* begin = data();
    const Range* end = begin + count_;
    // The ranges that start before `last`; one of them overlaps when their reach passes `first`.
    const Range* after = std::lower_bound(begin, end, last, [](const Range& r, std::uintptr_t v) { return r.first < v; });
    if (after == begin) return false;
    const Range& before = after[-1];
    return (exclusive ? before.reach_all : before.reach_exclusive) > first;
}

BorrowResult Borrows::take() noexcept {
    if (held_ || count_ == 0) return BorrowResult::Granted;
    sort();
    if (overlaps_itself()) return BorrowResult::AlreadyBorrowed;
    std::lock_guard lock(registry.mutex);
    for (const Borrows* other = registry.head; other; other = other->next)
        if (conflict(*this, *other)) return BorrowResult::AlreadyBorrowed;
    prev = nullptr;
    next = registry.head;
    if (next) next->prev = this;
    registry.head = this;
    held_ = true;
    return BorrowResult::Granted;
}

void Borrows::release_all() noexcept {
    if (held_) {
        std::lock_guard lock(registry.mutex);
        (prev ? prev->next : registry.head) = next;
        if (next) next->prev = prev;
        prev = next = nullptr;
        held_ = false;
    }
    count_ = 0;
}

}  // namespace veva::py
