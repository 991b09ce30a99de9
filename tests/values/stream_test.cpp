// The chunked stream, fed in chunks of random sizes (empty ones and ones shorter than the
// window among them), gives exactly the outputs of one call over the whole signal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quorvel.hpp"
#include "values/window_reference.hpp"

namespace quorvel {
namespace {

template <class T>
std::vector<T> fed_in_chunks(const std::vector<T>& x, std::int32_t w, const median_options& o,
                             std::uint64_t seed, std::size_t largest) {
    std::mt19937_64 rng(seed);
    running_median_stream<T> stream(w, o);
    std::vector<T> out;
    for (std::size_t at = 0; at < x.size();) {
        const std::size_t size = std::min<std::size_t>(rng() % (largest + 1), x.size() - at);
        const std::span<const T> got = stream.update(std::span<const T>(x.data() + at, size));
        EXPECT_LE(got.size(), size);
        out.insert(out.end(), got.begin(), got.end());
        at += size;
    }
    stream.finish();
    EXPECT_EQ(stream.values_seen(), static_cast<std::int64_t>(x.size()));
    return out;
}

TEST(RunningMedianStream, RandomChunksGiveTheWholeSignalsOutputs) {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> normal;
    std::vector<double> x(3000);
    for (double& v : x) v = std::round(normal(rng) * 20);
    std::vector<double> holed = x;
    for (std::size_t k = 0; k < holed.size(); k += 5) holed[k] = NAN;
    std::vector<std::int64_t> ints(x.begin(), x.end());
    for (std::int32_t w : {1, 3, 20, 101, 700}) {
        for (std::size_t largest : {std::size_t{7}, std::size_t{500}, std::size_t{4000}}) {
            EXPECT_EQ(fed_in_chunks(x, w, {}, largest, largest),
                      running_median(std::span<const double>(x), w, false, {}));
            median_options o;
            o.nan = nan_policy::omit;
            o.quantile = 0.25;
            EXPECT_TRUE(
                testing::same_values(fed_in_chunks(holed, w, o, largest + 1, largest),
                                     running_median(std::span<const double>(holed), w, false, o)));
            EXPECT_EQ(fed_in_chunks(ints, w, {}, 1, largest),
                      running_median(std::span<const std::int64_t>(ints), w, false, {}));
        }
    }
}

template <class T>
std::string failure_of_finish(running_median_stream<T>& stream) {
    try {
        stream.finish();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no exception";
}

TEST(RunningMedianStream, FailuresAreThoseOfTheWholeSignalCallAndStay) {
    running_median_stream<double> short_one(4);
    (void)short_one.update(std::vector<double>{1, 2, 3});
    EXPECT_EQ(failure_of_finish(short_one),
              "window must be at most n = 3 for a linear signal: window = 4");
    // A stream fed nothing (or only empty chunks) is the empty signal, whatever the window.
    running_median_stream<double> fed_nothing(1);
    (void)fed_nothing.update(std::vector<double>{});
    EXPECT_EQ(failure_of_finish(fed_nothing), "values must not be empty");
    running_median_stream<float> with_nan(2);
    (void)with_nan.update(std::vector<float>{1, 2, 3});
    const std::string message = "values must not be NaN with nan = raise: values[4] = nan";
    // After a failure every call throws it again, finish too, with the index as a field.
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            if (attempt < 2)
                (void)with_nan.update(std::vector<float>{1, attempt == 0 ? NAN : 2.0f});
            else
                with_nan.finish();
            FAIL() << "no exception";
        } catch (const argument_error& e) {
            EXPECT_EQ(e.what(), message);
            EXPECT_EQ(std::pair(std::string(e.argument()), e.index()),
                      std::pair(std::string("values"), std::int64_t{4}));
        }
    }
    // A finish that fails stays failed too: values fed after it change nothing.
    EXPECT_THROW(short_one.update(std::vector<double>{4}), std::invalid_argument);
    EXPECT_THROW(short_one.finish(), std::invalid_argument);
    EXPECT_THROW(running_median_stream<std::int32_t>(0), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel
