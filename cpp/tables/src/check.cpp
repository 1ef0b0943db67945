// The routes: each checked on its shapes against pandas' own tables, again
// whenever the options that change pandas' tables change, and shown as
// _FAST_ROUTE in the modules that own it.
#include "parts.hpp"

#include <cmath>
#include <limits>

namespace hv::tables {

namespace {

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNsPerDay = 86'400'000'000'000;
constexpr std::int64_t kUsPerDay = 86'400'000'000;

// A short text of a failure: the lines of its message in one, cut.
std::string short_text(std::string s) {
    std::string out;
    bool space = false;
    for (char ch : s) {
        if (ch == '\n' || ch == ' ' || ch == '\t') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += ch;
    }
    if (out.size() > 200) out = out.substr(0, 197) + "...";
    return out;
}

// A text read back: the object given (text held as Python objects, and
// missing values), or an equal str (text held by pyarrow is read as new str
// objects).
bool same_text(PyObject *got, PyObject *want) {
    if (got == want) return true;
    if (!PyUnicode_CheckExact(got) || !PyUnicode_CheckExact(want)) return false;
    const int eq = PyUnicode_Compare(got, want);
    if (eq == -1 && PyErr_Occurred()) throw_current();
    return eq == 0;
}

// One column's values in a check, with ties, missing values and both signs.
struct Sample {
    Type type;
    std::vector<std::int64_t> i;
    std::vector<double> f;
    std::vector<bool> b;
    std::vector<nb::object> o;

    // `missing`: the text type's own missing value
    Sample(Type t, int c, Py_ssize_t n, nb::handle missing) : type(t) {
        nb::object time = getattr(import("datetime"), "time");
        const char *texts[] = {"가", "b", "c"};
        for (Py_ssize_t r = 0; r < n; ++r) {
            const int k = (int) ((r + c) % 3);
            switch (t) {
                case Type::int64: i.push_back((std::int64_t) (k - 1) * 1'000'000'007); break;
                case Type::float64: f.push_back(r % 4 == 3 ? std::nan("") : k * 0.25 - 0.25); break;
                case Type::boolean: b.push_back(k == 1); break;
                case Type::date_ns: i.push_back(r % 5 == 4 ? kNaT : 19'000 * kNsPerDay + k * kNsPerDay); break;
                case Type::date_us: i.push_back(r % 5 == 4 ? kNaT : (19'000 + k) * kUsPerDay + k); break;
                case Type::text: o.push_back(r % 6 == 5 ? nb::borrow(missing) : nb::object(nb::str(texts[k]))); break;
                case Type::object: o.push_back(time(9, k * 10)); break;
            }
        }
    }

    // The 1-D array of the values that pandas is given: text of `text_dtype`,
    // or as objects when it is None.
    nb::object array(nb::handle text_dtype) const {
        const Parts &p = parts();
        nb::list l;
        switch (type) {
            case Type::int64:
            case Type::date_ns:
            case Type::date_us:
                for (std::int64_t v : i) l.append(v);
                if (type == Type::int64) return nb::handle(p.np_array)(l, nb::handle(p.dt_int64));
                return getattr(nb::handle(p.np_array)(l, nb::handle(p.dt_int64)), "view")(
                    nb::handle(type == Type::date_ns ? p.dt_date : p.dt_date_us));
            case Type::float64:
                for (double v : f) l.append(v);
                return nb::handle(p.np_array)(l, nb::handle(p.dt_float64));
            case Type::boolean:
                for (bool v : b) l.append(v);
                return nb::handle(p.np_array)(l, nb::handle(p.dt_bool));
            case Type::text:
            case Type::object:
                for (const nb::object &v : o) l.append(v);
                // (by the Series constructor, not the pd.array that the route makes text with)
                if (type == Type::text && !text_dtype.is_none()) {
                    nb::object series = getattr(import("pandas"), "Series")(l, nb::arg("dtype") = text_dtype);
                    return getattr(series, "array");
                }
                return nb::handle(p.np_array)(l, nb::handle(p.dt_object));
        }
        return nb::none();
    }

    // Row r of the route's table: the sample's row `from`.
    void put(Maker &mk, int c, Py_ssize_t r, Py_ssize_t from) const {
        switch (type) {
            case Type::int64:
            case Type::date_ns:
            case Type::date_us: mk.int64s(c)[r] = i[(size_t) from]; break;
            case Type::float64: mk.float64s(c)[r] = f[(size_t) from]; break;
            case Type::boolean: mk.flags(c)[r] = b[(size_t) from]; break;
            case Type::text:
            case Type::object: mk.set_object(c, r, o[(size_t) from].ptr()); break;
        }
    }

    // Does the column read give the values, row by row?
    bool read_back(const ColumnArray &col, Type want) const {
        if (col.type != want) return false;
        // r < the sample's rows (one of the four vectors holds them), which is
        // the rows of every table read back (all made of these samples)
        for (Py_ssize_t r = 0; r < (Py_ssize_t) (i.size() + f.size() + b.size() + o.size()); ++r) {
            bool same = false;
            switch (type) {
                case Type::int64:
                case Type::date_ns:
                case Type::date_us: same = col.i64(r) == i[(size_t) r]; break;
                case Type::float64: {
                    const double v = col.f64(r), w = f[(size_t) r];
                    same = std::isnan(w) ? std::isnan(v) : v == w;
                    break;
                }
                case Type::boolean: same = col.flag(r) == b[(size_t) r]; break;
                case Type::text: same = same_text(col.obj(r), o[(size_t) r].ptr()); break;
                case Type::object: same = col.obj(r) == o[(size_t) r].ptr(); break;
            }
            if (!same) return false;
        }
        return true;
    }
};

// What holds each column of a table's holder `mgr`, by column: the block's
// class and its values' class, and for values held by pyarrow their arrow
// type and number of chunks.
std::vector<std::string> column_classes(nb::handle mgr, Py_ssize_t ncols) {
    std::vector<std::string> out((std::size_t) ncols);
    auto name = [](nb::handle o) { return std::string(Py_TYPE(o.ptr())->tp_name); };
    for (nb::handle blk : getattr(mgr, "blocks")) {
        nb::object values = getattr(blk, "values");
        std::string what = name(blk) + " of " + name(values);
        if (PyObject_TypeCheck(values.ptr(), (PyTypeObject *) parts().ArrowStringArray)) {
            nb::object arrow = getattr(values, "__arrow_array__")();
            const std::string chunks = nb::cast<std::string>(nb::str(getattr(arrow, "num_chunks")));
            what += " (" + nb::cast<std::string>(nb::str(getattr(arrow, "type"))) + " in " + chunks +
                    (chunks == "1" ? " chunk, " : " chunks, ") +
                    nb::cast<std::string>(nb::str(getattr(arrow, "nbytes"))) + " bytes)";
        }
        for (nb::handle at : getattr(blk, "mgr_locs")) {
            const Py_ssize_t c = PyNumber_AsSsize_t(at.ptr(), PyExc_OverflowError);
            if (c == -1 && PyErr_Occurred()) throw_current();
            if (c < 0 || c >= ncols) throw std::runtime_error("a block's column outside its table");
            out[(std::size_t) c] = what;  // 0 <= c < ncols, out's size (checked above)
        }
    }
    return out;
}

// The differences of `got` from pandas' own `want`, under the rules of
// assert_frame_equal with every check on, and each column held alike; ""
// when there are none.
std::string difference(nb::handle got, nb::handle want) {
    const Parts &p = parts();
    try {
        nb::handle(p.assert_frame_equal)(got, want, nb::arg("check_dtype") = true,
                                         nb::arg("check_index_type") = true, nb::arg("check_column_type") = true,
                                         nb::arg("check_frame_type") = true, nb::arg("check_names") = true,
                                         nb::arg("check_exact") = true, nb::arg("check_flags") = true);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_AssertionError)) throw;
        return short_text(nb::cast<std::string>(nb::str(e.value())));
    }
    nb::object a = getattr(got, "_mgr"), b = getattr(want, "_mgr");
    if (Py_TYPE(a.ptr()) != Py_TYPE(b.ptr()))
        return "holder " + std::string(Py_TYPE(a.ptr())->tp_name) + " / " + Py_TYPE(b.ptr())->tp_name;
    // (the same columns: assert_frame_equal has compared them)
    const Py_ssize_t ncols = PyObject_Length(getattr(want, "columns").ptr());
    if (ncols < 0) throw_current();
    const std::vector<std::string> got_classes = column_classes(a, ncols), want_classes = column_classes(b, ncols);
    for (std::size_t c = 0; c < want_classes.size(); ++c)  // c < ncols, the size of both
        if (got_classes[c] != want_classes[c])
            return "column " + std::to_string(c) + " held as " + got_classes[c] + " / " + want_classes[c];
    return {};
}

// The table that pandas makes of the samples by its constructor, and the
// same with three columns set anew: each of them then in a block of its own,
// the others' blocks with gaps.
nb::object pandas_table(const std::vector<const char *> &names, const std::vector<nb::object> &arrays) {
    nb::dict columns;
    for (std::size_t c = 0; c < names.size(); ++c) columns[names[c]] = arrays[c];
    return nb::handle(parts().DataFrame)(columns);
}

nb::object pandas_table_reset(const std::vector<const char *> &names, const std::vector<nb::object> &arrays) {
    nb::object df = pandas_table(names, arrays);
    for (std::size_t c : {(std::size_t) 0, names.size() / 2, names.size() - 1}) setitem(df, names[c], arrays[c]);
    return df;
}

// Does sort_values by the column alone give the rows in the order `perm`
// (empty: as they are)?
bool same_order(const char *name, nb::handle values, bool ascending, const std::vector<Py_ssize_t> &perm) {
    nb::dict one;
    one[name] = values;
    nb::object sorted = getattr(nb::handle(parts().DataFrame)(one), "sort_values")(name, nb::arg("ascending") = ascending);
    nb::object order = getattr(getattr(sorted, "index"), "tolist")();
    // k < n, the rows of `values`: those of the sort that gave `perm`, its size
    const Py_ssize_t n = PyList_GET_SIZE(order.ptr());
    for (Py_ssize_t k = 0; k < n; ++k) {
        const Py_ssize_t at = PyLong_AsSsize_t(PyList_GET_ITEM(order.ptr(), k));
        if (at == -1 && PyErr_Occurred()) throw_current();
        if (at != (perm.empty() ? k : perm[(size_t) k])) return false;
    }
    return true;
}

// One shape with n rows: its samples, the arrays that pandas is given, and
// the route's tables of them.
struct Case {
    const Layout &layout;
    const std::vector<const char *> &names;
    nb::handle text_dtype;  // what text is made of (None: objects)
    bool as_objects;        // text given to pandas as objects
    Py_ssize_t n;
    std::string where;  // for the state's text
    std::vector<Sample> samples;
    std::vector<nb::object> arrays;

    Case(const Shape &s, const Layout &layout, const std::vector<const char *> &names, nb::handle text_dtype,
         bool as_objects, Py_ssize_t n)
        : layout(layout), names(names), text_dtype(text_dtype), as_objects(as_objects), n(n) {
        where = std::string(s.what) + ", " + std::to_string(n) + " rows" + (as_objects ? ", text as objects" : "");
        const Parts &p = parts();
        nb::object missing = text_dtype.is_none() ? nb::borrow(p.NA) : getattr(text_dtype, "na_value");
        for (int c = 0; c < (int) names.size(); ++c) {
            samples.emplace_back(s.columns[(size_t) c].second, c, n, missing);
            arrays.push_back(samples.back().array(as_objects ? nb::none() : nb::object(nb::borrow(text_dtype))));
        }
    }

    // The route's table, its rows in the order `perm` (empty: as they are).
    nb::object made(const std::vector<Py_ssize_t> &perm) const {
        Maker mk(layout, n);
        for (int c = 0; c < (int) samples.size(); ++c)
            for (Py_ssize_t r = 0; r < n; ++r) samples[(size_t) c].put(mk, c, r, perm.empty() ? r : perm[(size_t) r]);
        return mk.finish(text_dtype);
    }

    // Read back from the route's table, pandas' and pandas' with columns set
    // anew: the first that differs.
    std::string read_back(nb::handle got, nb::handle want) const {
        nb::object reset = pandas_table_reset(names, arrays);
        for (nb::handle t : {got, want, nb::handle(reset)}) {
            const char *whose = t.ptr() == got.ptr()    ? "made here"
                                : t.ptr() == want.ptr() ? "pandas'"
                                                        : "pandas' with columns set anew";
            TableArrays read, by_name;
            if (!read_table(t, names, read)) return where + ": " + whose + " table not read";
            // the columns also by name, last first
            const std::vector<const char *> reversed(names.rbegin(), names.rend());
            if (!read_columns(t, reversed, by_name)) return where + ": " + whose + " table's columns not read";
            for (int c = 0; c < (int) samples.size(); ++c) {
                Type type = samples[(size_t) c].type;
                if (type == Type::text && text_dtype.is_none()) type = Type::object;
                if (!samples[(size_t) c].read_back(read.cols[(size_t) c], type) ||
                    !samples[(size_t) c].read_back(by_name.cols[names.size() - 1 - (size_t) c], type))
                    return where + ": " + whose + " table read otherwise in " + names[(size_t) c];
            }
        }
        return {};
    }

    // Sorted by each key both ways: the order that sort_values gives; by the
    // first key descending, also the whole table as pandas sorts it.
    std::string sorts(const std::vector<int> &keys, nb::handle want) const {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::size_t key = (std::size_t) keys[k];
            for (bool ascending : {true, false}) {
                std::string sorted = where + ", sorted by " + names[key] + (ascending ? "" : " descending");
                std::vector<Py_ssize_t> perm;
                if (!sort_order(arrays[key], ascending, n, perm)) return sorted + ": no order of the rows";
                if (!same_order(names[key], arrays[key], ascending, perm)) return sorted + ": another order";
                if (k > 0 || ascending) continue;
                nb::object pandas_sorted = getattr(
                    getattr(want, "sort_values")(names[key], nb::arg("ascending") = ascending), "reset_index")(
                    nb::arg("drop") = true);
                if (std::string d = difference(made(perm), pandas_sorted); !d.empty()) return sorted + ": " + d;
            }
        }
        return {};
    }
};

// The first difference of the route's tables of `shape` from pandas' own.
std::string check_shape(const Shape &s, nb::handle text_dtype, bool as_objects) {
    std::vector<const char *> names;
    std::vector<Layout::Column> cols;
    for (const auto &[name, type] : s.columns) {
        names.push_back(name);
        cols.push_back({nb::str(name), type});
    }
    const Layout layout(std::move(cols));
    Py_ssize_t largest = 0;
    for (Py_ssize_t n : s.nrows) largest = std::max(largest, n);
    for (Py_ssize_t n : s.nrows) {
        const nb::object made_as = as_objects ? objects_text_dtype(n) : nb::borrow(text_dtype);
        const Case c(s, layout, names, made_as, as_objects, n);
        nb::object got = c.made({}), want = pandas_table(names, c.arrays);
        if (std::string d = difference(got, want); !d.empty()) return c.where + ": " + d;
        if (s.read)
            if (std::string d = c.read_back(got, want); !d.empty()) return d;
        if (n == largest)
            if (std::string d = c.sorts(s.sort_by, want); !d.empty()) return d;
    }
    return {};
}

}  // namespace

struct Route::Checked {
    Options options;
    bool on = false;
    nb::object state;  // (on, why)
};

Route::Route(const char *name, std::vector<Shape> (*shapes)()) : name_(name), shapes_(shapes) {}

Route &route(const char *name, std::vector<Shape> (*shapes)()) {
    static std::vector<Route *> *all = new std::vector<Route *>;
    for (Route *r : *all)
        if (r->name_ == name) return *r;
    all->push_back(new Route(name, shapes));
    Route &r = *all->back();
    r.on();
    return r;
}

const Route::Checked &Route::check_now() {
    auto *c = new Checked;
    read_options(c->options);
    const Parts &p = parts();
    std::string why;
    try {
        std::vector<Shape> shapes = shapes_();
        bool sorts = false;
        for (const Shape &s : shapes) sorts = sorts || !s.sort_by.empty();
        if (!p.tables_missing.empty()) {
            why = p.tables_missing;
        } else if (sorts && !p.sort_missing.empty()) {
            why = p.sort_missing;
        } else {
            why = without_warnings([&] {
                nb::object text_dtype = string_dtype(), objects = objects_text_dtype(1);
                if (!is_na_text_dtype(text_dtype))
                    return std::string("\"string\" is of a type not made here");
                if (!objects.is_none() && !is_text_dtype(objects))
                    return std::string("str is of a type not made here");
                if (nb::object labels = text_types().labels; !labels.is_none() && !is_text_dtype(labels))
                    return std::string("column labels are of a type not made here");
                for (const Shape &s : shapes) {
                    for (bool as_objects : {false, true}) {
                        if (as_objects && !s.text_as_objects) continue;
                        if (std::string d = check_shape(s, text_dtype, as_objects); !d.empty()) return d;
                    }
                }
                return std::string();
            });
        }
    } catch (nb::python_error &e) {
        why = short_text(error_text(e));
    } catch (std::exception &e) {
        why = e.what();
    }
    c->on = why.empty();
    if (c->on) why = "checked with pandas " + nb::cast<std::string>(nb::str(nb::handle(p.version)));
    if (std::string changed = c->options.changed(); !changed.empty()) why = changed + ": " + why;
    c->state = nb::make_tuple(nb::bool_(c->on), nb::str(why.c_str()));
    checked_.push_back(c);
    return *c;
}

bool Route::on() {
    Options now;
    read_options(now);
    if (current_ && current_->options.same(now)) return current_->on;
    const Checked *found = nullptr;
    for (const Checked *c : checked_)
        if (c->options.same(now)) found = c;
    if (!found) found = &check_now();
    current_ = found;
    for (PyObject *dict : shown_in_)
        if (PyDict_SetItemString(dict, "_FAST_ROUTE", current_->state.ptr()) < 0) PyErr_Clear();
    return current_->on;
}

nb::object Route::state() {
    on();
    return current_->state;
}

void Route::show(PyObject *module_dict) {
    check(PyDict_SetItemString(module_dict, "_FAST_ROUTE", state().ptr()));
    shown_in_.push_back(Py_NewRef(module_dict));
}

}  // namespace hv::tables
