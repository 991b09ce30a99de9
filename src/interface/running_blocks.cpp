// How a call is cut: output k reads the window of samples start(k) .. start(k) + w - 1, with
// start(k) = k for linear windows with edges valid and k - lead otherwise (lead as the
// layout gives it). The outputs whose windows lie whole inside the signal (the inside) are cut
// into blocks, one a thread, each a linear call with edges valid on its own stretch of the
// signal; the few outputs before and after them (a window cut at an end, or wrapping around a
// circle) make two more small blocks: for a circle a linear call on a copy of the samples their
// windows wrap over, for edges partial or nan the same call on the end of the signal they read.
// Every output is the statistic of its window alone, the same by every route, so the blocks
// give what one call gives, bit for bit.
#include "interface/running_blocks.hpp"

#include <algorithm>
#include <type_traits>

#include "common/checks.hpp"
#include "interface/blocks.hpp"
#include "interface/output_memory.hpp"
#include "median/circular.hpp"
#include "values/bounded_windows.hpp"
#include "values/running_values.hpp"

namespace quorvel::threaded {

namespace {

// The engine's call for outputs of type O.
template <class T, class O>
void engine(std::span<const T> x, std::int32_t w, bool circular, const median_options& o,
            O* out) {
    if constexpr (std::is_same_v<O, T>)
        values::running_into(x, w, circular, o, out);
    else
        values::running_real_into(x, w, circular, o, out);
}

// The outputs [lo, hi) whose windows lie inside the signal, and the shift from an output to
// the first sample of its window (start(k) = k - lead).
struct plan {
    std::size_t count;
    std::size_t lo;
    std::size_t hi;
    std::size_t lead;
    std::size_t blocks;  // of the inside; fewer than 2: one thread runs the whole call
};

plan plan_of(std::size_t n, std::int32_t w, bool circular, const median_options& o,
             unsigned threads, std::size_t least) {
    const values::running_layout l =
        values::layout_of_running(static_cast<std::int64_t>(n), w, circular, o);
    const auto count = static_cast<std::size_t>(l.count);
    const auto width = static_cast<std::size_t>(w);
    const bool whole = !circular && o.edges == edge_rule::valid;
    const std::size_t lead = whole ? 0 : static_cast<std::size_t>(l.lead);
    plan p{count, lead, lead, lead, 0};
    if (width > n) return p;
    p.hi = std::min(count, n - width + 1 + lead);
    if (p.hi <= p.lo) return p;
    p.blocks = std::min<std::size_t>(threads, (p.hi - p.lo) / std::max<std::size_t>(least, 1));
    return p;
}

// The outputs [first, first + size) of a circle (or of a signal too short to hold them whole)
// from a copy of the samples their windows read, laid out linearly.
template <class T, class O>
void wrapped(std::span<const T> x, std::int32_t w, const median_options& inner, const plan& p,
             std::size_t first, std::size_t size, O* out) {
    const auto n = static_cast<std::int32_t>(x.size());
    const auto start = static_cast<std::int64_t>(first) - static_cast<std::int64_t>(p.lead);
    std::vector<T> laid(size + static_cast<std::size_t>(w) - 1);
    for (std::size_t i = 0; i < laid.size(); ++i)
        laid[i] = x[static_cast<std::size_t>(median::wrap(start + static_cast<std::int64_t>(i), n))];
    engine<T, O>(laid, w, false, inner, out + first);
}

// The outputs [first, first + size) at an end of a linear signal (edges partial or nan): the
// same call on the samples [from, to) that their windows read, of which they are the outputs
// from first - from on.
template <class T, class O>
void at_end(std::span<const T> x, std::int32_t w, const median_options& one, std::size_t from,
            std::size_t to, std::size_t first, std::size_t size, O* out) {
    std::vector<O> held(to - from);
    engine<T, O>(x.subspan(from, to - from), w, false, one, held.data());
    std::copy_n(held.begin() + static_cast<std::ptrdiff_t>(first - from), size, out + first);
}

template <class T, class O>
void run_plan(std::span<const T> x, std::int32_t w, bool circular, const median_options& one,
              const plan& p, unsigned threads, O* out) {
    median_options inner = one;
    inner.edges = edge_rule::valid;
    inner.align = alignment::left;
    const std::size_t n = x.size();
    const auto width = static_cast<std::size_t>(w);
    const std::size_t head = p.lo > 0 ? 1 : 0;
    const std::size_t tail = p.hi < p.count ? 1 : 0;
    const auto task = [&](std::size_t b) {
        if (b < head) {
            if (circular) return wrapped<T, O>(x, w, inner, p, 0, p.lo, out);
            return at_end<T, O>(x, w, one, 0, std::min(n, p.lo + width - 1), 0, p.lo, out);
        }
        if (b - head == p.blocks) {
            const std::size_t size = p.count - p.hi;
            if (circular) return wrapped<T, O>(x, w, inner, p, p.hi, size, out);
            return at_end<T, O>(x, w, one, p.hi - p.lead, n, p.hi, size, out);
        }
        const blocks::share s = blocks::share_of(p.hi - p.lo, p.blocks, b - head);
        const std::size_t first = p.lo + s.first;
        engine<T, O>(x.subspan(first - p.lead, s.size + width - 1), w, false, inner, out + first);
    };
    blocks::run(head + p.blocks + tail, threads, task);
}

}  // namespace

template <class T, class O>
void running_into(std::span<const T> x, std::int32_t w, bool circular, const median_options& o,
                  O* out) {
    running_into<T, O>(x, w, circular, o, out, least_outputs_per_thread(w));
}

template <class T, class O>
void running_into(std::span<const T> x, std::int32_t w, bool circular, const median_options& o,
                  O* out, std::size_t least) {
    const unsigned threads = blocks::threads_of(o.threads);
    median_options one = o;
    one.threads = 1;
    // Integer outputs the options refuse: the inside blocks, whose windows are whole, would
    // not refuse them, so the one-thread call does.
    const bool refused = !std::is_floating_point_v<O> && values::outputs_real(o);
    const plan p = threads > 1 && !refused ? plan_of(x.size(), w, circular, o, threads, least) : plan{};
    if (p.blocks < 2) return engine<T, O>(x, w, circular, one, out);
    try {
        run_plan<T, O>(x, w, circular, one, p, threads, out);
    } catch (const argument_error&) {
        // A block refused its values (a NaN with nan = raise): the one-thread call finds the
        // first of the whole signal and reports it in its words.
        engine<T, O>(x, w, circular, one, out);
        throw;
    }
}

namespace {

// Windows over positions. A block of outputs [first, end) reads the samples from the first
// whose distance behind positions[first] is at most the width to the last whose distance ahead
// of positions[end - 1] is at most the width: every window of the block lies among them
// whatever its alignment and closed ends (a window reaches at most a width from its sample),
// and a call on them alone gives those windows as the whole call does. The distances are taken
// as the engine takes them: in double for double positions (whose difference rounds the same
// either way round), exactly for ticks.
__extension__ typedef __int128 wide_ticks;  // GCC's and Clang's, not ISO C++'s
template <class P>
using distance_t = std::conditional_t<std::is_floating_point_v<P>, double, wide_ticks>;

template <class P>
bool within(P from, P to, P width) noexcept {
    using D = distance_t<P>;
    return D(width) - (D(to) - D(from)) >= 0;
}

template <class P>
std::size_t reach_back(std::span<const P> p, std::size_t first, P width) noexcept {
    const auto it = std::partition_point(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(first),
                                         [&](P v) { return !within(v, p[first], width); });
    return static_cast<std::size_t>(it - p.begin());
}

template <class P>
std::size_t reach_ahead(std::span<const P> p, std::size_t last, P width) noexcept {
    const auto it = std::partition_point(p.begin() + static_cast<std::ptrdiff_t>(last), p.end(),
                                         [&](P v) { return within(p[last], v, width); });
    return static_cast<std::size_t>(it - p.begin());
}

template <class T, class P>
void by_position_blocks(std::span<const T> x, const position_window<P>& window,
                        const median_options& one, std::size_t blocks, unsigned threads,
                        real_output_t<T>* out) {
    using O = real_output_t<T>;
    const std::span<const P> p = window.positions;
    blocks::run(blocks, threads, [&](std::size_t b) {
        const blocks::share s = blocks::share_of(x.size(), blocks, b);
        const std::size_t from = reach_back(p, s.first, window.width);
        const std::size_t to = reach_ahead(p, s.first + s.size - 1, window.width);
        const position_window<P> part{p.subspan(from, to - from), window.width, window.closed};
        std::vector<O> held(to - from);
        values::running_by_into(x.subspan(from, to - from), part, one, held.data());
        std::copy_n(held.begin() + static_cast<std::ptrdiff_t>(s.first - from), s.size,
                    out + s.first);
    });
}

}  // namespace

template <class T, class P>
void running_by_into(std::span<const T> x, const position_window<P>& window,
                     const median_options& o, real_output_t<T>* out, std::size_t least) {
    const unsigned threads = blocks::threads_of(o.threads);
    median_options one = o;
    one.threads = 1;
    const std::size_t blocks =
        std::min<std::size_t>(threads, x.size() / std::max<std::size_t>(least, 1));
    if (threads < 2 || blocks < 2) return values::running_by_into(x, window, one, out);
    try {
        // The positions first, whole: the blocks' reach needs them in order.
        values::check_positions(x.size(), window);
        by_position_blocks(x, window, one, blocks, threads, out);
    } catch (const argument_error&) {
        // Reported as the one-thread call reports it, with its order of checks and its indices.
        values::running_by_into(x, window, one, out);
        throw;
    }
}

template <class T, class O>
std::vector<O> running_vector(std::span<const T> x, std::int32_t w, bool circular,
                              const median_options& o) {
    (void)blocks::threads_of(o.threads);
    const values::running_layout l =
        values::layout_of_running(static_cast<std::int64_t>(x.size()), w, circular, o);
    std::vector<O> out = output_memory::output_vector<O>(static_cast<std::size_t>(l.count));
    running_into<T, O>(x, w, circular, o, out.data());
    return out;
}

template <class T, class O>
void running_span(std::span<const T> x, std::int32_t w, bool circular, const median_options& o,
                  std::span<O> out) {
    const values::running_layout l =
        values::layout_of_running(static_cast<std::int64_t>(x.size()), w, circular, o);
    if (out.size() != static_cast<std::size_t>(l.count))
        checks::fail("out must hold the call's " + checks::text(l.count) +
                     " outputs: it holds " + checks::text(out.size()));
    running_into<T, O>(x, w, circular, o, out.data());
}

#define QUORVEL_THREADED(T, O)                                                                   \
    template void running_into<T, O>(std::span<const T>, std::int32_t, bool,                     \
                                     const median_options&, O*);                                 \
    template void running_into<T, O>(std::span<const T>, std::int32_t, bool,                     \
                                     const median_options&, O*, std::size_t);                    \
    template std::vector<O> running_vector<T, O>(std::span<const T>, std::int32_t, bool,         \
                                                 const median_options&);                         \
    template void running_span<T, O>(std::span<const T>, std::int32_t, bool,                     \
                                     const median_options&, std::span<O>);
QUORVEL_THREADED(double, double)
QUORVEL_THREADED(float, float)
QUORVEL_THREADED(std::int32_t, std::int32_t)
QUORVEL_THREADED(std::int64_t, std::int64_t)
QUORVEL_THREADED(std::int32_t, double)
QUORVEL_THREADED(std::int64_t, double)
#undef QUORVEL_THREADED

#define QUORVEL_THREADED_BY(T)                                                                \
    template void running_by_into<T, double>(std::span<const T>, const position_window<double>&, \
                                             const median_options&, real_output_t<T>*,         \
                                             std::size_t);                                     \
    template void running_by_into<T, std::int64_t>(std::span<const T>,                        \
                                                   const position_window<std::int64_t>&,      \
                                                   const median_options&, real_output_t<T>*,   \
                                                   std::size_t);
QUORVEL_THREADED_BY(double)
QUORVEL_THREADED_BY(float)
QUORVEL_THREADED_BY(std::int32_t)
QUORVEL_THREADED_BY(std::int64_t)
#undef QUORVEL_THREADED_BY

}  // namespace quorvel::threaded
