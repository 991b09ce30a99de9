// Tables of calls that must be refused: each throws std::invalid_argument with exactly the
// message given.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace quorvel::testing {

struct violation {
    const char* what;
    std::function<void()> call;
    std::string message;
};

inline void expect_each_refused(std::span<const violation> cases) {
    for (const violation& v : cases) {
        SCOPED_TRACE(v.what);
        try {
            v.call();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), v.message);
        }
    }
}

}  // namespace quorvel::testing
