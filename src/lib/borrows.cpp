#include "lib/borrows.hpp"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace veva::py {

namespace {

struct Entry {
    std::uintptr_t first;
    std::uintptr_t last;
    bool exclusive;
    std::uint64_t id;
};

class Registry {
public:
    std::uint64_t acquire(std::uintptr_t first, std::uintptr_t last, bool exclusive, BorrowResult& result) {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_) {
            const bool overlaps = first < entry.last && entry.first < last;
            if (overlaps && (exclusive || entry.exclusive)) {
                result = BorrowResult::AlreadyBorrowed;
                return 0;
            }
        }
        result = BorrowResult::Granted;
        entries_.push_back({first, last, exclusive, ++next_id_});
        return next_id_;
    }

    void release(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
        if (it == entries_.end()) return;
        *it = entries_.back();
        entries_.pop_back();
    }

    // In a fork child the borrowing threads are gone and the mutex may have been held by one.
    void reset_after_fork() {
        new (&mutex_) std::mutex;
        entries_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t next_id_ = 0;
};

Registry& registry() {
    static Registry* instance = [] {
        auto* created = new Registry;  // lives until the process ends
        pthread_atfork(nullptr, nullptr, [] { registry().reset_after_fork(); });
        return created;
    }();
    return *instance;
}

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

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

BorrowResult Borrows::exclusive(const void* first, const void* last, bool writeable) {
    if (!writeable) return BorrowResult::NotWriteable;
    if (first == last) return BorrowResult::Granted;
    BorrowResult result;
    const std::uint64_t id = registry().acquire(address(first), address(last), true, result);
    if (result == BorrowResult::Granted) keep(id);
    return result;
}

BorrowResult Borrows::shared(const void* first, const void* last) {
    if (first == last) return BorrowResult::Granted;
    BorrowResult result;
    const std::uint64_t id = registry().acquire(address(first), address(last), false, result);
    if (result == BorrowResult::Granted) keep(id);
    return result;
}

void Borrows::keep(std::uint64_t id) {
    if (inline_count_ < inline_ids_.size()) inline_ids_[inline_count_++] = id;
    else more_ids_.push_back(id);
}

void Borrows::release_all() {
    if (inline_count_ == 0) return;
    for (std::size_t k = 0; k < inline_count_; ++k) registry().release(inline_ids_[k]);
    for (std::uint64_t id : more_ids_) registry().release(id);
    inline_count_ = 0;
    more_ids_.clear();
}

}  // namespace veva::py
