// New tables, assembled from one block per column type as pandas assembles
// the tables that it makes itself.
#include "parts.hpp"

namespace hv::tables {

namespace {

const Parts &parts_for_tables() {
    const Parts &p = parts();
    if (!p.tables_missing.empty()) raise(PyExc_RuntimeError, "table made without the pandas internals");
    return p;
}

bool numbers(Type t) { return t != Type::text && t != Type::object; }

// The block placement of columns: a slice when they stand side by side.
nb::object placement_of(const std::vector<int> &columns) {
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
    return steal(PyObject_CallOneArg(parts_for_tables().BlockPlacement, arg.ptr()));
}

PyObject *numpy_dtype(Type t) {
    const Parts &p = parts();
    switch (t) {
        case Type::int64:
        case Type::date_ns:
        case Type::date_us: return p.dt_int64;
        case Type::float64: return p.dt_float64;
        case Type::boolean: return p.dt_bool;
        case Type::text:
        case Type::object: return p.dt_object;
    }
    return p.dt_object;
}

}  // namespace

Layout::Layout(std::vector<Column> columns)
    : group_of_(columns.size(), -1), row_in_group_(columns.size(), 0) {
    const Parts &p = parts_for_tables();
    nb::list names;
    for (int c = 0; c < (int) columns.size(); ++c) {
        const Type t = columns[(size_t) c].type;
        names.append(columns[(size_t) c].name);
        int g = -1;
        if (numbers(t))
            for (int i = 0; i < (int) groups_.size(); ++i)
                if (groups_[(size_t) i].type == t) g = i;
        if (g < 0) {
            groups_.push_back(Group{t, {}, {}});
            g = (int) groups_.size() - 1;
        }
        row_in_group_[(size_t) c] = (int) groups_[(size_t) g].columns.size();
        groups_[(size_t) g].columns.push_back(c);
        group_of_[(size_t) c] = g;
    }
    for (Group &g : groups_) g.placement = placement_of(g.columns);
    labels_ = steal(PyObject_CallFunctionObjArgs(p.np_array, names.ptr(), p.dt_object, nullptr));
    names_ = steal(PyList_AsTuple(names.ptr()));
}

Maker::Maker(const Layout &layout, Py_ssize_t nrows) : layout_(layout), nrows_(nrows) {
    const Parts &p = parts_for_tables();
    blocks_.resize(layout.groups_.size());
    try {
        for (std::size_t gi = 0; gi < blocks_.size(); ++gi) {
            const Layout::Group &g = layout.groups_[gi];
            Block &b = blocks_[gi];
            nb::object shape = numbers(g.type) ? nb::object(nb::make_tuple((Py_ssize_t) g.columns.size(), nrows))
                                               : nb::object(nb::make_tuple(nrows));
            b.array = steal(PyObject_CallFunctionObjArgs(p.np_empty, shape.ptr(), numpy_dtype(g.type), nullptr));
            check(PyObject_GetBuffer(b.array.ptr(), &b.buf, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS));
            b.has_buf = true;
            b.data = (char *) b.buf.buf;
        }
    } catch (...) {
        for (Block &b : blocks_)
            if (b.has_buf) PyBuffer_Release(&b.buf);
        throw;
    }
}

Maker::~Maker() {
    for (Block &b : blocks_)
        if (b.has_buf) PyBuffer_Release(&b.buf);
}

char *Maker::column_data(int c, std::size_t itemsize) const {
    const Block &b = blocks_[(size_t) layout_.group_of_[(size_t) c]];
    return b.data + (Py_ssize_t) layout_.row_in_group_[(size_t) c] * nrows_ * (Py_ssize_t) itemsize;
}

std::int64_t *Maker::int64s(int c) { return reinterpret_cast<std::int64_t *>(column_data(c, 8)); }
double *Maker::float64s(int c) { return reinterpret_cast<double *>(column_data(c, 8)); }
bool *Maker::flags(int c) { return reinterpret_cast<bool *>(column_data(c, 1)); }

void Maker::set_object(int c, Py_ssize_t row, PyObject *value) {
    PyObject **slot = reinterpret_cast<PyObject **>(column_data(c, sizeof(PyObject *))) + row;
    Py_INCREF(value);
    Py_XSETREF(*slot, value);
}

void Maker::set_objects(int c, Py_ssize_t from, PyObject *const *values, Py_ssize_t count) {
    PyObject **slot = reinterpret_cast<PyObject **>(column_data(c, sizeof(PyObject *))) + from;
    for (Py_ssize_t i = 0; i < count; ++i) {  // rows from..from+count-1, within the table (the caller's)
        Py_INCREF(values[i]);
        Py_XSETREF(slot[i], values[i]);
    }
}

ColumnArray Maker::column(int c) const {
    ColumnArray v;
    v.type = layout_.groups_[(size_t) layout_.group_of_[(size_t) c]].type;
    const bool objects = v.type == Type::text || v.type == Type::object;
    v.stride = v.type == Type::boolean ? 1 : objects ? (Py_ssize_t) sizeof(PyObject *) : 8;
    v.base = column_data(c, (std::size_t) v.stride);
    return v;
}

nb::object Maker::finish(nb::handle text_dtype) {
    const Parts &p = parts();
    const Held text_held = text_dtype.is_none() ? Held::none : held_by(text_dtype);
    if (!text_dtype.is_none() && text_held == Held::none)
        raise(PyExc_RuntimeError, "text made of a type that is not made here");
    const nb::object label_type = text_types().labels;
    if (!label_type.is_none() && !is_text_dtype(label_type))
        raise(PyExc_RuntimeError, "column labels of a type that is not made here");
    nb::object arrow_block;  // the block class that pandas gives text held by pyarrow
    nb::object blocks = steal(PyTuple_New((Py_ssize_t) blocks_.size()));
    nb::object ndim2 = nb::int_(2);
    for (std::size_t gi = 0; gi < blocks_.size(); ++gi) {
        Block &b = blocks_[gi];
        const Layout::Group &g = layout_.groups_[gi];
        PyBuffer_Release(&b.buf);
        b.has_buf = false;
        nb::object values;
        PyObject *klass = nullptr;
        switch (g.type) {
            case Type::int64: values = b.array, klass = p.int64_block; break;
            case Type::float64: values = b.array, klass = p.float64_block; break;
            case Type::boolean: values = b.array, klass = p.bool_block; break;
            case Type::date_ns:
            case Type::date_us: {
                const nb::handle unit(g.type == Type::date_ns ? p.dt_date : p.dt_date_us);
                nb::object dates = getattr(b.array, "view")(unit);
                values = nb::handle(p.datetime_simple_new)(dates, nb::arg("dtype") = unit);
                klass = g.type == Type::date_ns ? p.date_block : p.date_us_block;
                break;
            }
            case Type::text:
                if (text_held == Held::python) {
                    values = text_array(b.array, text_dtype);
                    klass = p.string_block;
                    break;
                }
                if (text_held == Held::arrow) {
                    values = text_array(b.array, text_dtype);
                    if (!arrow_block.is_valid())
                        arrow_block = steal(PyObject_CallOneArg(p.block_type, text_dtype.ptr()));
                    klass = arrow_block.ptr();
                    break;
                }
                [[fallthrough]];
            case Type::object:
                values = getattr(b.array, "reshape")(1, nrows_);
                klass = p.object_block;
                break;
        }
        // Block(values, placement=..., ndim=2), as pandas' new_block makes it
        PyObject *args[4] = {nullptr, values.ptr(), g.placement.ptr(), ndim2.ptr()};
        PyObject *blk = PyObject_Vectorcall(klass, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, p.block_kwnames);
        if (!blk) throw_current();
        PyTuple_SET_ITEM(blocks.ptr(), (Py_ssize_t) gi, blk);
    }
    // the labels on an array of their own: an object array is writable
    // (columns.values), and a table must not share it with every later one;
    // labels held by pyarrow are made once, each table's array a copy on the
    // same (immutable) pyarrow data
    nb::object labels;
    if (label_type.is_none())
        labels = getattr(layout_.labels_, "copy")();
    else if (held_by(label_type) == Held::arrow)
        labels = getattr(arrow_labels(layout_.names_, layout_.labels_, label_type), "copy")();
    else
        labels = text_array(getattr(layout_.labels_, "copy")(), label_type);
    nb::object columns = steal(PyObject_CallOneArg(p.index_simple_new, labels.ptr()));
    nb::object range = steal(PyObject_CallFunction((PyObject *) &PyRange_Type, "n", nrows_));
    nb::object index = steal(PyObject_CallOneArg(p.range_simple_new, range.ptr()));
    nb::list axes;
    axes.append(columns);
    axes.append(index);
    nb::object mgr = nb::handle(p.BlockManager)(blocks, axes, nb::arg("verify_integrity") = false);
    return nb::handle(p.from_mgr)(mgr, axes);
}

}  // namespace hv::tables
