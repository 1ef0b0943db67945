// The exchange's price tick (KRX stock price bands).
#pragma once

#include <cstdint>

namespace hv::core {

// The tick in won at `price`.  With `up` true (a move up, the default) a price
// on a band boundary takes the tick of the band it opens; with `up` false (a
// move down) it takes the tick of the band below, so ticksize(2000, false) is 1.
constexpr std::int64_t ticksize(std::int64_t price, bool up = true) noexcept {
    struct Band { std::int64_t bound, tick; };
    constexpr Band bands[] = {{2'000, 1}, {5'000, 5}, {20'000, 10}, {50'000, 50}, {200'000, 100}, {500'000, 500}};
    for (const Band &b : bands)
        if (up ? price < b.bound : price <= b.bound) return b.tick;
    return 1'000;
}

}  // namespace hv::core
