#include "parts.hpp"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace hv::tables {

namespace {

PyObject *keep(nb::object o) { return o.release().ptr(); }

// getattr that names what it looked for when it fails.
nb::object attr_of(nb::handle o, const char *owner, const char *name) {
    PyObject *v = PyObject_GetAttrString(o.ptr(), name);
    if (!v) {
        PyErr_Clear();
        throw std::runtime_error(std::string(owner) + "." + name + " not found");
    }
    return nb::steal(v);
}

nb::object module(const char *name) {
    PyObject *m = PyImport_ImportModule(name);
    if (!m) {
        PyErr_Clear();
        throw std::runtime_error(std::string(name) + " not found");
    }
    return nb::steal(m);
}

// Runs `look` and returns what failed ("" when nothing did).
template <class F>
std::string guarded(F look) {
    try {
        look();
        return {};
    } catch (nb::python_error &e) {
        return error_text(e);
    } catch (std::exception &e) {
        return e.what();
    }
}

void look_up_tables(Parts &p) {
    nb::object np = module("numpy"), pd = module("pandas");
    p.DataFrame = keep(attr_of(pd, "pandas", "DataFrame"));
    p.Index = keep(attr_of(pd, "pandas", "Index"));
    p.RangeIndex = keep(attr_of(pd, "pandas", "RangeIndex"));
    p.StringDtype = keep(attr_of(pd, "pandas", "StringDtype"));
    p.NA = keep(attr_of(pd, "pandas", "NA"));
    p.pd_array = keep(attr_of(pd, "pandas", "array"));
    p.get_option = keep(attr_of(pd, "pandas", "get_option"));
    p.version = keep(attr_of(pd, "pandas", "__version__"));
    nb::object arrays = attr_of(pd, "pandas", "arrays");
    p.DatetimeArray = keep(attr_of(arrays, "pandas.arrays", "DatetimeArray"));
    p.StringArray = keep(attr_of(arrays, "pandas.arrays", "StringArray"));
    p.assert_frame_equal = keep(attr_of(module("pandas.testing"), "pandas.testing", "assert_frame_equal"));
    p.np_empty = keep(attr_of(np, "numpy", "empty"));
    p.np_array = keep(attr_of(np, "numpy", "array"));
    p.ndarray = keep(attr_of(np, "numpy", "ndarray"));
    nb::object dtype = attr_of(np, "numpy", "dtype");
    p.dt_int64 = keep(dtype("int64"));
    p.dt_float64 = keep(dtype("float64"));
    p.dt_bool = keep(dtype("bool"));
    p.dt_object = keep(dtype("O"));
    p.dt_date = keep(dtype("datetime64[ns]"));
    p.dt_date_us = keep(dtype("datetime64[us]"));
    p.python_string_dtype = keep(nb::handle(p.StringDtype)(nb::arg("storage") = "python"));

    nb::object managers = module("pandas.core.internals.managers");
    nb::object blocks = module("pandas.core.internals.blocks");
    nb::object libinternals = module("pandas._libs.internals");
    p.BlockManager = keep(attr_of(managers, "pandas.core.internals.managers", "BlockManager"));
    p.BlockPlacement = keep(attr_of(libinternals, "pandas._libs.internals", "BlockPlacement"));
    p.from_mgr = keep(attr_of(nb::handle(p.DataFrame), "DataFrame", "_from_mgr"));
    p.index_simple_new = keep(attr_of(nb::handle(p.Index), "Index", "_simple_new"));
    p.range_simple_new = keep(attr_of(nb::handle(p.RangeIndex), "RangeIndex", "_simple_new"));
    p.datetime_simple_new = keep(attr_of(nb::handle(p.DatetimeArray), "DatetimeArray", "_simple_new"));
    p.string_simple_new = keep(attr_of(nb::handle(p.StringArray), "StringArray", "_simple_new"));
    nb::object block_type = attr_of(blocks, "pandas.core.internals.blocks", "get_block_type");
    p.int64_block = keep(block_type(nb::handle(p.dt_int64)));
    p.float64_block = keep(block_type(nb::handle(p.dt_float64)));
    p.bool_block = keep(block_type(nb::handle(p.dt_bool)));
    p.object_block = keep(block_type(nb::handle(p.dt_object)));
    p.date_block = keep(block_type(nb::handle(p.dt_date)));
    p.date_us_block = keep(block_type(nb::handle(p.dt_date_us)));
    p.string_block = keep(block_type(nb::handle(p.python_string_dtype)));
    p.block_kwnames = keep(nb::make_tuple("placement", "ndim"));

    nb::object config_module = module("pandas._config.config");
    nb::object config = attr_of(config_module, "pandas._config.config", "_global_config");
    if (!PyDict_Check(config.ptr())) throw std::runtime_error("pandas._config.config._global_config not a dict");
    nb::object registered = attr_of(config_module, "pandas._config.config", "_registered_options");
    if (!PyDict_Check(registered.ptr()))
        throw std::runtime_error("pandas._config.config._registered_options not a dict");
    p.config = keep(config);
    p.registered = keep(registered);
}

// One option from the nested dicts: nullptr when this pandas lacks it.  (The
// keys are interned once: the options are read at every table.)
PyObject *option_in(PyObject *config, const char *section, const char *key) {
    struct Key {
        const char *section, *key;
        PyObject *s, *k;
    };
    static std::vector<Key> *keys = new std::vector<Key>;
    const Key *found = nullptr;
    for (const Key &k : *keys)
        if (k.section == section && k.key == key) found = &k;
    if (!found) {
        keys->push_back({section, key, PyUnicode_InternFromString(section), PyUnicode_InternFromString(key)});
        found = &keys->back();
    }
    PyObject *s = PyDict_GetItemWithError(config, found->s);
    if (!s || !PyDict_Check(s)) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject *v = PyDict_GetItemWithError(s, found->k);
    if (!v) PyErr_Clear();
    return v;
}

bool is_text(PyObject *v, std::initializer_list<const char *> any) {
    if (!v || !PyUnicode_Check(v)) return false;
    for (const char *s : any)
        if (PyUnicode_CompareWithASCIIString(v, s) == 0) return true;
    return false;
}

const char *const kOptionKeys[][2] = {
    {"future", "infer_string"}, {"mode", "string_storage"}, {"mode", "data_manager"}};

// Do the dicts give what get_option gives, for each option read?
void options_agree(const Parts &p) {
    for (const auto &k : kOptionKeys) {
        std::string key = std::string(k[0]) + "." + k[1];
        PyObject *dict_value = option_in(p.config, k[0], k[1]);
        PyObject *got = PyObject_CallOneArg(p.get_option, nb::str(key.c_str()).ptr());
        if (!got) {  // an option that this pandas does not have
            PyErr_Clear();
            if (dict_value) throw std::runtime_error("pandas option " + key + " read otherwise");
            continue;
        }
        nb::object value = nb::steal(got);
        int same = dict_value ? PyObject_RichCompareBool(dict_value, got, Py_EQ) : 0;
        if (same < 0) PyErr_Clear();
        if (same != 1) throw std::runtime_error("pandas option " + key + " read otherwise");
    }
}

}  // namespace

std::string error_text(const nb::python_error &e) {
    std::string s = nb::cast<std::string>(nb::str(e.value()));
    std::string type = nb::cast<std::string>(nb::handle(e.type()).attr("__name__"));
    return s.empty() ? type : type + ": " + s;
}

const Parts &parts() {
    static Parts *p = [] {
        // this library's own copy of nanobind's state (each shared object
        // keeps one), before anything of it is used
        nanobind::detail::init_singletons();
        nanobind::detail::internals = rt_internals();
        auto *x = new Parts;
        x->tables_missing = guarded([&] {
            look_up_tables(*x);
            // (get_option warns of an option that the release deprecates)
            without_warnings([&] {
                options_agree(*x);
                return 0;
            });
        });
        x->sort_missing = guarded([&] {
            nb::object sorting = module("pandas.core.sorting");
            x->nargsort = keep(attr_of(sorting, "pandas.core.sorting", "nargsort"));
        });
        return x;
    }();
    return *p;
}

bool Options::same(const Options &o) const {
    auto eq = [](const nb::object &a, const nb::object &b) {
        if (a.ptr() == b.ptr()) return true;
        if (!a.is_valid() || !b.is_valid()) return false;
        int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
        if (r < 0) PyErr_Clear();
        return r == 1;
    };
    return eq(infer_string, o.infer_string) && eq(string_storage, o.string_storage) &&
           eq(data_manager, o.data_manager);
}

// Is `v` the default of the option `key` in this release?
bool is_default(const char *key, const nb::object &v) {
    const Parts &p = parts();
    PyObject *reg = p.registered ? PyDict_GetItemString(p.registered, key) : nullptr;
    if (!reg) return v.is_none();
    PyObject *def = PyObject_GetAttrString(reg, "defval");
    if (!def) {
        PyErr_Clear();
        return false;
    }
    int same = PyObject_RichCompareBool(def, v.ptr(), Py_EQ);
    Py_DECREF(def);
    if (same < 0) PyErr_Clear();
    return same == 1;
}

std::string Options::changed() const {
    std::string out;
    auto add = [&](const char *key, const nb::object &v, bool as_default) {
        if (!v.is_valid() || as_default) return;
        if (!out.empty()) out += ", ";
        out += std::string(key) + "=" + nb::cast<std::string>(nb::repr(v));
    };
    add("future.infer_string", infer_string, infer_string.is_none() || is_default("future.infer_string", infer_string));
    add("mode.string_storage", string_storage,
        string_storage.is_none() || is_text(string_storage.ptr(), {"auto", "python"}));
    add("mode.data_manager", data_manager, data_manager.is_none() || is_text(data_manager.ptr(), {"block"}));
    return out;
}

bool read_options(Options &out) {
    const Parts &p = parts();
    if (!p.config) return false;
    nb::object *slots[] = {&out.infer_string, &out.string_storage, &out.data_manager};
    for (std::size_t i = 0; i < 3; ++i) {
        PyObject *v = option_in(p.config, kOptionKeys[i][0], kOptionKeys[i][1]);
        *slots[i] = nb::borrow(v ? v : Py_None);
    }
    return true;
}

// ---------------------------------------------------------------------------

namespace {

// A column's type as the routes name it: None for Python objects.
nb::object text_type_of(nb::handle dtype) {
    if (PyObject_RichCompareBool(dtype.ptr(), parts().dt_object, Py_EQ) == 1) return nb::none();
    PyErr_Clear();
    return nb::borrow(dtype);
}

nb::object text_column(nb::handle type, const char *value) {
    const Parts &p = parts();
    nb::list l;
    l.append(nb::str(value));
    if (type.is_none()) return nb::handle(p.np_array)(l, nb::handle(p.dt_object));
    return nb::handle(p.pd_array)(l, nb::arg("dtype") = type);
}

nb::object one_column_table(nb::handle values) {
    nb::dict d;
    d["S"] = values;
    return nb::handle(parts().DataFrame)(d);
}

nb::object first_dtype(nb::handle df) { return getattr(getattr(df, "dtypes"), "iloc")[0]; }

void learn_text_types(TextTypes &t) {
    without_warnings([&] {
        t.string = getattr(import("pandas.api.types"), "pandas_dtype")("string");
        nb::object df = one_column_table(text_column(nb::none(), "a"));
        t.objects = text_type_of(first_dtype(df));
        t.labels = text_type_of(getattr(getattr(df, "columns"), "dtype"));
        return 0;
    });
}

}  // namespace

TextTypes &text_types() {
    static std::vector<TextTypes *> *known = new std::vector<TextTypes *>;
    if (!parts().tables_missing.empty()) raise(PyExc_RuntimeError, "text types without the pandas internals");
    Options now;
    read_options(now);
    for (TextTypes *t : *known)
        if (t->options.same(now)) return *t;
    auto *t = new TextTypes;
    t->options = now;
    learn_text_types(*t);
    known->push_back(t);
    return *t;
}

nb::object string_dtype() {
    const Parts &p = parts();
    if (!p.tables_missing.empty() || !p.config) return getattr(import("pandas.api.types"), "pandas_dtype")("string");
    return text_types().string;
}

nb::object objects_text_dtype(Py_ssize_t nrows) {
    // (a column without rows has nothing to infer a type from)
    return nrows == 0 ? nb::none() : text_types().objects;
}

nb::object text_array(nb::handle values, nb::handle dtype) {
    const Parts &p = parts();
    // the array class of the type: StringArray, or its subclass for str in pandas 2
    nb::object klass = dtype.ptr() == p.python_string_dtype ? nb::borrow(p.StringArray)
                                                             : getattr(dtype, "construct_array_type")();
    if (klass.ptr() == p.StringArray) return nb::handle(p.string_simple_new)(values, dtype);
    return getattr(klass, "_simple_new")(values, dtype);
}

nb::object joined_text_dtype(nb::handle own) {
    TextTypes &t = text_types();
    auto same = [&](const nb::object &type) {
        if (type.ptr() == own.ptr()) return true;
        if (type.is_none() || own.is_none()) return false;
        const int eq = PyObject_RichCompareBool(type.ptr(), own.ptr(), Py_EQ);
        if (eq < 0) PyErr_Clear();
        return eq == 1;
    };
    for (const auto &[type, joined] : t.joined)
        if (same(type)) return joined;
    nb::object joined = without_warnings([&] {
        nb::object parts_list = nb::make_tuple(one_column_table(text_column(nb::none(), "a")),
                                               one_column_table(text_column(own, "b")));
        return text_type_of(first_dtype(getattr(import("pandas"), "concat")(parts_list)));
    });
    t.joined.emplace_back(nb::borrow(own), joined);
    return joined;
}

bool is_python_text_dtype(nb::handle dtype) {
    const Parts &p = parts();
    if (!p.StringDtype) return false;
    if (dtype.ptr() == p.python_string_dtype) return true;
    if (!PyObject_TypeCheck(dtype.ptr(), (PyTypeObject *) p.StringDtype)) return false;
    nb::object storage = getattr(dtype, "storage");
    if (!is_text(storage.ptr(), {"python"})) return false;
    nb::object na = getattr(dtype, "na_value");
    return na.ptr() == p.NA || (PyFloat_Check(na.ptr()) && std::isnan(PyFloat_AS_DOUBLE(na.ptr())));
}

bool is_python_string_dtype(nb::handle dtype) {
    return is_python_text_dtype(dtype) &&
           (dtype.ptr() == parts().python_string_dtype || getattr(dtype, "na_value").is(nb::handle(parts().NA)));
}

bool is_na(PyObject *v) { return v == parts().NA; }

bool sort_order(nb::handle values, bool ascending, Py_ssize_t n, std::vector<Py_ssize_t> &perm) {
    perm.clear();
    nb::object order = nb::handle(parts().nargsort)(values, nb::arg("kind") = "quicksort",
                                                     nb::arg("ascending") = ascending,
                                                     nb::arg("na_position") = "last");
    nb::object idx = getattr(order, "astype")("<i8", nb::arg("copy") = false);
    Py_buffer buf;
    check(PyObject_GetBuffer(idx.ptr(), &buf, PyBUF_STRIDES | PyBUF_FORMAT));
    // every row once
    bool whole = buf.ndim == 1 && buf.itemsize == 8 && buf.shape[0] == n, in_order = whole;
    std::vector<bool> seen(whole ? (std::size_t) n : 0, false);
    perm.resize(whole ? (std::size_t) n : 0);
    for (Py_ssize_t k = 0; whole && k < n; ++k) {
        std::int64_t at;
        // k < n == shape[0] of this 1-D buffer (checked in `whole`), perm's size;
        // seen[at] only once 0 <= at < n
        std::memcpy(&at, (const char *) buf.buf + k * buf.strides[0], sizeof at);
        whole = at >= 0 && at < n && !seen[(std::size_t) at];
        if (whole) seen[(std::size_t) at] = true;
        in_order = in_order && at == k;
        perm[(std::size_t) k] = (Py_ssize_t) at;
    }
    PyBuffer_Release(&buf);
    if (!whole || in_order) perm.clear();
    return whole;
}

}  // namespace hv::tables
