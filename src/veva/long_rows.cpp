#include "veva/long_rows.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <vector>

#include "veva/pool.hpp"

namespace veva::long_rows {
namespace {

constexpr std::size_t rows_grain = std::size_t{1} << 16;  // rows per chunk of the parallel passes

// What one pass over a run of rows learns: the codes' ranges, how many rows have both codes,
// and whether those rows are strictly increasing in (instrument, time) or in (time, instrument).
template <class Code>
struct Survey {
    Code top_instrument = -1, top_time = -1;
    std::size_t rows = 0;
    bool by_instrument = true, by_time = true;
    Code first_instrument = -1, first_time = -1, last_instrument = -1, last_time = -1;

    void add(Code a, Code t) {
        if (rows) {
            by_instrument = by_instrument && (a > last_instrument || (a == last_instrument && t > last_time));
            by_time = by_time && (t > last_time || (t == last_time && a > last_instrument));
        } else {
            first_instrument = a;
            first_time = t;
        }
        top_instrument = std::max(top_instrument, a);
        top_time = std::max(top_time, t);
        last_instrument = a;
        last_time = t;
        ++rows;
    }

    // This run followed by `next`.
    void join(const Survey& next) {
        if (!next.rows) return;
        if (rows) {
            const Code a = next.first_instrument, t = next.first_time;
            by_instrument = by_instrument && (a > last_instrument || (a == last_instrument && t > last_time));
            by_time = by_time && (t > last_time || (t == last_time && a > last_instrument));
        } else {
            first_instrument = next.first_instrument;
            first_time = next.first_time;
        }
        by_instrument = by_instrument && next.by_instrument;
        by_time = by_time && next.by_time;
        top_instrument = std::max(top_instrument, next.top_instrument);
        top_time = std::max(top_time, next.top_time);
        last_instrument = next.last_instrument;
        last_time = next.last_time;
        rows += next.rows;
    }
};

// The survey of one run of rows. Runs where every row has both codes (the usual case) take a
// pass without branches that the compiler vectorises: each pair of neighbouring rows compared
// in both orders; a run with a missing code goes row by row.
template <class Code>
Survey<Code> survey_run(const Code* instrument, const Code* time, std::size_t n) {
    Survey<Code> s;
    if (!n) return s;
    Code low = std::min(instrument[0], time[0]), top_instrument = instrument[0], top_time = time[0];
    unsigned by_instrument = 1, by_time = 1;
    for (std::size_t i = 1; i < n; ++i) {
        const Code a = instrument[i], t = time[i], a0 = instrument[i - 1], t0 = time[i - 1];
        low = std::min(low, std::min(a, t));
        top_instrument = std::max(top_instrument, a);
        top_time = std::max(top_time, t);
        by_instrument &= unsigned(a > a0) | (unsigned(a == a0) & unsigned(t > t0));
        by_time &= unsigned(t > t0) | (unsigned(t == t0) & unsigned(a > a0));
    }
    if (low < 0) {
        for (std::size_t i = 0; i < n; ++i)
            if (instrument[i] >= 0 && time[i] >= 0) s.add(instrument[i], time[i]);
        return s;
    }
    s.top_instrument = top_instrument;
    s.top_time = top_time;
    s.rows = n;
    s.by_instrument = by_instrument != 0;
    s.by_time = by_time != 0;
    s.first_instrument = instrument[0];
    s.first_time = time[0];
    s.last_instrument = instrument[n - 1];
    s.last_time = time[n - 1];
    return s;
}

template <class Code>
Survey<Code> survey(std::span<const Code> instrument, std::span<const Code> time) {
    const std::size_t n = instrument.size();
    const std::size_t chunks = (n + rows_grain - 1) / rows_grain;
    std::vector<Survey<Code>> parts(chunks);
    parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            const std::size_t begin = c * rows_grain, end = std::min(n, begin + rows_grain);
            parts[c] = survey_run(instrument.data() + begin, time.data() + begin, end - begin);
        }
    });
    Survey<Code> all;
    for (const Survey<Code>& part : parts) all.join(part);
    return all;
}

// The set bits of a word, without a library call where the build targets no population count
// instruction.
inline unsigned ones(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return unsigned((x * 0x0101010101010101u) >> 56);
}

// places[i] = instrument * length + places[i] for every row with both codes, else -1.
template <class Code>
void finish_places(std::span<const Code> instrument, std::span<const Code> time, std::size_t length,
                   std::span<std::int64_t> places) {
    parallel_for(instrument.size(), rows_grain, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
            places[i] = instrument[i] >= 0 && time[i] >= 0
                            ? std::int64_t(instrument[i]) * std::int64_t(length) + places[i]
                            : -1;
    });
}

// places[i] = instrument * length + time for every row with both codes, else -1.
template <class Code>
void time_places(std::span<const Code> instrument, std::span<const Code> time, std::size_t length,
                 std::span<std::int64_t> places) {
    parallel_for(instrument.size(), rows_grain, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
            places[i] = instrument[i] >= 0 && time[i] >= 0
                            ? std::int64_t(instrument[i]) * std::int64_t(length) + std::int64_t(time[i])
                            : -1;
    });
}

// Which (instrument, time) cells hold a row: one bit per cell, each instrument's times in
// whole words, with the count of set bits before each word of the instrument's row. A row's
// rank among its instrument's rows in time order is then the count before its word plus the
// set bits below it in the word: no sort, and tables of a bit per cell (a 500 x 2,500 panel's
// fit in the second-level cache).
struct Cells {
    std::size_t words_per_instrument = 0;
    std::vector<std::uint64_t> bits;
    std::vector<std::uint32_t> before;  // set bits of the instrument's row before each word
    std::size_t most = 0;               // most set bits in one instrument's row

    // Marks each row's cell; false where two rows share one. The rows are marked in parts over
    // the pool, each part in a table of its own, and the tables then joined word by word (a
    // bit set in two parts is a shared cell too).
    template <class Code>
    bool mark(std::span<const Code> instrument, std::span<const Code> time, std::size_t instruments,
              std::size_t steps) {
        words_per_instrument = (steps + 63) / 64;
        const std::size_t words = instruments * words_per_instrument, n = instrument.size();
        // A table per part while the tables together stay within a byte per row (a sparse
        // calendar's table, as large as its rows or more, is marked in one part).
        const std::size_t parts = std::min({pool_concurrency(), (n + rows_grain - 1) / rows_grain,
                                            1 + n / (8 * std::max<std::size_t>(words, 1))});
        bits.assign(words, 0);
        std::vector<std::vector<std::uint64_t>> more(parts > 1 ? parts - 1 : 0);
        std::vector<char> clash(std::max<std::size_t>(parts, 1), 0);
        parallel_for(std::max<std::size_t>(parts, 1), 1, [&](std::size_t first, std::size_t last) {
            for (std::size_t k = first; k < last; ++k) {
                std::uint64_t* table = bits.data();
                if (k) {
                    more[k - 1].assign(words, 0);
                    table = more[k - 1].data();
                }
                const std::size_t begin = n * k / std::max<std::size_t>(parts, 1);
                const std::size_t end = n * (k + 1) / std::max<std::size_t>(parts, 1);
                std::uint64_t seen = 0;
                for (std::size_t i = begin; i < end; ++i) {
                    if (instrument[i] < 0 || time[i] < 0) continue;
                    std::uint64_t& word =
                        table[std::size_t(instrument[i]) * words_per_instrument + std::size_t(time[i]) / 64];
                    const std::uint64_t bit = std::uint64_t{1} << (std::size_t(time[i]) & 63);
                    seen |= word & bit;  // a second row at the cell
                    word |= bit;
                }
                clash[k] = seen != 0;
            }
        });
        for (const char c : clash)
            if (c) return false;
        if (more.empty()) return true;
        std::vector<char> shared((words + rows_grain - 1) / rows_grain, 0);
        parallel_for(shared.size(), 1, [&](std::size_t first, std::size_t last) {
            for (std::size_t c = first; c < last; ++c) {
                std::uint64_t seen = 0;
                for (std::size_t w = c * rows_grain; w < std::min(words, (c + 1) * rows_grain); ++w) {
                    std::uint64_t word = bits[w];
                    for (const std::vector<std::uint64_t>& table : more) {
                        seen |= word & table[w];
                        word |= table[w];
                    }
                    bits[w] = word;
                }
                shared[c] = seen != 0;
            }
        });
        for (const char c : shared)
            if (c) return false;
        return true;
    }

    void count() {
        before.resize(bits.size());
        const std::size_t instruments = words_per_instrument ? bits.size() / words_per_instrument : 0;
        for (std::size_t a = 0; a < instruments; ++a) {
            std::uint32_t set = 0;
            for (std::size_t w = a * words_per_instrument; w < (a + 1) * words_per_instrument; ++w) {
                before[w] = set;
                set += std::uint32_t(ones(bits[w]));
            }
            most = std::max(most, std::size_t(set));
        }
    }

    std::int64_t rank(std::size_t a, std::size_t t) const {
        const std::size_t w = a * words_per_instrument + t / 64;
        return std::int64_t(before[w]) + ones(bits[w] & ((std::uint64_t{1} << (t & 63)) - 1));
    }
};

// The cell table is worth it while it stays within a few bits per row of the panel; sparser
// panels (instruments on calendars of their own) take the counting pass over the time codes.
bool cells_fit(std::size_t instruments, std::size_t steps, std::size_t rows) {
    return instruments * ((steps + 63) / 64) <= rows / 8 + 4096;
}

}  // namespace

template <class Code>
Shape lay_out(std::span<const Code> instrument, std::span<const Code> time, bool calendar,
              std::span<std::int64_t> places) {
    const std::size_t n = instrument.size();
    const Survey<Code> s = survey(instrument, time);
    Shape shape;
    shape.instruments = std::size_t(s.top_instrument + 1);
    shape.rows = s.rows;
    const std::size_t steps = std::size_t(s.top_time + 1);
    // Strictly increasing rows hold every (instrument, time) at most once; with as many rows as
    // cells they hold every cell, in the order of the wide panel or of its transpose.
    const bool sorted = s.by_instrument || s.by_time;
    const bool full = s.rows == n && n == shape.instruments * steps;

    if (calendar) {
        // A row's position is its time.
        shape.length = steps;
        if (full && sorted) {
            shape.layout = s.by_instrument ? Layout::Rows : Layout::Transposed;
            return shape;
        }
        if (!sorted) {
            Cells cells;
            if (!cells.mark(instrument, time, shape.instruments, steps)) {
                shape.duplicate = true;
                return shape;
            }
        }
        time_places(instrument, time, steps, places);
        return shape;
    }

    // A row's position: its rank among its instrument's rows in time order, its time where every
    // instrument has a row at every time.
    if (full && sorted) {
        shape.length = steps;
        shape.layout = s.by_instrument ? Layout::Rows : Layout::Transposed;
        return shape;
    }
    if (s.by_instrument) {
        // Each instrument's rows are one run, in time order: the position counts along the run.
        std::size_t length = 0, runs = 0, run = 0;
        Code current = -1;
        for (std::size_t i = 0; i < n; ++i) {
            const Code a = instrument[i];
            if (a < 0 || time[i] < 0) continue;
            if (a != current) {
                current = a;
                run = 0;
                ++runs;
            }
            places[i] = std::int64_t(run++);
            length = std::max(length, run);
        }
        shape.length = length;
        if (s.rows == n && runs == shape.instruments && n == shape.instruments * length) {
            shape.layout = Layout::Rows;
            return shape;
        }
        finish_places(instrument, time, length, places);
        return shape;
    }
    if (!s.by_time && cells_fit(shape.instruments, steps, s.rows)) {
        Cells cells;
        if (!cells.mark(instrument, time, shape.instruments, steps)) {
            shape.duplicate = true;
            return shape;
        }
        if (full) {
            // No cell twice and as many rows as cells: every instrument has a row at every time.
            shape.length = steps;
            time_places(instrument, time, steps, places);
            return shape;
        }
        cells.count();
        shape.length = cells.most;
        parallel_for(n, rows_grain, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i)
                places[i] = instrument[i] >= 0 && time[i] >= 0
                                ? std::int64_t(instrument[i]) * std::int64_t(shape.length) +
                                      cells.rank(std::size_t(instrument[i]), std::size_t(time[i]))
                                : -1;
        });
        return shape;
    }
    std::vector<std::int64_t> count(shape.instruments, 0);
    if (s.by_time) {
        for (std::size_t i = 0; i < n; ++i)
            if (instrument[i] >= 0 && time[i] >= 0) places[i] = count[std::size_t(instrument[i])]++;
    } else {
        // A sparse panel: visit the rows in time order (a counting pass over the time codes, no
        // sort), each instrument counting its own rows; a row at its instrument's previous time
        // repeats that time.
        std::vector<std::size_t> start(steps + 1, 0);
        for (std::size_t i = 0; i < n; ++i)
            if (instrument[i] >= 0 && time[i] >= 0) ++start[std::size_t(time[i]) + 1];
        for (std::size_t t = 0; t < steps; ++t) start[t + 1] += start[t];
        // Rows by number: 32 bits hold them below 2**31 rows (codes narrower than that come with fewer).
        using Row = std::conditional_t<sizeof(Code) == 8, std::int64_t, std::int32_t>;
        std::vector<Row> order(s.rows);
        for (std::size_t i = 0; i < n; ++i)
            if (instrument[i] >= 0 && time[i] >= 0) order[start[std::size_t(time[i])]++] = Row(i);
        std::vector<Code> previous(shape.instruments, -1);
        for (const Row row : order) {
            const std::size_t a = std::size_t(instrument[std::size_t(row)]);
            const Code t = time[std::size_t(row)];
            if (previous[a] == t) {
                shape.duplicate = true;
                return shape;
            }
            previous[a] = t;
            places[std::size_t(row)] = count[a]++;
        }
    }
    shape.length = std::size_t(count.empty() ? 0 : *std::max_element(count.begin(), count.end()));
    finish_places(instrument, time, shape.length, places);
    return shape;
}

namespace {

// The distinct keys of one part of the rows, each with its first row, in an open-addressed
// table that doubles when half full; each row's entry number written as its code.
template <class Code>
struct KeyTable {
    std::vector<std::int64_t> slot_key;
    std::vector<Code> slot_entry;  // -1: empty
    std::vector<std::int64_t> key, first;  // by entry
    unsigned bits = 0;

    static std::size_t hash(std::int64_t k, unsigned bits) {
        return std::size_t((std::uint64_t(k) * 0x9E3779B97F4A7C15u) >> (64 - bits));
    }

    void resize(unsigned to) {
        bits = to;
        slot_key.assign(std::size_t{1} << bits, 0);
        slot_entry.assign(std::size_t{1} << bits, -1);
        const std::size_t mask = (std::size_t{1} << bits) - 1;
        for (std::size_t e = 0; e < key.size(); ++e) {
            std::size_t h = hash(key[e], bits);
            while (slot_entry[h] >= 0) h = (h + 1) & mask;
            slot_key[h] = key[e];
            slot_entry[h] = Code(e);
        }
    }

    // False when the part holds more than `most` distinct keys (the table is then left unfinished).
    bool run(std::span<const std::int64_t> keys, const bool* missing, std::span<Code> codes, std::size_t begin,
             std::size_t end, std::size_t most) {
        resize(10);
        std::size_t mask = (std::size_t{1} << bits) - 1;
        for (std::size_t i = begin; i < end; ++i) {
            if (missing && missing[i]) {
                codes[i] = -1;
                continue;
            }
            const std::int64_t k = keys[i];
            std::size_t h = hash(k, bits);
            while (slot_entry[h] >= 0 && slot_key[h] != k) h = (h + 1) & mask;
            if (slot_entry[h] < 0) {
                slot_key[h] = k;
                slot_entry[h] = Code(key.size());
                if (key.size() == most) return false;
                key.push_back(k);
                first.push_back(std::int64_t(i));
                if (2 * key.size() > mask + 1) {
                    resize(bits + 1);
                    mask = (std::size_t{1} << bits) - 1;
                    h = hash(k, bits);
                    while (slot_key[h] != k || slot_entry[h] < 0) h = (h + 1) & mask;
                }
            }
            codes[i] = Code(slot_entry[h]);
        }
        return true;
    }
};

// Codes by a sort of the rows' keys: for keys nearly all distinct, where tables of keys would be
// as large as the rows and each row a miss in them.
template <class Code>
std::vector<std::int64_t> factorise_by_sort(std::span<const std::int64_t> keys, const bool* missing,
                                            std::span<Code> codes) {
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;  // (key, row)
    rows.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (missing && missing[i]) codes[i] = -1;
        else rows.emplace_back(keys[i], std::int64_t(i));
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::int64_t> first;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        if (!j || rows[j].first != rows[j - 1].first) first.push_back(rows[j].second);
        codes[std::size_t(rows[j].second)] = Code(first.size() - 1);
    }
    return first;
}

}  // namespace

template <class Code>
std::optional<std::vector<std::int64_t>> factorise(std::span<const std::int64_t> keys, const bool* missing,
                                                   std::span<Code> codes, bool or_sort) {
    const std::size_t n = keys.size();
    const std::size_t parts = std::max<std::size_t>(1, std::min(pool_concurrency(), n / rows_grain));
    std::vector<KeyTable<Code>> tables(parts);
    std::vector<char> finished(parts, 0);
    parallel_for(parts, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
            const std::size_t begin = n * k / parts, end = n * (k + 1) / parts;
            const std::size_t most = std::max<std::size_t>(4096, (end - begin) / 8);
            finished[k] = tables[k].run(keys, missing, codes, begin, end, most);
        }
    });
    for (const char done : finished)
        if (!done) return or_sort ? std::optional(factorise_by_sort(keys, missing, codes)) : std::nullopt;
    // The distinct keys of every part, sorted with their part and entry: a key's code is its place
    // among the distinct keys, its first row the least of its parts' (the parts are in row order).
    struct Entry {
        std::int64_t key;
        std::uint32_t part;
        std::uint32_t entry;  // within its part (below 2**32 rows per part)
    };
    std::vector<Entry> all;
    std::vector<std::vector<Code>> code_of(parts);
    for (std::size_t p = 0; p < parts; ++p) {
        code_of[p].resize(tables[p].key.size());
        for (std::size_t e = 0; e < tables[p].key.size(); ++e)
            all.push_back({tables[p].key[e], std::uint32_t(p), std::uint32_t(e)});
    }
    std::sort(all.begin(), all.end(), [](const Entry& x, const Entry& y) {
        return x.key < y.key || (x.key == y.key && x.part < y.part);
    });
    std::vector<std::int64_t> first;
    for (std::size_t j = 0; j < all.size(); ++j) {
        if (!j || all[j].key != all[j - 1].key) first.push_back(tables[all[j].part].first[all[j].entry]);
        code_of[all[j].part][all[j].entry] = Code(first.size() - 1);
    }
    tables.clear();
    parallel_for(n, rows_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin * parts / n; p < parts && n * p / parts < end; ++p) {
            const std::vector<Code>& code = code_of[p];
            for (std::size_t i = std::max(begin, n * p / parts); i < std::min(end, n * (p + 1) / parts); ++i)
                if (codes[i] >= 0) codes[i] = code[std::size_t(codes[i])];
        }
    });
    return first;
}

std::size_t placed(std::span<const std::int64_t> places, std::size_t cells) {
    const std::size_t chunks = (places.size() + rows_grain - 1) / rows_grain;
    std::vector<std::size_t> count(chunks, 0);
    parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t c = first; c < last; ++c) {
            std::size_t k = 0;
            for (std::size_t i = c * rows_grain; i < std::min(places.size(), (c + 1) * rows_grain); ++i)
                k += std::uint64_t(places[i]) < cells;
            count[c] = k;
        }
    });
    std::size_t all = 0;
    for (const std::size_t k : count) all += k;
    return all;
}

template <class E>
void scatter(const E* values, std::ptrdiff_t stride, std::span<const std::int64_t> places, E* wide,
             std::size_t cells, bool fill_rest, E fill) {
    if (fill_rest)
        parallel_for(cells, rows_grain, [&](std::size_t first, std::size_t last) {
            std::fill(wide + first, wide + last, fill);
        });
    parallel_for(places.size(), rows_grain, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const auto p = std::uint64_t(places[i]);  // -1 (no place) is out of range too
            if (p < cells) wide[p] = values[std::ptrdiff_t(i) * stride];
        }
    });
}

template <class E>
void gather(const E* wide, std::span<const std::int64_t> places, std::size_t cells, E* out, std::ptrdiff_t stride,
            E fill) {
    parallel_for(places.size(), rows_grain, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const auto p = std::uint64_t(places[i]);
            out[std::ptrdiff_t(i) * stride] = p < cells ? wide[p] : fill;
        }
    });
}

template <class E>
void transpose(const E* in, std::size_t rows, std::size_t cols, E* out) {
    constexpr std::size_t tile = 32;
    const std::size_t row_tiles = (rows + tile - 1) / tile;
    parallel_for(row_tiles, std::max<std::size_t>(1, rows_grain / tile / std::max<std::size_t>(cols, 1)),
                 [&](std::size_t first, std::size_t last) {
                     for (std::size_t rt = first; rt < last; ++rt) {
                         const std::size_t r0 = rt * tile, r1 = std::min(rows, r0 + tile);
                         for (std::size_t c0 = 0; c0 < cols; c0 += tile) {
                             const std::size_t c1 = std::min(cols, c0 + tile);
                             for (std::size_t c = c0; c < c1; ++c)
                                 for (std::size_t r = r0; r < r1; ++r) out[c * rows + r] = in[r * cols + c];
                         }
                     }
                 });
}

template std::optional<std::vector<std::int64_t>> factorise(std::span<const std::int64_t>, const bool*,
                                                            std::span<std::int32_t>, bool);
template std::optional<std::vector<std::int64_t>> factorise(std::span<const std::int64_t>, const bool*,
                                                            std::span<std::int64_t>, bool);
template Shape lay_out(std::span<const std::int8_t>, std::span<const std::int8_t>, bool, std::span<std::int64_t>);
template Shape lay_out(std::span<const std::int16_t>, std::span<const std::int16_t>, bool, std::span<std::int64_t>);
template Shape lay_out(std::span<const std::int32_t>, std::span<const std::int32_t>, bool, std::span<std::int64_t>);
template Shape lay_out(std::span<const std::int64_t>, std::span<const std::int64_t>, bool, std::span<std::int64_t>);
#define VEVA_LONG_ROWS_COPIES(E)                                                                                     \
    template void scatter(const E*, std::ptrdiff_t, std::span<const std::int64_t>, E*, std::size_t, bool, E);       \
    template void gather(const E*, std::span<const std::int64_t>, std::size_t, E*, std::ptrdiff_t, E);            \
    template void transpose(const E*, std::size_t, std::size_t, E*);
VEVA_LONG_ROWS_COPIES(std::uint8_t)
VEVA_LONG_ROWS_COPIES(std::uint32_t)
VEVA_LONG_ROWS_COPIES(std::uint64_t)
#undef VEVA_LONG_ROWS_COPIES

}  // namespace veva::long_rows
