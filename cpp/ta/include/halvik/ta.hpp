// The indicator module frame: every technical-indicator module of the package
// is one `Module` object of the library halvik_ta, described by an `Indicator`
// record.  A module's own shared object holds nothing but its initialisation
// entry (see ta_entry.h), which hands that object to `module_init`.
//
// What a call of an indicator function does, in this order:
//
//   1. binding, float conversion and the exact type tests (the shared runtime,
//      from the parameter kinds below);
//   2. `inplace` read for truth; when false the working table is `df.copy()`,
//      otherwise the caller's table; a stored column's name is settled next
//      (its parameter, or the prefix and the text of another parameter);
//   3. either the module's own hook (which computes and joins the result), or
//      the library call: the series of every column list are taken from the
//      working table first; then `ta.<lib>` is looked up (both names at call
//      time); then the single columns are taken and the positional values
//      added, in the order of `pos`; the keywords of `kw` follow, in order
//      (after the series of a column list that goes by keyword, `series_kw`);
//   4. the join: `pd.concat([df, out], axis=1)`, or `df[label] = out`, or
//      `df[out.name] = out`; the concatenation's result or the working table
//      is returned.
//
// Nothing is caught: every error of the data-frame library, of the indicator
// library or of a hook reaches the caller unchanged.
//
// A descriptor, for example:
//
//   Module ta_momentum_03{"ta_momentum_03", {
//       .group = "momentum",
//       .func = "rsi",
//       .doc = kRsiDoc,
//       .params = {df(), column("CLOSE"), int_("length", 14), float_("scalar", 100.0),
//                  int_("drift", 1), inplace()},
//       .pos = {"column"},
//       .kw = {"length", "scalar", "drift"},
//   }};
#pragma once

#include <halvik/rt.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace hv {
namespace ta __attribute__((visibility("default"))) {

// ---------------------------------------------------------------------------
// Values: parameter defaults and constant keywords
// ---------------------------------------------------------------------------

struct Value {
    enum Kind : std::uint8_t { Required, None, Bool, Int, Float, Str, StrList };
    Kind kind = Required;
    long long i = 0;
    double f = 0.0;
    const char *s = nullptr;
    std::vector<const char *> list{};

    // Make the Python object (a new list for StrList).
    nb::object make() const;
};

inline Value required() { return {}; }
inline Value none() { return {Value::None}; }
inline Value val(bool b) { return {Value::Bool, b ? 1 : 0}; }
inline Value val(int i) { return {Value::Int, i}; }
inline Value val(long long i) { return {Value::Int, i}; }
inline Value val(double f) { return {Value::Float, 0, f}; }
inline Value val(const char *s) { return {Value::Str, 0, 0.0, s}; }
inline Value strs(std::initializer_list<const char *> items) {
    return {Value::StrList, 0, 0.0, nullptr, items};
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

// How a parameter is annotated, tested on entry and used.
enum class P : std::uint8_t {
    Table,     // "pd.DataFrame": the input table, not tested
    Columns,   // "list[str]": exactly a list; its elements are column keys
    Column,    // "str": exactly text; a column key
    Str,       // "str": exactly text; a plain value (output column names)
    OptStr,    // "Optional[str]": None or exactly text
    Int,       // "int": exactly an integer
    Float,     // "float": converted to a new float on entry
    OptFloat,  // "Optional[float]": None or exactly a float
    Flag,      // "bool": not tested, passed on as given
    Any,       // not tested, passed on as given; `ann` names the annotation
    Inplace,   // "bool": read for truth; chooses the working table
};

struct Param {
    const char *name;
    P kind;
    Value dflt{};                // Required: no default
    const char *ann = nullptr;   // annotation text; by default the kind's
};

inline Param df() { return {"df", P::Table}; }
inline Param columns(std::initializer_list<const char *> dflt) {
    return {"columns", P::Columns, strs(dflt)};
}
inline Param column(const char *dflt = "CLOSE") { return {"column", P::Column, val(dflt)}; }
// A column key without default (`column_a`, `column`, ... of the signal tests).
inline Param column_req(const char *name) { return {name, P::Column}; }
inline Param int_(const char *name, long long dflt) { return {name, P::Int, val(dflt)}; }
inline Param float_(const char *name, double dflt) { return {name, P::Float, val(dflt)}; }
inline Param float_req(const char *name) { return {name, P::Float}; }
inline Param opt_float(const char *name) { return {name, P::OptFloat, none()}; }
inline Param str_(const char *name, const char *dflt) { return {name, P::Str, val(dflt)}; }
inline Param opt_str(const char *name) { return {name, P::OptStr, none()}; }
inline Param flag(const char *name, bool dflt) { return {name, P::Flag, val(dflt)}; }
inline Param any(const char *name, const char *ann, Value dflt) {
    return {name, P::Any, dflt, ann};
}
inline Param inplace() { return {"inplace", P::Inplace, val(false)}; }

// ---------------------------------------------------------------------------
// The library call and the join
// ---------------------------------------------------------------------------

// One keyword argument of the library call: a parameter's value under the
// parameter's name (`"length"`), under another name (`{"scalar", "scaler"}`),
// or a constant (`konst("asint", val(false))`); `as_float("q")` hands the
// value on as a new float.  A parameter that no keyword names is taken (and
// tested) but not passed.
struct Kw {
    const char *key;
    const char *param = nullptr;
    Value constant{};
    bool to_float = false;  // the parameter's value handed on as a new float

    Kw(const char *k) : key(k), param(k) {}
    Kw(const char *k, const char *p) : key(k), param(p) {}
    Kw(const char *k, Value v) : key(k), param(nullptr), constant(std::move(v)) {}
};
inline Kw konst(const char *key, Value v) { return Kw(key, std::move(v)); }
// An integer parameter that the library reads only when it is a float: its
// value reaches the library as a new float (`q` 9 arrives as 9.0).
inline Kw as_float(const char *key) {
    Kw k(key);
    k.to_float = true;
    return k;
}

enum class Join : std::uint8_t {
    Concat,       // pd.concat([df, out], axis=1), a new table
    Store,        // df[label] = out; the working table is returned
    StoreByName,  // df[out.name] = out; the working table is returned
};

struct Module;
// A module that computes its result itself: called after the `inplace` step
// with the working table; returns what the function returns.
using Hook = nb::object (*)(Call &c, const Module &m, nb::object table);

// Statements of the module body before the function is defined.
enum class Op : std::uint8_t {
    All,       // __all__ = ["<func>"]
    Typing,    // from typing import <name>
    Pandas,    // import pandas as pd
    PandasTa,  // import pandas_ta as ta
};
struct Stmt {
    Op op;
    const char *name = nullptr;  // Typing: the imported name
    Stmt(Op o, const char *n = nullptr) : op(o), name(n) {}
};

struct Indicator {
    const char *group;              // package halvik.analysis.stock.ta.<group>
                                    // (a dotted group: that package itself)
    const char *func;               // the function's name
    const char *doc;                // its help text
    std::vector<Param> params;      // signature order; the required ones lead
    std::vector<const char *> pos;  // positional arguments of the library call, by
                                    // parameter: a column list gives its series, a
                                    // column its series, any other its value
    std::vector<Kw> kw{};           // keyword arguments, in call order
    std::vector<const char *> series_kw{};  // a column list of exactly this many
                                    // names hands its series over by keyword, under
                                    // these names in list order, ahead of `kw`; a
                                    // list of another length goes by position
    Join join = Join::Concat;
    const char *label = nullptr;       // Store: the parameter naming the column;
    const char *label_prefix = nullptr;  // when it is None: this prefix and
    const char *label_suffix = nullptr;  // the text of this parameter's value
    Hook hook = nullptr;               // computes the result without the library call
    std::vector<Stmt> body = {Op::All, Op::Pandas, Op::PandasTa};
    const char *moddoc = nullptr;      // module help text; default "<func> 지표\n\n"
    const char *lib = nullptr;         // library function; default `func`
};

// ---------------------------------------------------------------------------
// The module object
// ---------------------------------------------------------------------------

struct Func : FuncSpec {
    const Module *module = nullptr;
};

struct Module : ModuleSpec {
    Module(const char *name, Indicator ind);
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    Indicator ind;

    // Filled from the description when the library loads.
    std::string fullname_s, path_s, doc_s;
    std::string fault;  // what is wrong with the description; raised at import
    Func fn;
    int i_table = -1, i_inplace = -1, i_label = -1, i_label_suffix = -1;
    struct PosItem {
        int param;
        P kind;
    };
    std::vector<PosItem> pos_items;
    std::vector<int> kw_params;        // parameter index, or -1 for a constant

    // Made when the module is first loaded.
    bool ready = false;
    std::vector<PyObject *> kw_consts; // constant values (kept for the process)
    PyObject *kwnames = nullptr;       // tuple of keyword names
    PyObject *kwnames_series = nullptr;  // the same after the names of `series_kw`
    PyObject *lib_name = nullptr;      // interned library function name
    PyObject *label_prefix_s = nullptr;

    // Index of a parameter by name; -1 when there is none.
    int index(const char *name) const;
};


// The initialisation entry of every indicator module.
PyObject *module_init(Module &m);

// The hook of the two-column crossing test: the up- and down-crossings of the
// columns `column_a` and `column_b`, both computed before either is written
// (under `out_column_up` and `out_column_down`), so that a failure leaves the
// working table as it was; returns that table.
nb::object cross_columns(Call &c, const Module &m, nb::object table);

// Shared lines of the help texts.
#define HV_TA_DF_LINE "    :param pd.DataFrame df: 가격 데이터를 포함한 pandas 데이터프레임\n"
#define HV_TA_INPLACE_LINES                                                    \
    "    :param bool inplace: inplace=True 이면 계산 결과를 입력 데이터프레임에 추가.\n" \
    "      inplace=True 이면 계산 결과를 복사된 데이터프레임에 추가. 디폴트는 False.\n"
#define HV_TA_RETURN_LINE                                                      \
    "    :return pd.DataFrame: 계산된 데이터 컬럼이 포함된 pandas 데이터프레임\n"
#define HV_TA_EXAMPLE_HEAD "\n\n    ##### 예제 코드\n\n"
#define HV_TA_EXAMPLE_DAILY_IMPORTS                                            \
    "    >>> from halvik.data import daily_stock\n"                           \
    "    >>> from halvik.analysis.stock.ta import *\n"                        \
    "    >>> df = daily_stock(\"005930\")\n"

}  // namespace ta
}  // namespace hv
