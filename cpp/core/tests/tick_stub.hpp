// The core asks its caller for the price tick (in the package: the module's
// ticksize).  The tests' stand-in gives the ticks of the exchange's bands at
// the prices they book with slippage: 1 below 2,000, 50 below 50,000, 100 from
// there, 50,000 itself taking the band below on a move down.  Other prices
// appear only in tests that book no slippage, where the tick does not count.
#pragma once

#include <cstdint>

#include <halvik/core/booking.hpp>

inline std::int64_t stub_tick(std::int64_t price, bool up) {
    if (price < 2'000) return 1;
    return (up ? price < 50'000 : price <= 50'000) ? 50 : 100;
}

inline const hv::core::TickFn kTick = stub_tick;
