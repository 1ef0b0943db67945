// The query-as-data pieces shared by the stock query modules: a column
// table entry (service field code, column name, type, help-text label), the
// column info list that `call_api` takes, built from such a table with the
// type markers looked up in the module's namespace at call time, the market
// name tests and the one call of `call_api`.
#pragma once

#include <halvik/rt.hpp>

#include <cstdint>
#include <span>

namespace hv::query {

constexpr const char *kKospi = "유가증권";
constexpr const char *kKosdaq = "코스닥";

enum class Ty : std::uint8_t {
    Date,  // dt.datetime
    Str,   // "string"
    I64,   // np.int64
    F64,   // np.float64
    Time,  // dt.time
};

struct Col {
    const char *code;
    const char *name;
    Ty ty;
    const char *label;        // as the help text shows it
    std::int8_t shared = -1;  // index of an entry made once at load, or -1
};

// The column info of a table: one (code, name, marker) tuple per entry, in
// table order.  Entries with a `shared` index are taken from `shared`.
inline nb::list column_info(Call &c, std::span<const Col> cols, PyObject *const *shared = nullptr) {
    nb::object dt = HV_G(c, "dt"), np = HV_G(c, "np");
    nb::object marker[] = {getattr(dt, "datetime"), nb::str("string"), getattr(np, "int64"),
                           getattr(np, "float64"), getattr(dt, "time")};
    nb::list out;
    for (const Col &col : cols) {
        if (col.shared >= 0 && shared)
            out.append(nb::borrow(shared[col.shared]));
        else
            out.append(nb::make_tuple(col.code, col.name, marker[(int) col.ty]));
    }
    return out;
}

// The same from markers that the module looked up itself, in Ty order (for a
// module whose `dt` is the date-time class itself rather than the module).
inline nb::list column_info_of(std::span<const Col> cols, const nb::object (&marker)[5],
                               PyObject *const *shared = nullptr) {
    nb::list out;
    for (const Col &col : cols) {
        if (col.shared >= 0 && shared)
            out.append(nb::borrow(shared[col.shared]));
        else
            out.append(nb::make_tuple(col.code, col.name, marker[(int) col.ty]));
    }
    return out;
}

// call_api(url, payload, column_info=..., sort_key=...) with the sort key
// left out when there is none.
inline nb::object send(Call &c, nb::handle url, nb::handle payload, nb::handle column_info,
                       const char *sort_key) {
    nb::object call_api = HV_G(c, "call_api");
    if (sort_key)
        return call_api(url, payload, nb::arg("column_info") = column_info,
                        nb::arg("sort_key") = sort_key);
    return call_api(url, payload, nb::arg("column_info") = column_info);
}

// `v == s`, as the interpreter compares
inline bool text_eq(nb::handle v, const char *s) {
    int r = PyObject_RichCompareBool(v.ptr(), nb::str(s).ptr(), Py_EQ);
    if (r < 0) throw_current();
    return r == 1;
}

[[noreturn]] inline void bad_market(nb::handle market) {
    raise_fmt(PyExc_ValueError, "market=\"%U\" : market 인수는 \"유가증권\" 또는 \"코스닥\"이어야 합니다.",
              market.ptr());
}

// The path of a stock query from the directory's answer.  The directory only
// ever answers the two market names; anything else (a replaced lookup) is
// refused rather than letting the query fall through without a result.
inline const char *stock_path(nb::handle market, const char *kospi_path, const char *kosdaq_path) {
    if (text_eq(market, kKospi)) return kospi_path;
    if (text_eq(market, kKosdaq)) return kosdaq_path;
    raise_fmt(PyExc_ValueError, "market=\"%S\" : 알 수 없는 시장입니다", market.ptr());
}

}  // namespace hv::query
