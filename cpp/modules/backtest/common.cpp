#include "common.hpp"

#include <halvik/core/civil.hpp>
#include <halvik/pyexpr.hpp>

#include <nanobind/stl/vector.h>

#include <cmath>
#include <string>

#include "cells.hpp"
#include "frames.hpp"
#include "run_prices.hpp"

namespace hv::backtest {

// ---------------------------------------------------------------------------
// Log lines
// ---------------------------------------------------------------------------

namespace {

struct LoggingLib {
    PyTypeObject *Logger = nullptr;
    PyObject *info = nullptr, *is_enabled_for = nullptr;  // the functions of logging.Logger
    PyObject *INFO = nullptr;
};

const LoggingLib &logging_lib() {
    static const LoggingLib lib = [] {
        LoggingLib l;
        nb::object logging = import("logging");
        nb::object logger = getattr(logging, "Logger");
        l.Logger = (PyTypeObject *) logger.release().ptr();
        l.info = getattr(nb::handle((PyObject *) l.Logger), "info").release().ptr();
        l.is_enabled_for = getattr(nb::handle((PyObject *) l.Logger), "isEnabledFor").release().ptr();
        l.INFO = getattr(logging, "INFO").release().ptr();
        return l;
    }();
    return lib;
}

// The bound method when it is `fn` of `self`.
bool is_bound(nb::handle method, PyObject *fn, nb::handle self) {
    return PyMethod_Check(method.ptr()) && PyMethod_GET_FUNCTION(method.ptr()) == fn &&
           PyMethod_GET_SELF(method.ptr()) == self.ptr();
}

// What the library's own isEnabledFor(INFO) answers without computing: not
// when the logger is disabled, else the answer it keeps for the level (its
// `_cache`); -1 when it keeps none, or keeps it elsewhere than this reads
// (then ask the method, which computes and keeps it).
int cached_enabled_for_info(nb::handle logger) {
    PyObject *disabled = PyObject_GetAttr(logger.ptr(), HV_STR("disabled"));
    if (!disabled) {
        PyErr_Clear();
        return -1;
    }
    const int off = PyObject_IsTrue(disabled);
    Py_DECREF(disabled);
    if (off < 0) throw_current();
    if (off) return 0;
    PyObject *cache = PyObject_GetAttr(logger.ptr(), HV_STR("_cache"));
    if (!cache) {
        PyErr_Clear();
        return -1;
    }
    nb::object held = nb::steal(cache);
    if (!PyDict_CheckExact(cache)) return -1;
    PyObject *answer = PyDict_GetItemWithError(cache, logging_lib().INFO);
    if (!answer) {
        if (PyErr_Occurred()) throw_current();
        return -1;
    }
    return py::truth(answer) ? 1 : 0;
}

}  // namespace

nb::object info_method(nb::handle logger) {
    nb::object info = steal(PyObject_GetAttr(logger.ptr(), HV_STR("info")));
    const LoggingLib &lib = logging_lib();
    PyTypeObject *type = Py_TYPE(logger.ptr());
    // only the library's own logger is asked beforehand; anything else gets the call
    if (!PyObject_TypeCheck(logger.ptr(), lib.Logger) || type->tp_getattro != PyObject_GenericGetAttr ||
        !is_bound(info, lib.info, logger))
        return info;
    nb::object enabled_for = steal(PyObject_GetAttr(logger.ptr(), HV_STR("isEnabledFor")));
    if (!is_bound(enabled_for, lib.is_enabled_for, logger)) return info;
    if (const int cached = cached_enabled_for_info(logger); cached >= 0) return cached ? info : nb::object();
    nb::object enabled = steal(PyObject_CallOneArg(enabled_for.ptr(), lib.INFO));
    if (py::truth(enabled)) return info;
    return nb::object();
}

namespace {

// warn(message, category), then logger.warning(log_line)
void warn_then_log(nb::handle warn, nb::handle category, nb::handle logger, std::string_view message,
                   std::string_view log_line) {
    warn(nb::str(message.data(), message.size()), category);
    getattr(logger, "warning")(nb::str(log_line.data(), log_line.size()));
}

}  // namespace

void warn_and_log(Call &c, nb::handle logger, std::string_view message, const char *category,
                  std::string_view log_line) {
    nb::object warn = getattr(HV_G(c, "warnings"), "warn");
    warn_then_log(warn, c.g(category), logger, message, log_line);
}

void emit_event(Call &c, nb::handle logger, const core::Event &e) {
    if (!e.warning) {
        getattr(logger, "info")(nb::str(e.log_text.data(), e.log_text.size()));
        return;
    }
    nb::object category = c.g(core::category_name(e.kind));
    warn_then_log(getattr(HV_G(c, "warnings"), "warn"), category, logger, e.message, e.log_text);
}

// ---------------------------------------------------------------------------
// The initial cash of a result table
// ---------------------------------------------------------------------------

namespace {
PyObject *own_initial_cash = nullptr;
}  // namespace

void remember_own_initial_cash(nb::handle fn) { own_initial_cash = fn.inc_ref().ptr(); }

nb::object initial_cash(const Call &c, nb::handle df_result, const TableView *view) {
    nb::object fn = HV_G(c, "calc_init_cash_from_df_result");
    if (fn.ptr() == own_initial_cash) {
        // a held table knows the row it starts at
        if (const held::Result *r = held::result_of(df_result.ptr()); r && r->n > 0) {
            const core::ResultRow &first = r->rows->row(r->rows->first_in_date_order(r->n));
            const nb::int_ cash(first.cash), cashflow(first.cashflow);
            return steal(PyNumber_Subtract(cash.ptr(), cashflow.ptr()));
        }
        if (view && view->nrows > 0) return initial_cash_of(*view);
    }
    return fn(real_table(df_result));
}

// ---------------------------------------------------------------------------
// Calls of the one-day updates
// ---------------------------------------------------------------------------

std::pair<nb::object, nb::object> call_update(const Call &c, PyObject *update,
                                              std::initializer_list<std::pair<const char *, nb::handle>> head,
                                              const params::UpdateArgs &a) {
    return call_update_fn(c.g(update), head, a);
}

namespace {

// The keyword of a name (a literal), interned once, so that binding meets
// it by identity.
PyObject *keyword(std::string_view name) {
    static auto *made = new std::vector<std::pair<const char *, PyObject *>>;
    for (const auto &[literal, word] : *made)
        if (literal == name.data()) return word;
    PyObject *word = PyUnicode_InternFromString(std::string(name).c_str());
    if (!word) throw_current();
    made->emplace_back(name.data(), word);
    return word;
}

}  // namespace

std::pair<nb::object, nb::object> call_update_fn(nb::handle update,
                                                 std::initializer_list<std::pair<const char *, nb::handle>> head,
                                                 const params::UpdateArgs &a) {
    const Py_ssize_t n = (Py_ssize_t) head.size() + a.kCount;
    nb::object names = steal(PyTuple_New(n));
    std::vector<PyObject *> args(1 + (size_t) n);  // args[0]: room for the callee; k <= n below
    Py_ssize_t k = 0;
    for (const auto &[key, value] : head) {
        PyTuple_SET_ITEM(names.ptr(), k, Py_NewRef(keyword(key)));
        args[(size_t) ++k] = value.ptr();
    }
    for (int i = 0; i < a.kCount; ++i) {
        const std::string_view name = a.kNames[(size_t) i];
        if (!a[i].ptr()) raise(PyExc_SystemError, "backtest argument not set: " + std::string(name));
        PyTuple_SET_ITEM(names.ptr(), k, Py_NewRef(keyword(name)));
        args[(size_t) ++k] = a[i].ptr();
    }
    nb::object answer =
        steal(PyObject_Vectorcall(update.ptr(), args.data() + 1, PY_VECTORCALL_ARGUMENTS_OFFSET, names.ptr()));
    std::vector<nb::object> out = unpack(answer, 2);
    return {out[0], out[1]};
}

// ---------------------------------------------------------------------------
// Checks of the arguments
// ---------------------------------------------------------------------------

OrderForm order_form(Call &c, nb::handle order) {
    int is_table = PyObject_IsInstance(order.ptr(), getattr(HV_G(c, "pd"), "DataFrame").ptr());
    if (is_table < 0) throw_current();
    if (is_table) return OrderForm::table;
    if (PyCallable_Check(order.ptr())) return OrderForm::function;
    raise(PyExc_ValueError, "order 인수는 데이터프레임이나 함수이어야 함");
}

nb::object run_result(Call &c, int return_position, int return_logger, nb::handle results, nb::handle positions,
                      nb::handle logger) {
    const bool with_position = c.truth(return_position);
    const bool with_logger = c.truth(return_logger);
    if (with_position)
        return with_logger ? nb::make_tuple(results, positions, logger) : nb::make_tuple(results, positions);
    return with_logger ? nb::object(nb::make_tuple(results, logger)) : nb::borrow(results);
}

// ---------------------------------------------------------------------------
// A run from an order table
// ---------------------------------------------------------------------------

namespace {

constexpr const char *kBadDateColumn =
    "날짜 열 형식이 datetime64[ns] 또는 to_datetime 함수로 변환가능한 문자열이 아님";

// Raise the date-column error while `cause` is the error being handled, so
// that it stays attached as the context.
[[noreturn]] void raise_bad_date_column(nb::python_error &cause) {
    cause.restore();
    PyObject *context = PyErr_GetRaisedException();
    PyErr_SetString(PyExc_ValueError, kBadDateColumn);
    PyObject *exc = PyErr_GetRaisedException();
    PyException_SetContext(exc, context);  // steals `context`
    PyErr_SetRaisedException(exc);
    throw nb::python_error();
}

// An integer DATE column holds the service's packed dates, YYYYMMDD: read
// them as those days (a missing value stays missing).  Anything else in an
// integer column is no date.
nb::object packed_dates(Call &c, nb::handle date) {
    nb::object values = py::tolist(date);  // i < n, its size
    const Py_ssize_t n = py::length(values);
    std::vector<std::int64_t> ns((size_t) n);
    nb::object na = getattr(HV_G(c, "pd"), "NA");
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *v = PyList_GET_ITEM(values.ptr(), i);
        if (!PyLong_Check(v) || PyBool_Check(v)) {
            if (v != Py_None && v != na.ptr()) raise(PyExc_ValueError, kBadDateColumn);
            ns[(size_t) i] = kNaT;  // a missing value of a nullable integer column
            continue;
        }
        int overflow = 0;
        long long packed = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (packed == -1 && PyErr_Occurred()) throw_current();
        std::int64_t day = 0;
        if (overflow || !hv::core::civil::packed_date_days(packed, day)) raise(PyExc_ValueError, kBadDateColumn);
        ns[(size_t) i] = day * hv::core::civil::kNsPerDay;
    }
    nb::object np = HV_G(c, "np");
    nb::object arr = getattr(np, "array")(nb::cast(ns), "int64");
    return getattr(arr, "view")("datetime64[ns]");
}

// Is the column of date-times, datetime64[ns] or another unit (s, ms, us:
// the same dates, as pandas 3 makes them by default)?
bool is_date_times(Call &c, nb::handle column) {
    static PyObject *any_unit = getattr(import("pandas.api.types"), "is_datetime64_any_dtype").release().ptr();
    return py::truth(HV_G(c, "is_datetime64_ns_dtype")(column)) || py::truth(nb::handle(any_unit)(column));
}

// The start or end of the period when the caller left it out, from the
// caller's own DATE column: the smallest (largest) date-time written
// "%Y%m%d", the smallest (largest) text as it stands, or for packed integer
// dates the smallest (largest) day written "%Y%m%d".
nb::object default_edge(Call &c, nb::handle original, nb::handle converted, const char *reduce,
                        const char *message) {
    if (is_date_times(c, original))
        return getattr(getattr(original, reduce)(), "strftime")("%Y%m%d");
    if (py::truth(HV_G(c, "is_integer_dtype")(original)))
        return getattr(getattr(converted, reduce)(), "strftime")("%Y%m%d");
    if (py::truth(HV_G(c, "is_string_dtype")(original))) return getattr(original, reduce)();
    raise(PyExc_ValueError, message);
}

}  // namespace

OrderTable read_order_table(Call &c, nb::handle pd, nb::handle order, nb::handle start_date, nb::handle end_date,
                            bool with_symbol, bool unique_dates) {
    OrderTable t;
    // a copy, with its columns
    t.df_order = getattr(order, "copy")();
    nb::object columns = getattr(t.df_order, "columns");
    auto has = [&](const char *name) {
        int k = PySequence_Contains(columns.ptr(), nb::str(name).ptr());
        if (k < 0) throw_current();
        return k == 1;
    };
    if (!has("DATE")) raise(PyExc_ValueError, "날짜 열 'DATE' 없음");
    if (with_symbol && !has("SYMBOL")) raise(PyExc_ValueError, "종목코드 열 'SYMBOL' 없음");
    if (!has("ORDER")) raise(PyExc_ValueError, "수문수량 열 'ORDER' 없음");
    // integer quantities
    if (!py::truth(HV_G(c, "is_integer_dtype")(py::item(t.df_order, "ORDER"))))
        raise(PyExc_ValueError, "주문수량 열 형식이 정수가 아님");
    // date-times
    t.original = py::item(t.df_order, "DATE");
    if (!py::truth(HV_G(c, "is_datetime64_ns_dtype")(t.original))) {
        if (py::truth(HV_G(c, "is_integer_dtype")(t.original))) {
            setitem(t.df_order, "DATE", packed_dates(c, t.original));
        } else {
            try {
                setitem(t.df_order, "DATE", getattr(pd, "to_datetime")(t.original));
            } catch (nb::python_error &e) {
                raise_bad_date_column(e);
            }
        }
    }
    t.date = py::item(t.df_order, "DATE");
    if (unique_dates && py::truth(getattr(getattr(t.date, "duplicated")(), "any")()))
        raise(PyExc_ValueError, "중복된 날짜가 존재");
    // no weekend
    nb::object weekday = getattr(getattr(t.date, "dt"), "day_of_week");
    if (py::truth(getattr(py::cmp(weekday, nb::int_(5), Py_GE), "any")()))
        raise(PyExc_ValueError, "주말인 날짜가 존재");
    // the period
    t.start_date = nb::borrow(start_date);
    if (t.start_date.is_none())
        t.start_date = default_edge(c, t.original, t.date, "min",
                                    "start_date가 None이면 DATE열은 문자열 또는 datetime64[ns]형이어야 함");
    t.end_date = nb::borrow(end_date);
    if (t.end_date.is_none())
        t.end_date = default_edge(c, t.original, t.date, "max",
                                  "end_date가 None이면 DATE열은 문자열 또는 datetime64[ns]형이어야 함");
    return t;
}

// ---------------------------------------------------------------------------
// A run from a strategy function
// ---------------------------------------------------------------------------

namespace {

// "order 함수의 첫번째 인수이름이 date 아님" and the like for the leading
// parameters, "order 함수의 인수개수가 4 미만" for too few.
void require_strategy_params(Call &c, nb::handle fn, std::initializer_list<const char *> params) {
    static const char *const kOrdinal[] = {"첫번째", "두번째", "세번째", "네번째", "다섯번째"};
    nb::object parameters = getattr(getattr(HV_G(c, "inspect"), "signature")(fn), "parameters");
    nb::list names = nb::list(parameters);
    if (py::length(names) < (Py_ssize_t) params.size())
        raise(PyExc_ValueError, "order 함수의 인수개수가 " + std::to_string(params.size()) + " 미만");
    Py_ssize_t k = 0;
    for (const char *name : params) {
        if (!py::test(names[k], nb::str(name), Py_EQ))
            raise(PyExc_ValueError,
                  std::string("order 함수의 ") + kOrdinal[k] + " 인수이름이 " + name + " 아님");
        ++k;
    }
}

std::pair<nb::object, nb::object> strategy_period(Call &c, nb::handle start_date, nb::handle end_date) {
    if (start_date.is_none()) raise(PyExc_ValueError, "주문정보가 함수인 경우 반드시 날짜 입력");
    if (end_date.is_none()) raise(PyExc_ValueError, "주문정보가 함수인 경우 반드시 날짜 입력");
    nb::object to_date = HV_G(c, "_date2dt");
    nb::object start_date_dt = to_date(start_date);
    nb::object end_date_dt = to_date(end_date);
    if (py::test(start_date_dt, end_date_dt, Py_GT)) raise(PyExc_ValueError, "시작일이 종료일보다 나중");
    return {start_date_dt, end_date_dt};
}

nb::object corrected_end_date(nb::handle logger, nb::handle end_date_dt, nb::handle dates) {
    nb::object end_date_dt_new = getattr(py::item(getattr(dates, "iloc"), nb::int_(-1)), "date")();
    if (py::test(end_date_dt, end_date_dt_new, Py_NE)) {
        nb::object line = nb::str("종료일 수정: ") + getattr(end_date_dt, "strftime")("%Y-%m-%d") + nb::str(" -> ") +
                          getattr(end_date_dt_new, "strftime")("%Y-%m-%d");
        getattr(logger, "info")(line);
    }
    return end_date_dt_new;
}

}  // namespace

StrategyDays strategy_days(Call &c, nb::handle fn, std::initializer_list<const char *> params, nb::handle symbol,
                           nb::handle start_date, nb::handle end_date, nb::handle logger) {
    require_strategy_params(c, fn, params);
    auto [start_date_dt, end_date_dt] = strategy_period(c, start_date, end_date);
    nb::object dates = py::item(run_prices::first_query(c, symbol, start_date_dt, end_date_dt), "DATE");
    StrategyDays out;
    out.days = py::tolist(dates);  // a list of its own, read by position
    out.end_date = corrected_end_date(logger, end_date_dt, dates);
    return out;
}

}  // namespace hv::backtest
