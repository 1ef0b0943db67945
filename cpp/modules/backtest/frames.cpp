#include "frames.hpp"

#include <halvik/core/ledger.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace hv::backtest {

namespace {

// The pandas and numpy objects the fast paths use, looked up once.
struct Pd {
    PyObject *DataFrame = nullptr;     // the type
    PyObject *BlockManager = nullptr;  // the type
    PyObject *new_block = nullptr;
    PyObject *BlockPlacement = nullptr;
    PyObject *from_mgr = nullptr;  // DataFrame._from_mgr
    PyObject *DatetimeArray = nullptr;
    PyObject *datetime_simple_new = nullptr;
    PyObject *StringArray = nullptr;
    PyObject *string_simple_new = nullptr;
    PyObject *StringDtype = nullptr;
    PyObject *NA = nullptr;
    PyObject *Index = nullptr;
    PyObject *RangeIndex = nullptr;
    PyObject *np_empty = nullptr;
    PyObject *ndarray = nullptr;
    PyObject *dt_int64 = nullptr, *dt_float64 = nullptr, *dt_bool = nullptr, *dt_object = nullptr,
             *dt_date = nullptr;
    // block classes by column type, and the keywords they take
    PyObject *numpy_block = nullptr, *datetime_block = nullptr, *extension_block = nullptr;
    PyObject *block_kwnames = nullptr;  // ("placement", "ndim")
    PyObject *index_simple_new = nullptr, *range_simple_new = nullptr;
    // the "string" type held as Python objects, and the option that decides
    // what "string" means
    PyObject *python_string_dtype = nullptr;
    PyObject *mode_options = nullptr;  // pandas' option dict of "mode"
    bool ok = false;
};

PyObject *keep(nb::object o) { return o.release().ptr(); }

const Pd &pd_objects() {
    static Pd *p = [] {
        auto *x = new Pd;
        try {
            nb::object np = import("numpy");
            nb::object pd = import("pandas");
            nb::object blocks = import("pandas.core.internals.blocks");
            nb::object managers = import("pandas.core.internals.managers");
            nb::object libinternals = import("pandas._libs.internals");
            nb::object arrays = getattr(pd, "arrays");
            x->DataFrame = keep(getattr(pd, "DataFrame"));
            x->BlockManager = keep(getattr(managers, "BlockManager"));
            x->new_block = keep(getattr(blocks, "new_block"));
            x->BlockPlacement = keep(getattr(libinternals, "BlockPlacement"));
            x->from_mgr = keep(getattr(nb::handle(x->DataFrame), "_from_mgr"));
            x->DatetimeArray = keep(getattr(arrays, "DatetimeArray"));
            x->datetime_simple_new = keep(getattr(nb::handle(x->DatetimeArray), "_simple_new"));
            x->StringArray = keep(getattr(arrays, "StringArray"));
            x->string_simple_new = keep(getattr(nb::handle(x->StringArray), "_simple_new"));
            x->StringDtype = keep(getattr(pd, "StringDtype"));
            x->NA = keep(getattr(pd, "NA"));
            x->Index = keep(getattr(pd, "Index"));
            x->RangeIndex = keep(getattr(pd, "RangeIndex"));
            x->np_empty = keep(getattr(np, "empty"));
            x->ndarray = keep(getattr(np, "ndarray"));
            nb::object dtype = getattr(np, "dtype");
            x->dt_int64 = keep(dtype("int64"));
            x->dt_float64 = keep(dtype("float64"));
            x->dt_bool = keep(dtype("bool"));
            x->dt_object = keep(dtype("O"));
            x->dt_date = keep(dtype("datetime64[ns]"));
            nb::object block_type = getattr(blocks, "get_block_type");
            x->python_string_dtype = keep(nb::handle(x->StringDtype)(nb::arg("storage") = "python"));
            x->numpy_block = keep(block_type(nb::handle(x->dt_int64)));
            x->datetime_block = keep(block_type(nb::handle(x->dt_date)));
            x->extension_block = keep(block_type(nb::handle(x->python_string_dtype)));
            x->block_kwnames = keep(nb::make_tuple("placement", "ndim"));
            x->index_simple_new = keep(getattr(nb::handle(x->Index), "_simple_new"));
            x->range_simple_new = keep(getattr(nb::handle(x->RangeIndex), "_simple_new"));
            nb::object options = getattr(import("pandas._config.config"), "_global_config");
            PyObject *mode = PyDict_Check(options.ptr()) ? PyDict_GetItemString(options.ptr(), "mode") : nullptr;
            if (mode && PyDict_Check(mode)) x->mode_options = Py_NewRef(mode);
            x->ok = true;
        } catch (nb::python_error &e) {
            // An older or newer pandas without these internals: every table
            // takes the general path.
            x->ok = false;
        }
        return x;
    }();
    return *p;
}

nb::object attr(nb::handle o, PyObject *interned) { return steal(PyObject_GetAttr(o.ptr(), interned)); }

bool same_dtype(nb::handle a, PyObject *b) {
    if (a.ptr() == b) return true;
    int r = PyObject_RichCompareBool(a.ptr(), b, Py_EQ);
    if (r < 0) throw_current();
    return r == 1;
}

// A buffer of a numpy array, or nothing when the array does not export one.
bool get_buffer(nb::handle arr, Py_buffer &buf, int flags) {
    if (PyObject_GetBuffer(arr.ptr(), &buf, flags) < 0) {
        PyErr_Clear();
        return false;
    }
    return true;
}

enum class Fmt { other, int64, float64, boolean, object };

Fmt format_of(const Py_buffer &b) {
    const char *f = b.format ? b.format : "B";
    if (f[0] == '@' || f[0] == '=') ++f;  // native
    if (f[1] != '\0') return Fmt::other;
    switch (f[0]) {
        case 'l':
        case 'q': return b.itemsize == 8 ? Fmt::int64 : Fmt::other;
        case 'd': return b.itemsize == 8 ? Fmt::float64 : Fmt::other;
        case '?': return b.itemsize == 1 ? Fmt::boolean : Fmt::other;
        case 'O': return b.itemsize == (Py_ssize_t) sizeof(PyObject *) ? Fmt::object : Fmt::other;
        default: return Fmt::other;
    }
}

// Calls fn(i, name) for the name of each column i of `df`, while it returns
// true; false when the names are not an Index of plain str values (nothing
// read) or when fn said no.
template <class Fn>
bool each_column_name(nb::handle df, Fn &&fn) {
    const Pd &p = pd_objects();
    nb::object columns = attr(df, HV_STR("columns"));
    if ((PyObject *) Py_TYPE(columns.ptr()) != p.Index) return false;
    nb::object values = attr(columns, HV_STR("_values"));
    if ((PyObject *) Py_TYPE(values.ptr()) != p.ndarray) return false;
    Py_buffer b;
    if (!get_buffer(values, b, PyBUF_STRIDES | PyBUF_FORMAT)) return false;
    bool ok = b.ndim == 1 && format_of(b) == Fmt::object;
    for (Py_ssize_t i = 0; ok && i < b.shape[0]; ++i) {
        PyObject *name;
        std::memcpy(&name, (const char *) b.buf + i * b.strides[0], sizeof name);
        ok = PyUnicode_CheckExact(name) && fn(i, name);
    }
    PyBuffer_Release(&b);
    return ok;
}

// The view column of each column of `df` (-1: not viewed): the columns are
// the layout's names in layout order.
bool standard_slots(nb::handle df, std::span<const layout::Column> layout, std::vector<int> &slot) {
    return each_column_name(df, [&](Py_ssize_t i, PyObject *name) {
               if (i >= (Py_ssize_t) layout.size()) return false;
               slot.push_back((int) i);
               return PyUnicode_CompareWithASCIIString(name, layout[(size_t) i].name) == 0;
           }) &&
           slot.size() == layout.size();
}

// The same where `wanted` names some of the columns, each once, anywhere.
bool named_slots(nb::handle df, std::span<const layout::Column> wanted, std::vector<int> &slot) {
    std::vector<bool> found(wanted.size(), false);
    return each_column_name(df, [&](Py_ssize_t, PyObject *name) {
               int at = -1;
               for (std::size_t j = 0; j < wanted.size(); ++j)
                   if (PyUnicode_CompareWithASCIIString(name, wanted[j].name) == 0) at = (int) j;
               if (at >= 0) {
                   if (found[(size_t) at]) return false;  // a name given twice
                   found[(size_t) at] = true;
               }
               slot.push_back(at);
               return true;
           }) &&
           std::find(found.begin(), found.end(), false) == found.end();
}

}  // namespace

TableView::~TableView() {
    for (Py_buffer &b : buffers) PyBuffer_Release(&b);
}

bool fast_tables_available() { return pd_objects().ok; }

nb::object string_dtype() {
    const Pd &p = pd_objects();
    if (!p.ok) return getattr(import("pandas"), "StringDtype")();
    // "string" is held as Python objects unless the storage option says otherwise
    if (p.mode_options) {
        PyObject *storage = PyDict_GetItemString(p.mode_options, "string_storage");
        if (storage && PyUnicode_Check(storage) &&
            (PyUnicode_CompareWithASCIIString(storage, "auto") == 0 ||
             PyUnicode_CompareWithASCIIString(storage, "python") == 0))
            return nb::borrow(p.python_string_dtype);
    }
    return steal(PyObject_CallNoArgs(p.StringDtype));
}

bool is_python_string_dtype(nb::handle dtype) {
    const Pd &p = pd_objects();
    if (p.ok && dtype.ptr() == p.python_string_dtype) return true;
    if (!p.ok || !PyObject_TypeCheck(dtype.ptr(), (PyTypeObject *) p.StringDtype)) return false;
    nb::object storage = attr(dtype, HV_STR("storage"));
    if (!PyUnicode_Check(storage.ptr()) || PyUnicode_CompareWithASCIIString(storage.ptr(), "python") != 0)
        return false;
    return attr(dtype, HV_STR("na_value")).ptr() == p.NA;
}

bool numbered_from_zero(nb::handle df) {
    const Pd &p = pd_objects();
    if (!p.ok) return false;
    nb::object index = attr(df, HV_STR("index"));
    if ((PyObject *) Py_TYPE(index.ptr()) != p.RangeIndex) return false;
    nb::object range = attr(index, HV_STR("_range"));
    if (Py_TYPE(range.ptr()) != &PyRange_Type) return false;
    auto is = [&](PyObject *name, long want) {
        nb::object v = attr(range, name);
        int overflow = 0;
        const long x = PyLong_AsLongAndOverflow(v.ptr(), &overflow);
        if (x == -1 && PyErr_Occurred()) throw_current();
        return !overflow && x == want;
    };
    return is(HV_STR("start"), 0) && is(HV_STR("step"), 1);
}

namespace {

// Reads the columns of `df` that `slot` maps (table column i to view column
// slot[i], or to none for -1) into out.cols, one per entry of `layout`, and
// checks them against the layout's types.  Blocks of no viewed column are
// not read.
bool view_slots(nb::handle df, const std::vector<int> &slot, std::span<const layout::Column> layout,
                TableView &out) {
    const Pd &p = pd_objects();
    nb::object mgr = attr(df, HV_STR("_mgr"));
    if ((PyObject *) Py_TYPE(mgr.ptr()) != p.BlockManager) return false;
    const Py_ssize_t nrows = PyObject_Length(df.ptr());
    if (nrows < 0) throw_current();

    const std::size_t ncols = layout.size(), table_cols = slot.size();
    out.nrows = nrows;
    out.cols.assign(ncols, ColumnView{});
    std::vector<bool> seen(table_cols, false), viewed(ncols, false);

    nb::object blocks = attr(mgr, HV_STR("blocks"));
    if (!PyTuple_Check(blocks.ptr())) return false;
    for (Py_ssize_t bi = 0; bi < PyTuple_GET_SIZE(blocks.ptr()); ++bi) {
        nb::handle blk = PyTuple_GET_ITEM(blocks.ptr(), bi);
        nb::object locs = attr(attr(blk, HV_STR("mgr_locs")), HV_STR("indexer"));
        std::vector<std::int64_t> positions;
        if (PySlice_Check(locs.ptr())) {
            Py_ssize_t start, stop, step;
            if (PySlice_Unpack(locs.ptr(), &start, &stop, &step) < 0) throw_current();
            PySlice_AdjustIndices((Py_ssize_t) table_cols, &start, &stop, step);
            for (Py_ssize_t v = start; step > 0 ? v < stop : v > stop; v += step) positions.push_back(v);
        } else {
            Py_buffer lb;
            if (!get_buffer(locs, lb, PyBUF_STRIDES | PyBUF_FORMAT)) return false;
            bool fmt_ok = lb.ndim == 1 && format_of(lb) == Fmt::int64;
            for (Py_ssize_t i = 0; fmt_ok && i < lb.shape[0]; ++i) {
                std::int64_t v;
                std::memcpy(&v, (const char *) lb.buf + i * lb.strides[0], sizeof v);
                positions.push_back(v);
            }
            PyBuffer_Release(&lb);
            if (!fmt_ok) return false;
        }
        bool locs_ok = !positions.empty(), wanted = false;
        for (std::int64_t v : positions) {
            locs_ok = locs_ok && v >= 0 && v < (std::int64_t) table_cols && !seen[(size_t) v];
            if (locs_ok) seen[(size_t) v] = true;
            wanted = wanted || (locs_ok && slot[(size_t) v] >= 0);
        }
        if (!locs_ok) return false;
        if (!wanted) continue;

        nb::object values = attr(blk, HV_STR("values"));
        PyObject *vtype = (PyObject *) Py_TYPE(values.ptr());
        nb::object arr;
        ColumnView::Type type;
        bool two_d = true;
        if (vtype == p.ndarray) {
            arr = values;
            type = ColumnView::Type::int64;  // refined by the buffer format below
        } else if (vtype == p.DatetimeArray) {
            if (!same_dtype(attr(values, HV_STR("dtype")), p.dt_date)) return false;
            arr = getattr(attr(values, HV_STR("_ndarray")), "view")(nb::handle(p.dt_int64));
            type = ColumnView::Type::date_ns;
        } else if (vtype == p.StringArray) {
            if (!is_python_string_dtype(attr(values, HV_STR("dtype")))) return false;
            arr = attr(values, HV_STR("_ndarray"));
            type = ColumnView::Type::text;
            two_d = false;
        } else {
            return false;
        }
        Py_buffer b;
        if (!get_buffer(arr, b, PyBUF_STRIDES | PyBUF_FORMAT)) return false;
        out.buffers.push_back(b);
        out.held.push_back(arr);
        const Fmt fmt = format_of(b);
        if (vtype == p.ndarray) {
            switch (fmt) {
                case Fmt::int64: type = ColumnView::Type::int64; break;
                case Fmt::float64: type = ColumnView::Type::float64; break;
                case Fmt::boolean: type = ColumnView::Type::boolean; break;
                case Fmt::object: type = ColumnView::Type::text; break;
                default: return false;
            }
        } else if ((type == ColumnView::Type::date_ns && fmt != Fmt::int64) ||
                   (type == ColumnView::Type::text && fmt != Fmt::object)) {
            return false;
        }
        if (two_d) {
            if (b.ndim != 2 || b.shape[0] != (Py_ssize_t) positions.size() || b.shape[1] != nrows) return false;
        } else {
            if (b.ndim != 1 || positions.size() != 1 || b.shape[0] != nrows) return false;
        }
        for (std::size_t j = 0; j < positions.size(); ++j) {
            const int to = slot[(size_t) positions[j]];
            if (to < 0) continue;
            viewed[(size_t) to] = true;
            ColumnView &cv = out.cols[(size_t) to];
            cv.type = type;
            cv.base = (const char *) b.buf + (two_d ? (Py_ssize_t) j * b.strides[0] : 0);
            cv.stride = two_d ? b.strides[1] : b.strides[0];
        }
    }
    for (std::size_t c = 0; c < ncols; ++c) {
        if (!viewed[c]) return false;
        const ColumnView &cv = out.cols[c];
        using T = ColumnView::Type;
        switch (layout[c].kind) {
            case layout::Kind::int64:
                if (cv.type != T::int64) return false;
                break;
            case layout::Kind::float64:
                if (cv.type != T::float64) return false;
                break;
            case layout::Kind::flag:
                if (cv.type != T::boolean) return false;
                break;
            case layout::Kind::date:
                if (cv.type != T::date_ns) return false;
                break;
            case layout::Kind::text:
                if (cv.type != T::text) return false;
                // plain text only; anything else is converted by the general path
                for (Py_ssize_t i = 0; i < nrows; ++i) {
                    PyObject *v = cv.obj(i);
                    if (!PyUnicode_CheckExact(v) && v != p.NA) return false;
                }
                break;
        }
    }
    return true;
}

}  // namespace

bool view_standard_table(nb::handle df, std::span<const layout::Column> layout, TableView &out) {
    const Pd &p = pd_objects();
    if (!p.ok || (PyObject *) Py_TYPE(df.ptr()) != p.DataFrame) return false;
    std::vector<int> slot;
    return standard_slots(df, layout, slot) && view_slots(df, slot, layout, out);
}

bool view_columns(nb::handle df, std::span<const layout::Column> wanted, TableView &out) {
    const Pd &p = pd_objects();
    if (!p.ok || (PyObject *) Py_TYPE(df.ptr()) != p.DataFrame) return false;
    std::vector<int> slot;
    return named_slots(df, wanted, slot) && view_slots(df, slot, wanted, out);
}

// ---------------------------------------------------------------------------

struct TableBuilder::Group {
    layout::Kind kind;
    std::vector<int> columns;
    nb::object array;  // (k, n) for numbers and dates, (n,) for text
    char *data = nullptr;
    Py_buffer buf{};
    bool has_buf = false;
    ~Group() {
        if (has_buf) PyBuffer_Release(&buf);
    }
};

namespace {

// BlockPlacement of a group of columns, made once per layout and group.
nb::handle placement_for(std::span<const layout::Column> layout, const std::vector<int> &columns) {
    struct Entry {
        const layout::Column *layout;
        std::vector<int> columns;
        PyObject *placement;
    };
    static std::vector<Entry> *cache = new std::vector<Entry>;
    for (const Entry &e : *cache)
        if (e.layout == layout.data() && e.columns == columns) return e.placement;
    const Pd &p = pd_objects();
    bool contiguous = true;
    for (std::size_t i = 1; i < columns.size(); ++i) contiguous &= columns[i] == columns[i - 1] + 1;
    nb::object arg;
    if (contiguous) {
        arg = steal(PySlice_New(nb::int_(columns.front()).ptr(), nb::int_(columns.back() + 1).ptr(), nullptr));
    } else {
        nb::list l;
        for (int c : columns) l.append(c);
        arg = getattr(import("numpy"), "array")(l, nb::arg("dtype") = "intp");
    }
    nb::object placement = steal(PyObject_CallOneArg(p.BlockPlacement, arg.ptr()));
    cache->push_back(Entry{layout.data(), columns, placement.release().ptr()});
    return cache->back().placement;
}

// The columns Index of a layout (one new Index per table).
nb::object columns_index(std::span<const layout::Column> layout) {
    struct Entry {
        const layout::Column *layout;
        PyObject *index;
    };
    static std::vector<Entry> *cache = new std::vector<Entry>;
    PyObject *index = nullptr;
    for (const Entry &e : *cache)
        if (e.layout == layout.data()) index = e.index;
    if (!index) {
        nb::list names;
        for (const layout::Column &c : layout) names.append(nb::str(c.name));
        nb::object idx = steal(PyObject_CallOneArg(pd_objects().Index, names.ptr()));
        cache->push_back(Entry{layout.data(), idx.release().ptr()});
        index = cache->back().index;
    }
    // a new Index over its own copy of the names: the array is writable
    // (columns.values), and a table must not share it with every later one
    return nb::handle(pd_objects().index_simple_new)(getattr(getattr(nb::handle(index), "_values"), "copy")());
}

}  // namespace

TableBuilder::TableBuilder(std::span<const layout::Column> layout, Py_ssize_t nrows)
    : layout_(layout), nrows_(nrows), group_of_(layout.size(), -1), row_in_group_(layout.size(), 0) {
    const Pd &p = pd_objects();
    if (!p.ok) raise(PyExc_RuntimeError, "table builder used without the pandas internals");
    try {
        // numbers, dates and flags: one block per type; text: one block per column
        for (int c = 0; c < (int) layout.size(); ++c) {
            const layout::Kind k = layout[(size_t) c].kind;
            int g = -1;
            if (k != layout::Kind::text)
                for (int i = 0; i < (int) groups_.size(); ++i)
                    if (groups_[(size_t) i]->kind == k) g = i;
            if (g < 0) {
                groups_.push_back(new Group{k, {}, {}});
                g = (int) groups_.size() - 1;
            }
            row_in_group_[(size_t) c] = (int) groups_[(size_t) g]->columns.size();
            groups_[(size_t) g]->columns.push_back(c);
            group_of_[(size_t) c] = g;
        }
        for (Group *g : groups_) {
            PyObject *dtype = nullptr;
            switch (g->kind) {
                case layout::Kind::int64:
                case layout::Kind::date: dtype = p.dt_int64; break;
                case layout::Kind::float64: dtype = p.dt_float64; break;
                case layout::Kind::flag: dtype = p.dt_bool; break;
                case layout::Kind::text: dtype = p.dt_object; break;
            }
            nb::object shape = g->kind == layout::Kind::text
                                   ? nb::object(nb::make_tuple(nrows))
                                   : nb::object(nb::make_tuple((Py_ssize_t) g->columns.size(), nrows));
            g->array = steal(PyObject_CallFunctionObjArgs(p.np_empty, shape.ptr(), dtype, nullptr));
            check(PyObject_GetBuffer(g->array.ptr(), &g->buf, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS));
            g->has_buf = true;
            g->data = (char *) g->buf.buf;
        }
    } catch (...) {
        for (Group *g : groups_) delete g;
        groups_.clear();
        throw;
    }
}

TableBuilder::~TableBuilder() {
    for (Group *g : groups_) delete g;
}

std::int64_t *TableBuilder::int64_col(int c) {
    Group *g = groups_[(size_t) group_of_[(size_t) c]];
    return reinterpret_cast<std::int64_t *>(g->data) + (Py_ssize_t) row_in_group_[(size_t) c] * nrows_;
}

double *TableBuilder::float64_col(int c) {
    Group *g = groups_[(size_t) group_of_[(size_t) c]];
    return reinterpret_cast<double *>(g->data) + (Py_ssize_t) row_in_group_[(size_t) c] * nrows_;
}

bool *TableBuilder::flag_col(int c) {
    Group *g = groups_[(size_t) group_of_[(size_t) c]];
    return reinterpret_cast<bool *>(g->data) + (Py_ssize_t) row_in_group_[(size_t) c] * nrows_;
}

ColumnView TableBuilder::column(int c) const {
    const Group *g = groups_[(size_t) group_of_[(size_t) c]];
    ColumnView v;
    switch (layout_[(size_t) c].kind) {
        case layout::Kind::int64: v.type = ColumnView::Type::int64; break;
        case layout::Kind::float64: v.type = ColumnView::Type::float64; break;
        case layout::Kind::flag: v.type = ColumnView::Type::boolean; break;
        case layout::Kind::date: v.type = ColumnView::Type::date_ns; break;
        case layout::Kind::text: v.type = ColumnView::Type::text; break;
    }
    v.stride = g->kind == layout::Kind::flag ? 1 : 8;
    v.base = g->data + (Py_ssize_t) row_in_group_[(size_t) c] * nrows_ * v.stride;
    return v;
}

void TableBuilder::set_text(int c, Py_ssize_t i, PyObject *value) {
    Group *g = groups_[(size_t) group_of_[(size_t) c]];
    PyObject **slot = reinterpret_cast<PyObject **>(g->data) + i;
    Py_INCREF(value);
    Py_XSETREF(*slot, value);
}

nb::object TableBuilder::finish(nb::handle text_dtype) {
    const Pd &p = pd_objects();
    nb::object blocks = steal(PyTuple_New((Py_ssize_t) groups_.size()));
    nb::object ndim2 = nb::int_(2);
    for (std::size_t gi = 0; gi < groups_.size(); ++gi) {
        Group *g = groups_[gi];
        PyBuffer_Release(&g->buf);
        g->has_buf = false;
        nb::object values;
        PyObject *klass = p.numpy_block;
        switch (g->kind) {
            case layout::Kind::date: {
                nb::object dates = getattr(g->array, "view")(nb::handle(p.dt_date));
                values = nb::handle(p.datetime_simple_new)(dates, nb::arg("dtype") = nb::handle(p.dt_date));
                klass = p.datetime_block;
                break;
            }
            case layout::Kind::text:
                if (text_dtype.is_none()) {  // generic objects: a (1, n) block
                    values = getattr(g->array, "reshape")(1, nrows_);
                    break;
                }
                values = nb::handle(p.string_simple_new)(g->array, text_dtype);
                klass = p.extension_block;
                break;
            default: values = g->array; break;
        }
        // Block(values, placement=..., ndim=2), as new_block makes it
        nb::handle placement = placement_for(layout_, g->columns);
        PyObject *args[4] = {nullptr, values.ptr(), placement.ptr(), ndim2.ptr()};
        PyObject *blk = PyObject_Vectorcall(klass, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, p.block_kwnames);
        if (!blk) throw_current();
        PyTuple_SET_ITEM(blocks.ptr(), (Py_ssize_t) gi, blk);
    }
    nb::object range = steal(PyObject_CallFunction((PyObject *) &PyRange_Type, "n", nrows_));
    nb::object index = steal(PyObject_CallOneArg(p.range_simple_new, range.ptr()));
    nb::list axes;
    axes.append(columns_index(layout_));
    axes.append(index);
    nb::object mgr = nb::handle(p.BlockManager)(blocks, axes, nb::arg("verify_integrity") = false);
    return nb::handle(p.from_mgr)(mgr, axes);
}

// ---------------------------------------------------------------------------
// The booking state in standard tables
// ---------------------------------------------------------------------------

namespace {

namespace rc = layout::result_col;
namespace pc = layout::position_col;

std::int64_t result_int(const core::ResultRow &row, int c) {
    switch (c) {
        case rc::DATE: return row.date_ns;
        case rc::PRICE: return row.price;
        case rc::ORDER: return row.order;
        case rc::QTY: return row.qty;
        case rc::TRADE_PRICE: return row.trade_price;
        case rc::POSITION: return row.position;
        case rc::FEE: return row.fee;
        case rc::TRADE_TAX: return row.trade_tax;
        case rc::SLIPPAGE: return row.slippage;
        case rc::CASHFLOW: return row.cashflow;
        case rc::CASH: return row.cash;
        case rc::HIST_VALUE: return row.hist_value;
        case rc::STOCK_VALUE: return row.stock_value;
        case rc::TOTAL_VALUE: return row.total_value;
        case rc::REAL_PROFIT: return row.real_profit;
        case rc::UNREAL_PROFIT: return row.unreal_profit;
        case rc::PROFIT: return row.profit;
        case rc::HIGHWATERMARK: return row.highwatermark;
        case rc::DRAWDOWN: return row.drawdown;
        default: return 0;
    }
}

}  // namespace

std::vector<core::Lot> read_lots(const TableView &pv) {
    std::vector<core::Lot> lots((size_t) pv.nrows);
    for (Py_ssize_t i = 0; i < pv.nrows; ++i) {
        core::Lot &l = lots[(size_t) i];
        l.date_ns = pv.cols[pc::DATE].i64(i);
        l.qty = pv.cols[pc::QTY].i64(i);
        l.trade_price = pv.cols[pc::TRADE_PRICE].i64(i);
        l.hist_value = pv.cols[pc::HIST_VALUE].i64(i);
        l.fee = pv.cols[pc::FEE].i64(i);
        l.not_delete = pv.cols[pc::NOT_DELETE].flag(i);
    }
    return lots;
}

std::vector<PyObject *> text_cells(const TableView &table, int column) {
    std::vector<PyObject *> cells((size_t) table.nrows);
    const ColumnView &cv = table.cols[(size_t) column];
    for (Py_ssize_t i = 0; i < table.nrows; ++i) cells[(size_t) i] = cv.obj(i);
    return cells;
}

core::PriorState read_prior(const TableView &rv) {
    core::PriorState prior;
    if (rv.nrows == 0) return prior;
    const Py_ssize_t last = rv.nrows - 1;
    prior.has_rows = true;
    prior.cash = rv.cols[rc::CASH].i64(last);
    prior.total_value = rv.cols[rc::TOTAL_VALUE].i64(last);
    prior.profit = rv.cols[rc::PROFIT].i64(last);
    prior.highwatermark = rv.cols[rc::HIGHWATERMARK].i64(last);
    return prior;
}

nb::object initial_cash_of(const TableView &rv) {
    const ColumnView &date = rv.cols[rc::DATE];
    std::vector<std::int64_t> copied;
    std::span<const std::int64_t> dates;
    if (date.stride == sizeof(std::int64_t) && reinterpret_cast<std::uintptr_t>(date.base) % alignof(std::int64_t) == 0) {
        dates = std::span(reinterpret_cast<const std::int64_t *>(date.base), (size_t) rv.nrows);
    } else {
        copied.resize((size_t) rv.nrows);
        for (Py_ssize_t i = 0; i < rv.nrows; ++i) copied[(size_t) i] = date.i64(i);
        dates = copied;
    }
    const Py_ssize_t first = (Py_ssize_t) core::first_row_in_date_order(dates);
    const nb::int_ cash(rv.cols[rc::CASH].i64(first)), cashflow(rv.cols[rc::CASHFLOW].i64(first));
    return steal(PyNumber_Subtract(cash.ptr(), cashflow.ptr()));
}

std::vector<PyObject *> carry_symbols(std::span<PyObject *const> before, std::span<const std::ptrdiff_t> source,
                                      PyObject *symbol) {
    std::vector<PyObject *> after(source.size());
    for (std::size_t k = 0; k < source.size(); ++k) after[k] = source[k] >= 0 ? before[(size_t) source[k]] : symbol;
    return after;
}

void put_result_head(TableBuilder &tb, const TableView &head) {
    const Py_ssize_t n = head.nrows;
    for (int c = 0; c < (int) layout::kResultColumns; ++c) {
        const ColumnView &src = head.cols[(size_t) c];
        switch (layout::kResult[c].kind) {
            case layout::Kind::int64:
            case layout::Kind::date: {
                std::int64_t *dst = tb.int64_col(c);
                if (src.stride == 8) {
                    if (n) std::memcpy(dst, src.base, (size_t) n * 8);
                } else {
                    for (Py_ssize_t i = 0; i < n; ++i) dst[i] = src.i64(i);
                }
                break;
            }
            case layout::Kind::float64: {
                double *dst = tb.float64_col(c);
                for (Py_ssize_t i = 0; i < n; ++i) dst[i] = src.f64(i);
                break;
            }
            case layout::Kind::text:
                for (Py_ssize_t i = 0; i < n; ++i) tb.set_text(c, i, src.obj(i));
                break;
            case layout::Kind::flag: break;
        }
    }
}

void put_result_rows(TableBuilder &tb, Py_ssize_t at, std::span<const core::ResultRow> rows, nb::handle symbol) {
    const Py_ssize_t m = (Py_ssize_t) rows.size();
    for (int c = 0; c < (int) layout::kResultColumns; ++c) {
        switch (layout::kResult[c].kind) {
            case layout::Kind::int64:
            case layout::Kind::date: {
                std::int64_t *dst = tb.int64_col(c) + at;
                for (Py_ssize_t k = 0; k < m; ++k) dst[k] = result_int(rows[(size_t) k], c);
                break;
            }
            case layout::Kind::float64: {
                double *dst = tb.float64_col(c) + at;
                for (Py_ssize_t k = 0; k < m; ++k) dst[k] = rows[(size_t) k].avg_price;
                break;
            }
            case layout::Kind::text:
                for (Py_ssize_t k = 0; k < m; ++k) tb.set_text(c, at + k, symbol.ptr());
                break;
            case layout::Kind::flag: break;
        }
    }
}

nb::object build_result(const TableView &head, std::span<const core::ResultRow> rows, nb::handle symbol,
                        nb::handle text_dtype) {
    TableBuilder tb(layout::kResult, head.nrows + (Py_ssize_t) rows.size());
    put_result_head(tb, head);
    put_result_rows(tb, head.nrows, rows, symbol);
    return tb.finish(text_dtype);
}

nb::object build_position(std::span<const core::Lot> lots, std::span<PyObject *const> symbols,
                          nb::handle text_dtype) {
    const Py_ssize_t m = (Py_ssize_t) lots.size();
    TableBuilder tb(layout::kPosition, m);
    std::int64_t *date = tb.int64_col(pc::DATE), *qty = tb.int64_col(pc::QTY),
                 *tp = tb.int64_col(pc::TRADE_PRICE), *hv = tb.int64_col(pc::HIST_VALUE),
                 *fee = tb.int64_col(pc::FEE);
    bool *keep = tb.flag_col(pc::NOT_DELETE);
    for (Py_ssize_t k = 0; k < m; ++k) {
        const core::Lot &l = lots[(size_t) k];
        date[k] = l.date_ns;
        qty[k] = l.qty;
        tp[k] = l.trade_price;
        hv[k] = l.hist_value;
        fee[k] = l.fee;
        keep[k] = l.not_delete;
        tb.set_text(pc::SYMBOL, k, symbols[(size_t) k]);
    }
    return tb.finish(text_dtype);
}

}  // namespace hv::backtest
