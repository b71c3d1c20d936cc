// The binding patterns' work that is the same for every function: accepting the arrays of an
// element-type combination, borrowing them, running the kernel with the interpreter released,
// batches over lists, and the outcome.
#include "lib/patterns.hpp"

namespace veva::py {
namespace {

enum class Accepted { Yes, OtherType, Refused };

// Accepts `obj` as an array of a combination into `out`. A result that is not writeable is
// refused here (internal fault set), before the arrays after it are examined.
Accepted accept_for(PyObject* obj, int type_num, bool is_result, ArrayView& out) {
    auto view = accept_array(obj, type_num);
    if (!view) return Accepted::OtherType;
    if (is_result && !view->writeable) {
        raise_internal_fault(borrow_refusal_text(BorrowResult::NotWriteable));
        return Accepted::Refused;
    }
    out = *view;
    return Accepted::Yes;
}

// What a try returns when an array was not accepted: nothing (try the next combination), or
// the call's failure.
std::optional<PyObject*> not_accepted(Accepted how) {
    if (how == Accepted::OtherType) return std::nullopt;
    return static_cast<PyObject*>(nullptr);
}

// Adds one array to a call's borrows: the result exclusively, the inputs shared.
void add_borrow(Borrows& borrows, const ArrayView& view, bool is_result) {
    borrows.add(view.first_byte(), view.last_byte(), is_result);
}

// Takes the call's borrows, all or nothing; false with the internal fault set when refused.
bool take_borrows(Borrows& borrows) {
    const BorrowResult result = borrows.take();
    if (result == BorrowResult::Granted) return true;
    raise_internal_fault(borrow_refusal_text(result));
    return false;
}

using Views = std::array<ArrayView, max_arrays>;

// One call on plain arrays. Nothing when the arguments are not this combination; otherwise the
// call's result (None, or nullptr with the exception set).
std::optional<PyObject*> try_arrays(const Attempt& attempt, const Context& ctx, PyObject* const* objs,
                                    const void* values) {
    Views views{};
    for (std::size_t k = 0; k < attempt.arrays; ++k) {
        if (Accepted how = accept_for(objs[k], attempt.types[k], k == 0, views[k]); how != Accepted::Yes)
            return not_accepted(how);
    }
    // The layout first: an array the kernel cannot take gets its layout error whatever else
    // holds its memory.
    for (std::size_t k = 0; k < attempt.arrays; ++k)
        if (!views[k].has_slice_layout()) return value_error(k == 0 ? attempt.messages.result : attempt.messages.input);
    Borrows borrows;
    for (std::size_t k = 0; k < attempt.arrays; ++k) add_borrow(borrows, views[k], k == 0);
    if (!take_borrows(borrows)) return nullptr;

    Outcome outcome;
    maybe_detached(views[0].size >= release_threshold,
                   [&] { outcome = guarded([&] { return attempt.kernel(ctx, views.data(), values); }); });
    borrows.release_all();
    return raise_outcome(outcome);
}

// The list arguments of a batch call, held as tuples so that the arrays stay alive (and the
// lists may change under us) while the interpreter is released.
struct BatchLists {
    std::array<Ref, max_arrays> items;
    std::size_t lists = 0;

    // False with an exception set when a list cannot be read.
    bool take(PyObject* const* objs, std::size_t n) {
        lists = n;
        for (std::size_t k = 0; k < n; ++k) {
            items[k] = Ref(PySequence_Tuple(objs[k]));
            if (!items[k]) return false;
        }
        return true;
    }
    std::size_t size(std::size_t k) const { return static_cast<std::size_t>(PyTuple_GET_SIZE(items[k].get())); }
    bool same_length() const {
        for (std::size_t k = 1; k < lists; ++k)
            if (size(k) != size(0)) return false;
        return true;
    }
    PyObject* item(std::size_t list, std::size_t position) const {
        return PyTuple_GET_ITEM(items[list].get(), static_cast<Py_ssize_t>(position));
    }
};

std::optional<PyObject*> try_lists(const Attempt& attempt, const Context& ctx, const BatchLists& lists,
                                   const void* values) {
    const std::size_t N = attempt.arrays;
    const std::size_t count = lists.size(0);
    // Everything the call needs is allocated before anything is borrowed.
    std::vector<Views> views(count);
    std::vector<Outcome> outcomes(count);
    Borrows borrows;
    borrows.reserve(count * N);
    std::size_t total = 0;
    for (std::size_t k = 0; k < N; ++k) {
        for (std::size_t pos = 0; pos < count; ++pos) {
            Accepted how = accept_for(lists.item(k, pos), attempt.types[k], k == 0, views[pos][k]);
            if (how != Accepted::Yes) return not_accepted(how);
            if (k == 0) total += views[pos][k].size;
        }
    }
    // A position with an array of the wrong layout is not run (it gets its layout error), so its
    // arrays are not borrowed either.
    std::vector<bool> runs(count, true);
    for (std::size_t pos = 0; pos < count; ++pos) {
        for (std::size_t k = 0; k < N && runs[pos]; ++k) {
            if (!views[pos][k].has_slice_layout()) {
                outcomes[pos] = {Outcome::Kind::ValueError, k == 0 ? attempt.messages.result : attempt.messages.input};
                runs[pos] = false;
            }
        }
        if (runs[pos])
            for (std::size_t k = 0; k < N; ++k) add_borrow(borrows, views[pos][k], k == 0);
    }
    if (!take_borrows(borrows)) return nullptr;

    auto run_position = [&](std::size_t pos) {
        if (runs[pos]) outcomes[pos] = guarded([&] { return attempt.kernel(ctx, views[pos].data(), values); });
    };
    maybe_detached(count > 1 || total >= release_threshold, [&] {
        // Tasks of list positions; each kernel nests its own series tasks on the same pool. Many
        // small positions go in runs, so that claiming a task costs less than running it.
        const std::size_t grain = std::max<std::size_t>(1, count / (16 * pool_size()));
        parallel_for(count, grain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t pos = begin; pos < end; ++pos) run_position(pos);
        });
    });
    borrows.release_all();
    for (const Outcome& outcome : outcomes)
        if (!outcome.ok()) return raise_outcome(outcome);
    Py_RETURN_NONE;
}

}  // namespace

std::optional<PyObject*> try_in_order(std::span<const Attempt> attempts, const Context& ctx, PyObject* const* objs,
                                      const void* values) {
    for (const Attempt& attempt : attempts)
        if (auto done = try_arrays(attempt, ctx, objs, values)) return done;
    return std::nullopt;
}

PyObject* run_batch(std::span<const Attempt> attempts, const Context& ctx, PyObject* const* objs,
                    const void* values, const char* no_match) {
    BatchLists lists;
    if (!lists.take(objs, attempts.front().arrays)) return nullptr;
    if (!lists.same_length()) return value_error("length mismatch");
    for (const Attempt& attempt : attempts)
        if (auto done = try_lists(attempt, ctx, lists, values)) return *done;
    return value_error(no_match);
}

bool all_lists(PyObject* const* objs, std::size_t arrays) {
    for (std::size_t k = 0; k < arrays; ++k)
        if (!PyList_Check(objs[k])) return false;
    return true;
}

}  // namespace veva::py
