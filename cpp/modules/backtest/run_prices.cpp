// The prices of a whole-period run (run_prices.hpp).
#include "run_prices.hpp"

#include <dlfcn.h>

#include <halvik/core/civil.hpp>
#include <halvik/pyexpr.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string_view>
#include <utility>

#include "cells.hpp"
#include "frames.hpp"
#include "layout.hpp"

namespace hv::backtest::run_prices {

Run::Run() : saved_(scope::current()) { scope::current() = &prices_; }
Run::~Run() { scope::current() = saved_; }

Aside::Aside() : saved_(scope::current()) { scope::current() = nullptr; }
Aside::~Aside() { scope::current() = saved_; }

namespace {

// Is `fn` the function `name` that module `module` defines (one of our
// function objects, not a wrapper or a replacement), or functools.cache of
// it (the market lookup keeps its answers so)?
bool defined_by(PyObject *fn, const char *name, const char *module) {
    if (!is_function(fn)) {
        static PyObject *cache_type = [] {
            nb::object cache = getattr(import("functools"), "cache");
            return (PyObject *) Py_TYPE(cache(cache).ptr());
        }();
        if ((PyObject *) Py_TYPE(fn) != cache_type) return false;
        nb::object wrapped = getattr_or_none(fn, "__wrapped__");
        return is_function(wrapped.ptr()) && defined_by(wrapped.ptr(), name, module);
    }
    const FuncSpec *spec = function_spec(fn);
    if (!spec || std::string_view(spec->name) != name) return false;
    PyObject *globals = function_globals(fn);
    PyObject *defined_in = globals ? PyDict_GetItemWithError(globals, HV_STR("__name__")) : nullptr;
    if (!defined_in) {
        if (PyErr_Occurred()) throw_current();
        return false;
    }
    return PyUnicode_Check(defined_in) && PyUnicode_CompareWithASCIIString(defined_in, module) == 0;
}

// The same, `own` keeping the object once met (then compared by identity).
bool is_package_function(PyObject *fn, const char *name, const char *module, PyObject *&own) {
    if (own) return fn == own;
    if (!defined_by(fn, name, module)) return false;
    own = Py_NewRef(fn);
    return true;
}

// The name `name` of the namespace `ns` is the package's own function.
bool names_own(PyObject *ns, PyObject *name, const char *module, PyObject *&own) {
    PyObject *fn = PyDict_GetItemWithError(ns, name);
    if (!fn) {
        if (PyErr_Occurred()) throw_current();
        return false;
    }
    return is_package_function(fn, PyUnicode_AsUTF8(name), module, own);
}

// Is `fn` the package's own halvik.data.stock.daily.daily_stock, and does
// it still reach the service through the package's own pieces (its fetcher,
// the market lookup and call_api, as its module names them)?  A double put
// in any of their places sees every query as asked.
bool is_own_daily_stock(PyObject *fn) {
    static PyObject *own = nullptr, *fetcher = nullptr, *market = nullptr, *call_api = nullptr;
    if (!is_package_function(fn, "daily_stock", "halvik.data.stock.daily", own)) return false;
    PyObject *ns = function_globals(fn);
    return names_own(ns, HV_STR("_daily_stock"), "halvik.data.stock.daily", fetcher) &&
           names_own(ns, HV_STR("get_stock_market"), "halvik.data.stock.symbol", market) &&
           names_own(ns, HV_STR("call_api"), "halvik.data._core_", call_api);
}

// The namespace of the package's daily module, where the daily query reads
// its dates.
PyObject *daily_namespace() {
    static PyObject *ns = getattr(import("halvik.data.stock.daily"), "__dict__").release().ptr();
    return ns;
}

// Is the web client's send path the libraries' own, as _core_'s kept-alive
// route tests it for its queries (post as _core_ names it now, and every
// piece of the path)?  The test is _core_'s own, exported by that module.
using SendPathTest = int (*)();

SendPathTest send_path_test() {
    static SendPathTest test = []() -> SendPathTest {
        try {
            const std::string file = utf8(getattr(import("halvik.data._core_"), "__file__"));
            void *module = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            if (!module) return nullptr;
            return reinterpret_cast<SendPathTest>(dlsym(module, "halvik_core_send_path_own"));
        } catch (nb::python_error &) {
            return nullptr;
        }
    }();
    return test;
}

bool send_path_own() {
    SendPathTest test = send_path_test();
    if (!test) return false;  // unknown: every query as it is made
    const int own = test();
    if (own < 0) throw_current();
    return own == 1;
}

// The days of a query's span as the daily query reads its two dates (its
// module's _date2dt_startend); false when they do not read (the query itself
// then says why, in its own order).
bool read_span(PyObject *daily_ns, nb::handle start, nb::handle end, std::int64_t &first, std::int64_t &last) {
    PyObject *fn = PyDict_GetItemWithError(daily_ns, HV_STR("_date2dt_startend"));
    if (!fn) {
        if (PyErr_Occurred()) throw_current();
        return false;
    }
    PyObject *span = PyObject_CallFunctionObjArgs(fn, start.ptr(), end.ptr(), nullptr);
    if (!span) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_current();
        PyErr_Clear();
        return false;
    }
    nb::object held = nb::steal(span);
    if (!PyTuple_CheckExact(span) || PyTuple_GET_SIZE(span) != 2) return false;
    try {
        first = day_of(PyTuple_GET_ITEM(span, 0), DateRead::toordinal);
        last = day_of(PyTuple_GET_ITEM(span, 1), DateRead::toordinal);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
    return true;
}

// The service's "no trading day in the span": ValueError("데이터 없음").
bool is_no_data(PyObject *v) {
    if (!v || Py_TYPE(v) != (PyTypeObject *) PyExc_ValueError) return false;
    PyObject *args = ((PyBaseExceptionObject *) v)->args;
    if (!args || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 1) return false;
    PyObject *message = PyTuple_GET_ITEM(args, 0);
    return PyUnicode_CheckExact(message) && PyUnicode_Compare(message, nb::str("데이터 없음").ptr()) == 0;
}
bool is_no_data(nb::python_error &e) { return is_no_data(e.value().ptr()); }

constexpr layout::Column kRunColumns[] = {{"DATE", layout::Kind::date},
                                          {"CLOSE", layout::Kind::int64},
                                          {"CLOSE_NOTADJ", layout::Kind::int64},
                                          {"CHG_TYPE", layout::Kind::int64}};

// A stock's answer as the run keeps it.
Series series_of(Call &c, nb::object table) {
    Series s;
    s.table = std::move(table);
    TableView v;
    if (view_columns(s.table, kRunColumns, v)) {
        s.arrays = true;
        for (Py_ssize_t i = 0; i < v.nrows; ++i) {  // each column of the view has nrows rows
            s.date_ns.push_back(v.cols[0].i64(i));
            s.close.push_back(v.cols[1].i64(i));
            s.close_notadj.push_back(v.cols[2].i64(i));
            s.chg_type.push_back(v.cols[3].i64(i));
        }
    } else {
        try {
            s.date_ns = date_ns(c, py::item(s.table, "DATE"));
        } catch (nb::python_error &e) {
            if (!e.matches(PyExc_Exception)) throw;
            return s;  // not sliced: its queries go as they are made
        }
    }
    for (std::size_t i = 0; i < s.date_ns.size(); ++i) {
        if (s.date_ns[i] == kNaT || (i && s.date_ns[i] < s.date_ns[i - 1])) return s;
        s.day.push_back(core::civil::floor_div(s.date_ns[i], core::civil::kNsPerDay));
    }
    s.sliceable = true;
    return s;
}

// The run's prices when the run answers this query, with the query's span;
// null for the call as it is made.
Series *served(Call &c, nb::handle fn, nb::handle symbol, nb::handle start, nb::handle end, std::int64_t &first,
               std::int64_t &last) {
    Prices *p = scope::current();
    if (!p || !p->span_known || scope::per_call_only()) return nullptr;
    if (!PyUnicode_CheckExact(symbol.ptr()) || !is_own_daily_stock(fn.ptr()) || !send_path_own()) return nullptr;
    if (!read_span(function_globals(fn.ptr()), start, end, first, last)) return nullptr;
    if (first > last || first < p->first_day || last > p->last_day) return nullptr;
    Py_ssize_t size = 0;
    const char *text = PyUnicode_AsUTF8AndSize(symbol.ptr(), &size);
    if (!text) {
        PyErr_Clear();
        return nullptr;
    }
    std::string key(text, (std::size_t) size);
    auto it = p->series.find(key);
    if (it == p->series.end()) {
        // the stock's one query: the run's whole span
        Series s;
        try {
            s = series_of(c, fn(symbol, p->start, p->end));
        } catch (nb::python_error &e) {
            if (!is_no_data(e)) throw;
            s = Series{};
            s.empty = s.sliceable = true;
        }
        it = p->series.emplace(std::move(key), std::move(s)).first;
    }
    return it->second.sliceable ? &it->second : nullptr;
}

// The daily query's "데이터 없음" as it raises it: a ValueError from
// call_api, with the entries of call_api, the fetcher and `daily_stock`
// (the package's own: served() made sure of the three).
[[noreturn]] void raise_no_data(nb::handle daily_stock) {
    PyObject *ns = function_globals(daily_stock.ptr());
    PyObject *fetcher = PyDict_GetItemWithError(ns, HV_STR("_daily_stock"));
    PyObject *call_api = fetcher ? PyDict_GetItemWithError(ns, HV_STR("call_api")) : nullptr;
    if (!call_api) throw_current();
    try {
        try {
            try {
                raise(PyExc_ValueError, "데이터 없음");
            } catch (...) {
                fail_as(call_api);
            }
        } catch (...) {
            fail_as(fetcher);
        }
    } catch (...) {
        fail_as(daily_stock.ptr());
    }
}

// A stock's key in the run's prices: the text of an exact str.
bool code_key(PyObject *symbol, std::string &key) {
    if (!PyUnicode_CheckExact(symbol)) return false;
    Py_ssize_t size = 0;
    const char *text = PyUnicode_AsUTF8AndSize(symbol, &size);
    if (!text) {
        PyErr_Clear();
        return false;
    }
    key.assign(text, (std::size_t) size);
    return true;
}

// Are the stock directory's two listings, which the daily query's market
// lookup reads on a stock it has not looked up yet, held by their caches
// (the package's own), so that the lookup asks the service for nothing?
bool listings_held(PyObject *daily_ns) {
    PyObject *market = PyDict_GetItemWithError(daily_ns, HV_STR("get_stock_market"));
    if (!market) {
        if (PyErr_Occurred()) throw_current();
        return false;
    }
    nb::object lookup = getattr_or_none(market, "__wrapped__");  // the market lookup: a cache of our function
    PyObject *ns = is_function(lookup.ptr()) ? function_globals(lookup.ptr()) : nullptr;
    if (!ns) return false;
    static PyObject *own_kospi = nullptr, *own_kosdaq = nullptr;
    const std::pair<const char *, PyObject **> listings[] = {{"symbol_kospi_stock", &own_kospi},
                                                              {"symbol_kosdaq_stock", &own_kosdaq}};
    for (const auto &[name, own] : listings) {
        PyObject *listing = PyDict_GetItemString(ns, name);
        if (!listing || is_function(listing) ||
            !is_package_function(listing, name, "halvik.data.stock.symbol", *own))
            return false;
        nb::object info = getattr(listing, "cache_info")();
        if (nb::cast<long>(getattr(info, "currsize")) <= 0) return false;
    }
    return true;
}

// What a thread of prefetch() brings back for a stock.
struct Fetched {
    enum Kind { dropped, table, no_data } kind = dropped;
    PyObject *answer = nullptr;  // a reference, for `table`
};

// The queries of prefetch(): `fn(code, start, end)` for each code, on up to
// kThreads threads, while the calling thread (which holds the GIL on entry
// and on return) waits.  No thread outlives the call.
constexpr std::size_t kThreads = 8;

std::vector<Fetched> fetch_all(PyObject *fn, const std::vector<PyObject *> &codes, PyObject *start, PyObject *end) {
    const std::size_t n = codes.size();
    std::vector<Fetched> out(n);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    std::size_t running = 0;
    auto work = [&] {
        PyGILState_STATE gil = PyGILState_Ensure();
        for (std::size_t k; !stop.load() && (k = next.fetch_add(1)) < n;) {
            PyObject *r = PyObject_CallFunctionObjArgs(fn, codes[k], start, end, nullptr);
            if (r) {
                out[k] = {Fetched::table, r};
                continue;
            }
            PyObject *e = PyErr_GetRaisedException();  // dropped here, but "데이터 없음"
            if (is_no_data(e)) out[k].kind = Fetched::no_data;
            Py_XDECREF(e);
        }
        PyGILState_Release(gil);
        std::lock_guard<std::mutex> hold(m);
        --running;
        cv.notify_all();
    };
    std::vector<std::thread> threads;
    PyObject *signal = nullptr;
    PyThreadState *saved = PyEval_SaveThread();
    try {
        for (std::size_t t = 0; t < std::min(n, kThreads); ++t) {
            {
                std::lock_guard<std::mutex> hold(m);
                ++running;
            }
            try {
                threads.emplace_back(work);
            } catch (...) {  // no more threads: the ones under way take the rest
                std::lock_guard<std::mutex> hold(m);
                --running;
                break;
            }
        }
        std::unique_lock<std::mutex> lock(m);
        while (running > 0) {
            if (cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return running == 0; })) break;
            lock.unlock();
            PyEval_RestoreThread(saved);
            if (!signal && PyErr_CheckSignals() < 0) {
                signal = PyErr_GetRaisedException();
                stop = true;
            }
            saved = PyEval_SaveThread();
            lock.lock();
        }
    } catch (...) {
        stop = true;
    }
    for (std::thread &t : threads) t.join();
    PyEval_RestoreThread(saved);
    if (signal) {
        for (Fetched &f : out) Py_XDECREF(f.answer);
        PyErr_SetRaisedException(signal);
        throw_current();
    }
    return out;
}

// A new table of rows [lo, hi) of the answer, numbered from 0.
nb::object slice_table(const Series &s, std::size_t lo, std::size_t hi) {
    nb::object range = steal(PySlice_New(nb::int_(lo).ptr(), nb::int_(hi).ptr(), nullptr));
    nb::object rows = py::item(getattr(s.table, "iloc"), range);
    return getattr(rows, "reset_index")(nb::arg("drop") = true);
}

}  // namespace

nb::object first_query(Call &c, nb::handle symbol, nb::handle start, nb::handle end) {
    nb::object fn = HV_G(c, "daily_stock");
    nb::object table = fn(symbol, start, end);
    Prices *p = scope::current();
    if (!p || p->span_known) return table;
    std::int64_t first = 0, last = 0;
    if (!read_span(daily_namespace(), start, end, first, last) || first > last) return table;
    p->span_known = true;
    p->start = nb::borrow(start);
    p->end = nb::borrow(end);
    p->first_day = first;
    p->last_day = last;
    // its answer is the stock's, when the run's answers may serve
    if (!scope::per_call_only() && PyUnicode_CheckExact(symbol.ptr()) && is_own_daily_stock(fn.ptr()) &&
        send_path_own()) {
        Py_ssize_t size = 0;
        const char *text = PyUnicode_AsUTF8AndSize(symbol.ptr(), &size);
        if (!text) {
            PyErr_Clear();
            return table;
        }
        Series s = series_of(c, table);
        if (s.sliceable) p->series.emplace(std::string(text, (std::size_t) size), std::move(s));
    }
    return table;
}

void prefetch(Call &c, const std::vector<nb::handle> &askers, const std::vector<nb::object> &codes) {
    Prices *p = scope::current();
    if (!p || !p->span_known || scope::per_call_only() || codes.empty() || askers.empty()) return;
    // the stocks not asked yet, each once, in the order given (most days of
    // a run: none, and nothing more to test)
    std::vector<std::string> keys;
    std::vector<PyObject *> wanted;
    for (const nb::object &code : codes) {
        std::string key;
        if (!code_key(code.ptr(), key) || p->series.count(key) ||
            std::find(keys.begin(), keys.end(), key) != keys.end())
            continue;
        keys.push_back(std::move(key));
        wanted.push_back(code.ptr());
    }
    if (wanted.empty()) return;
    for (nb::handle fn : askers)
        if (fn.ptr() != askers.front().ptr() || !is_own_daily_stock(fn.ptr())) return;
    PyObject *fn = askers.front().ptr();
    if (!send_path_own() || !listings_held(function_globals(fn))) return;
    std::vector<Fetched> got = fetch_all(fn, wanted, p->start.ptr(), p->end.ptr());
    std::vector<nb::object> answers;
    for (const Fetched &f : got) answers.push_back(nb::steal(f.answer));  // (null where none)
    // kept as served() keeps the first need's answer
    for (std::size_t k = 0; k < got.size(); ++k) {  // got, answers: one entry per wanted code, keys likewise
        if (got[k].kind == Fetched::dropped) continue;
        Series s;
        if (got[k].kind == Fetched::no_data)
            s.empty = s.sliceable = true;
        else
            s = series_of(c, std::move(answers[k]));
        p->series.emplace(std::move(keys[k]), std::move(s));
    }
}

Answer answer(Call &c, nb::handle symbol, nb::handle start, nb::handle end, bool want_rows) {
    nb::object fn = HV_G(c, "daily_stock");
    std::int64_t first = 0, last = 0;
    Answer a;
    const Series *s = served(c, fn, symbol, start, end, first, last);
    if (!s) {
        a.table = fn(symbol, start, end);
        return a;
    }
    if (s->empty) raise_no_data(fn);
    const std::size_t lo = (std::size_t) (std::lower_bound(s->day.begin(), s->day.end(), first) - s->day.begin());
    const std::size_t hi = (std::size_t) (std::upper_bound(s->day.begin(), s->day.end(), last) - s->day.begin());
    if (lo >= hi) raise_no_data(fn);
    if (want_rows && s->arrays) {
        a.rows = Rows{s, lo, hi};
        return a;
    }
    a.table = slice_table(*s, lo, hi);
    return a;
}

void closes(const Rows &rows, const std::vector<std::int64_t> &wanted, std::vector<std::int64_t> &close,
            std::vector<char> &priced) {
    const std::vector<std::int64_t> &dates = rows.series->date_ns;
    const auto begin = dates.begin() + (std::ptrdiff_t) rows.lo, end = dates.begin() + (std::ptrdiff_t) rows.hi;
    for (std::size_t k = 0; k < wanted.size(); ++k) {  // close and priced: one entry per wanted day
        const auto at = std::lower_bound(begin, end, wanted[k]);  // the first row of the day
        if (at == end || *at != wanted[k]) continue;
        close[k] = rows.series->close[(std::size_t) (at - dates.begin())];
        priced[k] = 1;
    }
}

}  // namespace hv::backtest::run_prices
