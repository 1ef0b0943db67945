#include "parts.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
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
    p.ArrowStringArray = keep(attr_of(arrays, "pandas.arrays", "ArrowStringArray"));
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
    p.block_type = keep(block_type);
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

namespace {

// How text of a type held by pyarrow is made, learnt once for each missing
// value (pd.NA, NaN) from the array that pandas' own constructor gives a
// column of str objects of the type: its class (ArrowStringArray, or its
// subclass for str in pandas 2), the arrow type of its data, and how the
// class takes pyarrow data: with the type (pandas 3) or being of one type
// itself (pandas 2).  `arrow` false: a type of another class, not made here.
struct ArrowText {
    bool learnt = false, arrow = false, typed = false;
    nb::object klass, arrow_type, convert;  // convert: pyarrow.array
    // pyarrow.Array._import_from_c, where the data is large_string: the
    // texts are then put into it here (large_text), without pyarrow's
    // conversion of each object
    nb::object import_array;
};

// An array as the Arrow C data interface lays it out (the interface's own
// struct, a stable ABI).
struct CArrowArray {
    std::int64_t length, null_count, offset, n_buffers, n_children;
    const void **buffers;
    CArrowArray **children;
    CArrowArray *dictionary;
    void (*release)(CArrowArray *);
    void *private_data;
};

// The buffers of large_string data: validity bits (none without a missing
// value), int64 offsets, the UTF-8 bytes.
struct LargeText {
    std::vector<std::uint8_t> validity;
    std::vector<std::int64_t> offsets;
    std::vector<char> data;
    const void *buffers[3] = {nullptr, nullptr, nullptr};
};

void release_large_text(CArrowArray *a) {
    delete static_cast<LargeText *>(a->private_data);
    a->release = nullptr;
}

// The texts of the 1-D object array `values` as large_string data in `out`,
// as pyarrow converts them: each str's UTF-8 bytes, `missing` (the type's
// missing value) and NaN null.  False, with `out` untouched, for any other
// value or a text without a UTF-8 form: pyarrow's own conversion then has
// the say (and its error).
bool large_text(nb::handle values, PyObject *missing, CArrowArray &out) {
    Py_buffer b;
    if (PyObject_GetBuffer(values.ptr(), &b, PyBUF_STRIDES | PyBUF_FORMAT) < 0) {
        PyErr_Clear();
        return false;
    }
    const bool objects = b.ndim == 1 && b.format && (b.format[0] == 'O' && b.format[1] == '\0') &&
                         b.itemsize == (Py_ssize_t) sizeof(PyObject *);
    auto t = std::make_unique<LargeText>();
    const Py_ssize_t n = objects ? b.shape[0] : 0;
    bool ok = objects;
    std::int64_t nulls = 0;
    t->offsets.reserve((std::size_t) n + 1);
    t->offsets.push_back(0);
    t->validity.assign(((std::size_t) n + 7) / 8, 0);
    for (Py_ssize_t i = 0; ok && i < n; ++i) {  // i < shape[0] of this 1-D buffer
        PyObject *v;
        std::memcpy(&v, (const char *) b.buf + i * b.strides[0], sizeof v);
        if (PyUnicode_Check(v)) {
            Py_ssize_t len;
            const char *utf8 = PyUnicode_AsUTF8AndSize(v, &len);
            if (!utf8) {
                PyErr_Clear();
                ok = false;
                break;
            }
            t->data.insert(t->data.end(), utf8, utf8 + len);
            t->validity[(std::size_t) i / 8] |= (std::uint8_t) (1u << (i % 8));  // i / 8 < (n + 7) / 8
        } else if (v == missing || (PyFloat_Check(v) && std::isnan(PyFloat_AS_DOUBLE(v)))) {
            ++nulls;
        } else {
            ok = false;
        }
        t->offsets.push_back((std::int64_t) t->data.size());
    }
    PyBuffer_Release(&b);
    if (!ok) return false;
    static const char kNoBytes = 0;
    t->buffers[0] = nulls ? t->validity.data() : nullptr;
    t->buffers[1] = t->offsets.data();
    t->buffers[2] = t->data.empty() ? &kNoBytes : t->data.data();
    out = CArrowArray{n, nulls, 0, 3, 0, t->buffers, nullptr, nullptr, release_large_text, t.get()};
    t.release();
    return true;
}

ArrowText &arrow_text(nb::handle dtype, bool na_missing) {
    static auto *known = new ArrowText[2];  // (kept past the interpreter's end)
    ArrowText &t = known[na_missing ? 1 : 0];
    if (t.learnt) return t;
    const Parts &p = parts();
    try {
        nb::list one;
        one.append(nb::str("a"));
        nb::object sample = nb::handle(p.pd_array)(one, nb::arg("dtype") = dtype);
        nb::object klass = nb::borrow((PyObject *) Py_TYPE(sample.ptr()));
        const int arrow = PyObject_IsSubclass(klass.ptr(), p.ArrowStringArray);
        if (arrow < 0) throw_current();
        if (arrow) {
            nb::object data = getattr(sample, "__arrow_array__")();
            nb::object pa = import("pyarrow");
            t.klass = klass;
            t.arrow_type = getattr(data, "type");
            t.convert = getattr(pa, "array");
            if (nb::bool_(getattr(getattr(pa, "types"), "is_large_string")(t.arrow_type)))
                t.import_array = getattr(getattr(pa, "Array"), "_import_from_c");
            auto made_so = [&](nb::handle made) {
                const int eq = PyObject_RichCompareBool(getattr(made, "dtype").ptr(), dtype.ptr(), Py_EQ);
                if (eq < 0) throw_current();
                return eq == 1;
            };
            nb::object typed;
            try {
                typed = klass(data, nb::arg("dtype") = dtype);
            } catch (nb::python_error &e) {
                if (!e.matches(PyExc_TypeError)) throw;  // a class that does not take the type
            }
            t.typed = typed.is_valid() && made_so(typed);
            t.arrow = t.typed || made_so(klass(data));
        }
    } catch (nb::python_error &) {
        t.arrow = false;
    } catch (std::exception &) {
        t.arrow = false;
    }
    t.learnt = true;
    return t;
}

}  // namespace

namespace {

// What a text type is: how it is held, and whether pd.NA is its missing value.
struct TextKind {
    Held held = Held::none;
    bool na_missing = false;
};

TextKind text_kind_asked(nb::handle dtype) {
    const Parts &p = parts();
    nb::object na = getattr(dtype, "na_value");
    const bool na_missing = na.ptr() == p.NA;
    if (!na_missing && !(PyFloat_Check(na.ptr()) && std::isnan(PyFloat_AS_DOUBLE(na.ptr())))) return {};
    nb::object storage = getattr(dtype, "storage");
    if (is_text(storage.ptr(), {"python"})) return {Held::python, na_missing};
    if (!is_text(storage.ptr(), {"pyarrow"}) || !p.ArrowStringArray) return {};
    return {arrow_text(dtype, na_missing).arrow ? Held::arrow : Held::none, na_missing};
}

// A type's kind, asked of it once: a text type is immutable, and the few of
// them that a process meets (the "string" and str types under the options
// in force) are kept here with their kinds, so that each table asks nothing
// of them again.
TextKind text_kind(nb::handle dtype) {
    const Parts &p = parts();
    if (!p.StringDtype) return {};
    if (dtype.ptr() == p.python_string_dtype) return {Held::python, true};
    if (!PyObject_TypeCheck(dtype.ptr(), (PyTypeObject *) p.StringDtype)) return {};
    struct Known {
        nb::object dtype;  // kept, so that its identity stays its own
        TextKind kind;
    };
    static auto *known = new std::vector<Known>;  // (kept past the interpreter's end)
    for (const Known &k : *known)
        if (k.dtype.is(dtype)) return k.kind;
    const TextKind kind = text_kind_asked(dtype);
    constexpr std::size_t kKept = 16;
    if (known->size() < kKept) known->push_back({nb::borrow(dtype), kind});
    return kind;
}

}  // namespace

Held held_by(nb::handle dtype) { return text_kind(dtype).held; }

nb::object text_array(nb::handle values, nb::handle dtype) {
    const Parts &p = parts();
    switch (held_by(dtype)) {
        case Held::python: {
            // the array class of the type: StringArray, or its subclass for str in pandas 2
            nb::object klass = dtype.ptr() == p.python_string_dtype ? nb::borrow(p.StringArray)
                                                                     : getattr(dtype, "construct_array_type")();
            if (klass.ptr() == p.StringArray) return nb::handle(p.string_simple_new)(values, dtype);
            return getattr(klass, "_simple_new")(values, dtype);
        }
        case Held::arrow: {
            // as pandas' constructor converts a column of str objects: into
            // pyarrow data (missing values null), which the class then holds
            nb::object na = getattr(dtype, "na_value");
            const ArrowText &t = arrow_text(dtype, na.is(nb::handle(p.NA)));
            nb::object data;
            CArrowArray c;
            if (t.import_array.is_valid() && large_text(values, na.ptr(), c)) {
                try {
                    data = t.import_array(nb::int_((std::uintptr_t) &c), t.arrow_type);
                } catch (...) {
                    if (c.release) c.release(&c);  // (pyarrow takes the data over when it imports it)
                    throw;
                }
            } else {
                data = t.convert(values, nb::arg("type") = t.arrow_type, nb::arg("from_pandas") = true);
            }
            return t.typed ? t.klass(data, nb::arg("dtype") = dtype) : t.klass(data);
        }
        case Held::none: break;
    }
    raise(PyExc_RuntimeError, "text made of a type that is not made here");
}

nb::object text_objects(nb::handle array) {
    const Parts &p = parts();
    const bool python = PyObject_TypeCheck(array.ptr(), (PyTypeObject *) p.StringArray);
    if (!python && !PyObject_TypeCheck(array.ptr(), (PyTypeObject *) p.ArrowStringArray)) return nb::none();
    nb::object dtype = attr(array, HV_STR("dtype"));
    const Held held = held_by(dtype);
    if (held == Held::python && python) return attr(array, HV_STR("_ndarray"));
    if (held != Held::arrow || python) return nb::none();
    return getattr(array, "to_numpy")(nb::arg("dtype") = nb::handle(p.dt_object),
                                      nb::arg("na_value") = getattr(dtype, "na_value"));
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

namespace {

// The labels that arrow_labels made, the latest last.
struct ArrowLabels {
    nb::object names, type, labels, data, objects;  // data: labels' pyarrow data
};
std::vector<ArrowLabels> &arrow_labels_made() {
    static auto *made = new std::vector<ArrowLabels>;
    return *made;
}

}  // namespace

nb::object arrow_labels(nb::handle names, nb::handle objects, nb::handle type) {
    std::vector<ArrowLabels> &made = arrow_labels_made();
    for (const ArrowLabels &m : made) {
        if (!m.type.is(type)) {
            const int eq = PyObject_RichCompareBool(m.type.ptr(), type.ptr(), Py_EQ);
            if (eq < 0) throw_current();
            if (!eq) continue;
        }
        const int eq = PyObject_RichCompareBool(m.names.ptr(), names.ptr(), Py_EQ);
        if (eq < 0) throw_current();
        if (eq) return m.labels;
    }
    // (`objects` is a layout's own, never handed out nor changed)
    nb::object labels = text_array(objects, type);
    // a few layouts and option values in a process: the oldest goes past that
    constexpr std::size_t kKept = 64;
    if (made.size() == kKept) made.erase(made.begin());
    made.push_back({nb::borrow(names), nb::borrow(type), labels, getattr(labels, "__arrow_array__")(),
                    nb::borrow(objects)});
    return labels;
}

nb::object arrow_label_names(nb::handle labels) {
    if (!PyObject_TypeCheck(labels.ptr(), (PyTypeObject *) parts().ArrowStringArray)) return nb::none();
    nb::object data = getattr(labels, "__arrow_array__")();
    for (const ArrowLabels &m : arrow_labels_made())
        if (m.data.is(data)) return m.objects;
    return nb::none();
}

bool is_text_dtype(nb::handle dtype) { return held_by(dtype) != Held::none; }

bool is_na_text_dtype(nb::handle dtype) {
    const TextKind kind = text_kind(dtype);
    return kind.held != Held::none && kind.na_missing;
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
