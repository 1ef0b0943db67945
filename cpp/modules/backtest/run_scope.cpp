// What the two backtest modules share of a run's prices (run_prices.hpp):
// the run under way on each thread, and the switch read at load.
#include "run_prices.hpp"

#include <cstdlib>
#include <string_view>

namespace hv::backtest::run_prices::scope {

namespace {
thread_local Prices *t_current = nullptr;

// HALVIK_RUN_PRICES=per-call: every price query of a run sent as it is made.
const bool g_per_call = [] {
    const char *v = std::getenv("HALVIK_RUN_PRICES");
    return v && std::string_view(v) == "per-call";
}();
}  // namespace

Prices *&current() { return t_current; }
bool per_call_only() { return g_per_call; }

}  // namespace hv::backtest::run_prices::scope
