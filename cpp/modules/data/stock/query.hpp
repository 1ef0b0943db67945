// The query-as-data pieces shared by the stock query modules: a column
// table entry (service field code, column name, type, help-text label) and
// the putting together of a table from such entries (the entries themselves
// are in fields.hpp), the column info list that `call_api` takes, built from
// such a table with the type markers looked up in the module's namespace at
// call time, the span of days of the request fields, the market name tests
// and the one call of `call_api`.
#pragma once

#include <halvik/rt.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <vector>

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
    const char *label;  // as the help text shows it
};

// A column table: the fields and groups of fields (arrays of them) given,
// in order, as one array.
template <class Part>
inline constexpr std::size_t kFieldsIn = std::is_array_v<Part> ? std::extent_v<Part> : 1;

template <class... Parts>
consteval std::array<Col, (kFieldsIn<Parts> + ...)> columns(const Parts &...parts) {
    std::array<Col, (kFieldsIn<Parts> + ...)> out{};
    std::size_t k = 0;
    auto put = [&](const auto &part) {
        if constexpr (std::is_array_v<std::remove_cvref_t<decltype(part)>>)
            for (const Col &col : part) out[k++] = col;
        else
            out[k++] = part;
    };
    (put(parts), ...);
    return out;
}

// The text entries that a module makes once, when it loads, and hands out
// in every column info list holding them: their marker, "string", is no
// late-bound name.  One entry per field code and column name, so that
// fields that differ by their label alone share it.
class SharedEntries {
  public:
    void make(std::initializer_list<Col> fields) {
        for (const Col &col : fields)
            if (!find(col))
                entries_.push_back(
                    {col.code, col.name, nb::make_tuple(col.code, col.name, "string").release().ptr()});
    }
    // The entry of a text column, or nullptr when the module keeps none.
    PyObject *find(const Col &col) const {
        for (const Entry &e : entries_)
            if (std::strcmp(e.code, col.code) == 0 && std::strcmp(e.name, col.name) == 0) return e.tuple;
        return nullptr;
    }

  private:
    struct Entry {
        const char *code, *name;
        PyObject *tuple;
    };
    std::vector<Entry> entries_;
};

// The text marker "string": one object, so that the entries made with it
// can be kept (below).
inline nb::object string_marker() { return nb::borrow(HV_STR("string")); }

// The column info of a table: one (code, name, marker) tuple per entry, in
// table order, with the markers in Ty order; the text entries that `shared`
// keeps are taken from there.  A query's markers are looked up at each call,
// but they are nearly always the same objects: the entries made with them
// are kept and handed out again (a tuple never changes), and only a new set
// of markers makes them anew.  The list itself is new at every call.
inline nb::list column_info_of(std::span<const Col> cols, const nb::object (&marker)[5],
                               const SharedEntries *shared = nullptr) {
    struct Made {
        nb::object marker[5];
        const SharedEntries *shared = nullptr;
        std::vector<nb::object> entries;
    };
    // by column table; never destroyed, as it outlives the interpreter
    static auto &made = *new std::unordered_map<const Col *, Made>;
    Made &m = made[cols.data()];
    bool same = m.entries.size() == cols.size() && m.shared == shared;
    for (int k = 0; same && k < 5; ++k) same = m.marker[k].ptr() == marker[k].ptr();
    if (!same) {
        std::vector<nb::object> entries;
        for (const Col &col : cols) {
            PyObject *kept = shared && col.ty == Ty::Str ? shared->find(col) : nullptr;
            if (kept)
                entries.push_back(nb::borrow(kept));
            else
                entries.push_back(nb::make_tuple(col.code, col.name, marker[(int) col.ty]));
        }
        for (int k = 0; k < 5; ++k) m.marker[k] = marker[k];
        m.shared = shared;
        m.entries = std::move(entries);
    }
    nb::object out = steal(PyList_New((Py_ssize_t) m.entries.size()));
    for (size_t k = 0; k < m.entries.size(); ++k)
        PyList_SET_ITEM(out.ptr(), (Py_ssize_t) k, m.entries[k].inc_ref().ptr());
    return nb::borrow<nb::list>(out);
}

// The same with the markers looked up in the module's namespace now: `dt`
// the date-time module, `np` numpy.
inline nb::list column_info(Call &c, std::span<const Col> cols, const SharedEntries *shared = nullptr) {
    nb::object dt = HV_G(c, "dt"), np = HV_G(c, "np");
    nb::object marker[] = {getattr(dt, "datetime"), string_marker(), getattr(np, "int64"),
                           getattr(np, "float64"), getattr(dt, "time")};
    return column_info_of(cols, marker, shared);
}

// A query's span of days as its request fields `sdate` and `edate`: the two
// date inputs turned into a start and an end by the package's date function,
// each written "%Y%m%d".
inline void put_span(Call &c, nb::dict &payload, nb::handle start, nb::handle end) {
    std::vector<nb::object> span = unpack(HV_G(c, "_date2dt_startend")(start, end), 2);
    payload["sdate"] = getattr(span[0], "strftime")("%Y%m%d");
    payload["edate"] = getattr(span[1], "strftime")("%Y%m%d");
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

// Defaults (None, None) of a query's start and end dates.
inline nb::tuple two_nones(Body &) { return nb::make_tuple(nb::none(), nb::none()); }

// `v == s`, as the interpreter compares (text itself without making a text
// object of `s`)
inline bool text_eq(nb::handle v, const char *s) {
    if (PyUnicode_CheckExact(v.ptr())) {
        Py_ssize_t len;
        const char *u = PyUnicode_AsUTF8AndSize(v.ptr(), &len);
        if (!u) {  // lone surrogates: equal to no text of ours
            PyErr_Clear();
            return false;
        }
        return (size_t) len == std::strlen(s) && std::memcmp(u, s, (size_t) len) == 0;
    }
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
