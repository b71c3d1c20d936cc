// Runs one running-sum kernel over raw arrays, with the accurate sums or without, for the tests
// and benchmarks of the accurate mode (before the array face exposes it).
//
//   stable_probe NAME f64|f32 STABLE FLAGS PERIODS K GROUPS REPEAT OUT IN1 [IN2]
//
// Inputs and the output are raw arrays of the element type; the series split is GROUPS equal
// series. The kernel runs REPEAT times (at least once); the best wall time in seconds is printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "veva/alpha.hpp"
#include "veva/beta.hpp"
#include "veva/ema.hpp"
#include "veva/ma.hpp"
#include "veva/misc.hpp"
#include "veva/moments.hpp"
#include "veva/sharpe.hpp"
#include "veva/slope.hpp"
#include "veva/stats.hpp"
#include "veva/stddev.hpp"
#include "veva/sum.hpp"
#include "veva/zscore.hpp"

namespace {

// Loads a whole file as raw elements of T; a file that cannot be opened ends the process with
// status 2.
template <class T>
std::vector<T> read_array(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        std::exit(2);
    }
    // The stream was opened at its end, so this position is the file size in bytes, e.g. 80 bytes
    // gives ten doubles.
    const std::streamsize bytes = in.tellg();
    in.seekg(0);
    std::vector<T> v(static_cast<std::size_t>(bytes) / sizeof(T));
    in.read(reinterpret_cast<char*>(v.data()), bytes);
    return v;
}

// Dispatches NAME to one kernel. Kernels from cov onward take the second series b, and only moment
// uses k; an unknown name ends the process with status 2.
template <class T>
veva::Status run(const std::string& name, const veva::Context& ctx, std::span<T> r, std::span<const T> a,
                 std::span<const T> b, std::size_t p, std::uint64_t k) {
    using namespace veva;
    if (name == "ma") return ta_ma(ctx, r, a, p);
    if (name == "sum") return ta_sum(ctx, r, a, p);
    if (name == "var") return ta_var(ctx, r, a, p);
    if (name == "stddev") return ta_stddev(ctx, r, a, p);
    if (name == "zscore") return ta_zscore(ctx, r, a, p);
    if (name == "skewness") return ta_skewness(ctx, r, a, p);
    if (name == "kurtosis") return ta_kurtosis(ctx, r, a, p);
    if (name == "moment") return ta_moment(ctx, r, a, p, k);
    if (name == "sharpe") return ta_sharpe(ctx, r, a, p);
    if (name == "slope") return ta_slope(ctx, r, a, p);
    if (name == "intercept") return ta_intercept(ctx, r, a, p);
    if (name == "corr") return ta_corr(ctx, r, a, p);
    if (name == "lwma") return ta_lwma(ctx, r, a, p);
    if (name == "weighted_delay") return ta_weighted_delay(ctx, r, a, p);
    if (name == "cov") return ta_cov(ctx, r, a, b, p);
    if (name == "corr2") return ta_corr2(ctx, r, a, b, p);
    if (name == "regbeta") return ta_regbeta(ctx, r, a, b, p);
    if (name == "regresi") return ta_regresi(ctx, r, a, b, p);
    if (name == "beta") return ta_beta(ctx, r, a, b, p);
    if (name == "alpha") return ta_alpha(ctx, r, a, b, p);
    std::cerr << "unknown kernel " << name << "\n";
    std::exit(2);
}

// Parses the positional arguments in the order shown in the usage line, runs the kernel, writes
// the result, and prints the best time.
template <class T>
int probe(char** argv, int argc) {
    const std::string name = argv[1];
    veva::Context ctx;
    // Any nonzero integer enables the accurate sums; a non-numeric value reads as 0 and disables
    // them.
    ctx.variant.stable_sums = std::atoi(argv[3]) != 0;
    ctx.flags = std::strtoull(argv[4], nullptr, 10);
    const std::size_t periods = std::strtoull(argv[5], nullptr, 10);
    const std::uint64_t k = std::strtoull(argv[6], nullptr, 10);
    ctx.groups = static_cast<std::uint32_t>(std::strtoul(argv[7], nullptr, 10));
    // A REPEAT of zero, a negative value or a non-numeric value still runs the kernel once.
    const int repeat = std::max(1, std::atoi(argv[8]));
    const char* out_path = argv[9];
    const std::vector<T> a = read_array<T>(argv[10]);
    // Without IN2, the second series is a copy of the first, so two-input kernels pair the series
    // with itself.
    const std::vector<T> b = argc > 11 ? read_array<T>(argv[11]) : a;
    std::vector<T> r(a.size());
    // This starts far above any real timing, so the first repetition always replaces it.
    double best = 1e300;
    for (int rep = 0; rep < repeat; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        const veva::Status st = run<T>(name, ctx, r, a, b, periods, k);
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A set Status means the kernel failed. The message is reported and no output file is
        // written.
        if (st) {
            std::cerr << "error: " << st->message() << "\n";
            return 1;
        }
        best = std::min(best, dt);
    }
    // Every repetition overwrites r, so the file holds the result of the last run.
    std::ofstream(out_path, std::ios::binary).write(reinterpret_cast<const char*>(r.data()),
                                                    static_cast<std::streamsize>(r.size() * sizeof(T)));
    std::printf("%.9f\n", best);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // argc includes the program name, so ten arguments are required and IN2 is the only optional
    // one.
    if (argc < 11) {
        std::cerr << "usage: stable_probe NAME f64|f32 STABLE FLAGS PERIODS K GROUPS REPEAT OUT IN1 [IN2]\n";
        return 2;
    }
    // Any type word other than exactly "f32" runs in double precision.
    return std::strcmp(argv[2], "f32") == 0 ? probe<float>(argv, argc) : probe<double>(argv, argc);
}
