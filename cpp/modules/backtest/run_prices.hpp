// The prices of a whole-period run, asked of the service once per stock.
//
// A run (backtest_stock_daily, backtest_stock_port_daily) asks for a stock's
// daily prices again and again: every update call from its last booked day
// to the day, and the portfolio's fill-in from the portfolio's first date to
// the day, every day.  Each of those is a round trip to the service for rows
// that the run has seen before.  While a run is under way on a thread, its
// price queries go through query() / answer() here, which decide per call:
//
// - the run's own answer, when all of this holds: the run is under way on
//   this thread (and no code of the caller's is running inside it, such as
//   its strategy function: see Aside), the name that the calling module looks
//   up is the package's own halvik.data.stock.daily.daily_stock (with its
//   own fetcher, market lookup and call_api in its module), the web
//   client's send path is the libraries' own (the test that _core_'s
//   kept-alive route makes: a test double, a recorder or a socket blocker
//   sees every query), HALVIK_RUN_PRICES was not "per-call" when the package
//   loaded, and the query's span lies inside the run's span (that of its
//   first query: first_query).  The first such need of a stock sends one
//   query, the package's own daily_stock over the run's whole span; every
//   later query of that stock in the run is answered from it: the rows
//   whose day lies in the query's span, as a new table with the answer's
//   columns, types and a RangeIndex from 0 (or, for the package's own
//   readers, the rows as arrays), and ValueError("데이터 없음") where no row
//   lies in it (raised with the traceback entries that the query's own
//   failure has).  A failure of the one query is raised at that call and not
//   kept (but "데이터 없음" for the whole span: then every query of the
//   stock is "데이터 없음").
// - otherwise exactly the call of today: the name looked up, called with the
//   three arguments.
//
// The service then sees one query per stock per run instead of one per
// update call; what Python sees (tables, errors, warnings, log lines, the
// calls that a replaced function or a test double receives) stays as it is.
#pragma once

#include <halvik/rt.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace hv::backtest::run_prices {

// One stock's answer for the run's whole span.
struct Series {
    bool empty = false;       // the span held no trading day ("데이터 없음")
    bool sliceable = false;   // rows in ascending date order, every DATE read
    nb::object table;         // the answer (never handed out: slices are new tables)
    std::vector<std::int64_t> date_ns, day;  // per row
    // The columns that the package's own readers take, per row, when the
    // answer holds them as the service's answer does (int64 columns).
    bool arrays = false;
    std::vector<std::int64_t> close, close_notadj, chg_type;
};

// What a run keeps: its span and the stocks' answers.
struct Prices {
    bool span_known = false;
    nb::object start, end;                // the first query's own date arguments
    std::int64_t first_day = 0, last_day = 0;  // their days, as the query reads them
    std::unordered_map<std::string, Series> series;  // by stock code
};

// This thread's run prices (null: none), and whether HALVIK_RUN_PRICES was
// "per-call" at load: one library (run_scope.cpp, in halvik/_lib) for both
// backtest modules, whose runs call each other's functions.
namespace scope __attribute__((visibility("default"))) {
Prices *&current();
bool per_call_only();
}  // namespace scope

// A whole-period run's prices on this thread, for the life of the object.
// A run opened inside another (a strategy function that runs a backtest)
// has prices of its own; the outer run's come back when it ends.
class Run {
public:
    Run();
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

private:
    Prices prices_;
    Prices *saved_;
};

// The caller's own code inside a run (its strategy function): whatever it
// calls sees no run prices, as outside any run.
class Aside {
public:
    Aside();
    ~Aside();
    Aside(const Aside &) = delete;
    Aside &operator=(const Aside &) = delete;

private:
    Prices *saved_;
};

// The run's first price query, daily_stock(symbol, start, end) with the name
// as the module of `c` looks it up: its dates fix the run's span, and its
// answer (when the run's own answers may serve) is the stock's answer for
// the run.  Exactly the call, outside a run.
nb::object first_query(Call &c, nb::handle symbol, nb::handle start, nb::handle end);

// The stocks `codes` that the run is about to book, asked ahead of their
// first need: each one that the run has not asked yet gets the query that its
// first need would send (the package's own daily_stock over the run's span),
// the queries of several stocks at once on a few threads of their own, which
// are gone before this returns.  Only where every first need would take the
// run's answer: the run's span known, its answers allowed, every name in
// `askers` (the price functions that the run's modules look up) the
// package's own daily_stock, the send path the libraries' own, and the
// stock directory's listings already held (so that no thread asks for
// them).  An answer or "데이터 없음" is kept as the first need keeps it;
// any other failure is dropped, and the first need asks again (its error is
// then raised there, as without this).  Nothing else runs meanwhile: the
// calling thread waits for the answers (a pending signal stops the queries
// not yet sent and is raised once the others are back).
void prefetch(Call &c, const std::vector<nb::handle> &askers, const std::vector<nb::object> &codes);

// The rows [lo, hi) of a stock's answer that a query asks for.
struct Rows {
    const Series *series;
    std::size_t lo, hi;
};

// A later price query: `rows` when the run answers it and the caller reads
// arrays (`want_rows`, and the answer holds them), else `table`: a new table
// of the run's answer, or the answer of the call itself.
struct Answer {
    std::optional<Rows> rows;
    nb::object table;
};
Answer answer(Call &c, nb::handle symbol, nb::handle start, nb::handle end, bool want_rows);

// The adjusted closes of the `wanted` days (nanoseconds of midnight,
// ascending, distinct) among `rows`: the first row of each day; `priced`
// marks the days found (`close` and `priced` hold one entry per wanted day).
void closes(const Rows &rows, const std::vector<std::int64_t> &wanted, std::vector<std::int64_t> &close,
            std::vector<char> &priced);

// The same as a table, always.
inline nb::object query(Call &c, nb::handle symbol, nb::handle start, nb::handle end) {
    return answer(c, symbol, start, end, false).table;
}

}  // namespace hv::backtest::run_prices
