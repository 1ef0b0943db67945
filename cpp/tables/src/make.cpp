// New tables, assembled from one block per column type as pandas assembles
// the tables that it makes itself.
#include "parts.hpp"

#include <halvik/pyexpr.hpp>

namespace hv::tables {

namespace {

// Raises a Python RuntimeError unless the pandas internals for tables were found. Layout and Maker
// both go through it in their constructors, so finish, a member of a constructed Maker, can take
// parts() directly.
const Parts &parts_for_tables() {
    const Parts &p = parts();
    if (!p.tables_missing.empty()) raise(PyExc_RuntimeError, "table made without the pandas internals");
    return p;
}

// True for the types whose columns share one 2-D block per type. Dates count, being held as int64
// until finish; each text or object column gets a block to itself.
bool numbers(Type t) { return t != Type::text && t != Type::object; }

// The block placement of columns: a slice when they stand side by side.
nb::object placement_of(const std::vector<int> &columns) {
    // Columns 2, 3, 4 give slice(2, 5), and columns 0, 3 the intp array [0, 3]. A single column
    // counts as side by side. The list must not be empty, which holds for a group since it is
    // given a column as soon as it is made.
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

// The dtype in which a group's memory is allocated, not the one pandas sees in the end: dates are
// int64 here and text is objects, and finish wraps both.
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

// Groups the columns in order of first appearance. For int64, text, int64, float64, text the
// groups are {0, 2}, {1}, {3}, {4}, so group_of_ is 0, 1, 0, 2, 3 and row_in_group_ is 0, 0, 1, 0,
// 0. Columns ascend within a group, which placement_of relies on to find a run.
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
    // Only now are the groups complete. Each placement is made once and given to the blocks of
    // every table of this layout, and read_as_made later looks for this very object in the block.
    for (Group &g : groups_) g.placement = placement_of(g.columns);
    // The array is copied for each table's labels, while the tuple stays here as the reference.
    // Both hold the same str objects, so read_as_made can compare names by pointer.
    labels_ = steal(PyObject_CallFunctionObjArgs(p.np_array, names.ptr(), p.dt_object, nullptr));
    names_ = steal(PyList_AsTuple(names.ptr()));
}

// Allocates one array per group, (columns, nrows) for numbers and (nrows) for text and objects,
// and keeps a writable buffer on each so that cells are written straight into numpy's memory. The
// number arrays start uninitialised: every cell of theirs must be written before finish.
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
        // The destructor does not run for an object whose constructor throws, so the buffers taken
        // so far are released here. has_buf tells them from the blocks not reached.
        for (Block &b : blocks_)
            if (b.has_buf) PyBuffer_Release(&b.buf);
        throw;
    }
}

// Releases what finish has not: finish clears has_buf as it lets each buffer go, so a Maker
// dropped half filled gives its buffers back once.
Maker::~Maker() {
    for (Block &b : blocks_)
        if (b.has_buf) PyBuffer_Release(&b.buf);
}

// Each column is one contiguous row of its block. With 5 rows, the second int64 column of a group
// starts at 1 * 5 * 8 = 40 bytes. A text or object column is always row 0 of its own array, so its
// offset is 0.
char *Maker::column_data(int c, std::size_t itemsize) const {
    const Block &b = blocks_[(size_t) layout_.group_of_[(size_t) c]];
    return b.data + (Py_ssize_t) layout_.row_in_group_[(size_t) c] * nrows_ * (Py_ssize_t) itemsize;
}

// Date columns are written through int64s too, as counts in their own unit. None of these
// accessors checks the column's type: the caller must pick the one that fits the layout, and stay
// below nrows.
std::int64_t *Maker::int64s(int c) { return reinterpret_cast<std::int64_t *>(column_data(c, 8)); }
double *Maker::float64s(int c) { return reinterpret_cast<double *>(column_data(c, 8)); }
bool *Maker::flags(int c) { return reinterpret_cast<bool *>(column_data(c, 1)); }

// Takes a reference of its own to `value`, before letting go of what the slot held, so putting the
// same object in again is harmless. The slot may be null or hold an object already.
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

// A view of the Maker's own memory, not a copy, usable while the array behind it lives. The cells
// of a column are adjacent, so the stride is just the item size.
ColumnArray Maker::column(int c) const {
    ColumnArray v;
    v.type = layout_.groups_[(size_t) layout_.group_of_[(size_t) c]].type;
    const bool objects = v.type == Type::text || v.type == Type::object;
    v.stride = v.type == Type::boolean ? 1 : objects ? (Py_ssize_t) sizeof(PyObject *) : 8;
    v.base = column_data(c, (std::size_t) v.stride);
    return v;
}

nb::object Maker::finish(nb::handle text_dtype) { return finish(text_dtype, nullptr); }

// Wraps the filled arrays in blocks and assembles manager and table around them, without copying
// the numbers. With `made` it also records every object used, for read_as_made. Call it once per
// Maker: another call would build a second table on the same arrays.
nb::object Maker::finish(nb::handle text_dtype, std::shared_ptr<MadeParts> *made) {
    const Parts &p = parts();
    std::shared_ptr<MadeParts> rec;  // what is made, when asked for
    bool recorded = made != nullptr;  // (text held by pyarrow is not)
    if (made) {
        // Emptied first, and set only at the very end, so that after an exception or with text
        // held by pyarrow the caller finds null and not an earlier table's record.
        made->reset();
        rec = std::make_shared<MadeParts>();
        // A plain pointer: the layout must outlive the record.
        rec->layout = &layout_;
        rec->nrows = nrows_;
        rec->text_dtype = nb::borrow(text_dtype);
        rec->made_blocks.resize(blocks_.size());
    }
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
        // The array itself stays referenced, so b.data remains a valid address for the record
        // after the buffer is gone.
        PyBuffer_Release(&b.buf);
        b.has_buf = false;
        nb::object values;
        PyObject *klass = nullptr;
        MadeParts::Block scratch;  // (not kept when nothing is recorded)
        MadeParts::Block &mb = rec ? rec->made_blocks[gi] : scratch;
        mb.array = b.array;
        mb.data = b.data;
        switch (g.type) {
            case Type::int64: values = b.array, klass = p.int64_block; break;
            case Type::float64: values = b.array, klass = p.float64_block; break;
            case Type::boolean: values = b.array, klass = p.bool_block; break;
            case Type::date_ns:
            case Type::date_us: {
                // The view reinterprets the int64 counts as datetime64 of the group's unit without
                // a copy; the smallest int64 is numpy's NaT.
                const nb::handle unit(g.type == Type::date_ns ? p.dt_date : p.dt_date_us);
                nb::object dates = getattr(b.array, "view")(unit);
                values = nb::handle(p.datetime_simple_new)(dates, nb::arg("dtype") = unit);
                mb.view = dates;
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
                    // read_as_made reads text through pointers to Python objects, which pyarrow's
                    // data does not have, so one such column leaves the whole table unrecorded.
                    recorded = false;
                    values = text_array(b.array, text_dtype);
                    // Looked up at the first such column and reused for the rest. arrow_block owns
                    // the class while klass only borrows it.
                    if (!arrow_block.is_valid())
                        arrow_block = steal(PyObject_CallOneArg(p.block_type, text_dtype.ptr()));
                    klass = arrow_block.ptr();
                    break;
                }
                [[fallthrough]];
            case Type::object:
                // pandas holds an object block as 2-D, one row per column, hence (1, nrows). Text
                // comes here when text_dtype is None.
                values = getattr(b.array, "reshape")(1, nrows_);
                klass = p.object_block;
                mb.array = values;  // (a view of the same objects, as the block holds them)
                break;
        }
        mb.values = values;
        // Block(values, placement=..., ndim=2), as pandas' new_block makes it
        PyObject *args[4] = {nullptr, values.ptr(), g.placement.ptr(), ndim2.ptr()};
        // One positional argument, the values, then the two named in block_kwnames. The offset
        // flag lets the callee borrow the slot before the arguments, which is why args starts with
        // a spare entry.
        PyObject *blk = PyObject_Vectorcall(klass, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, p.block_kwnames);
        if (!blk) throw_current();
        // The tuple takes over the reference to the block. Slots not yet filled are null, so an
        // exception midway still lets the tuple be freed.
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
    // With the check off, pandas does not compare blocks with axes, so the layout has to guarantee
    // it: every column is in exactly one group and every block has nrows rows.
    nb::object mgr = nb::handle(p.BlockManager)(blocks, axes, nb::arg("verify_integrity") = false);
    nb::object table = nb::handle(p.from_mgr)(mgr, axes);
    // The record owns references to these objects, so none of their addresses can be reused while
    // it lives, and comparing by identity in read_as_made stays meaningful.
    if (recorded) {
        rec->mgr = mgr;
        rec->blocks = blocks;
        rec->columns = columns;
        rec->index = index;
        // labels held by pyarrow: their data (pyarrow's arrays do not change)
        rec->labels = !label_type.is_none() && held_by(label_type) == Held::arrow
                          ? attr(labels, HV_STR("_pa_array"))
                          : labels;
        *made = std::move(rec);
    }
    return table;
}

namespace {

// Is `arr` (a numpy array) still the array at `data` of `shape`, C-ordered,
// of the 8-byte or 1-byte numbers or objects (`format`) made?
bool same_array(nb::handle arr, const char *data, std::initializer_list<Py_ssize_t> shape, char format,
                Py_ssize_t itemsize) {
    Py_buffer b;
    // An array that gives no such buffer counts as changed: the error is cleared and the answer is
    // false.
    if (PyObject_GetBuffer(arr.ptr(), &b, PyBUF_STRIDES | PyBUF_FORMAT) < 0) {
        PyErr_Clear();
        return false;
    }
    const char *f = b.format ? b.format : "B";
    // A leading '@' or '=' only states native byte order. Where C long has 8 bytes numpy calls
    // int64 'l' and not 'q', so both are accepted, and the item size below rules out a shorter
    // long.
    if (f[0] == '@' || f[0] == '=') ++f;
    const bool kind = f[1] == '\0' && (f[0] == format || (format == 'q' && f[0] == 'l'));
    bool ok = kind && b.itemsize == itemsize && (const char *) b.buf == data && b.ndim == (int) shape.size();
    bool empty = false;
    for (int d = 0; ok && d < b.ndim; ++d) {  // d < ndim == shape.size()
        ok = b.shape[d] == shape.begin()[d];
        empty = empty || b.shape[d] == 0;
    }
    Py_ssize_t step = itemsize;  // (an empty array has nothing to read: its steps do not matter)
    // From the last dimension outwards: for shape {2, 5} of 8-byte items the strides must be 8,
    // then 40.
    for (int d = (int) shape.size() - 1; ok && !empty && d >= 0; --d) {
        ok = b.strides[d] == step;
        step *= b.shape[d];
    }
    PyBuffer_Release(&b);
    return ok;
}

// The object `attr_name` of `o` is `want`.
bool attr_is(nb::handle o, PyObject *attr_name, nb::handle want) {
    PyObject *v = PyObject_GetAttr(o.ptr(), attr_name);
    if (!v) {
        PyErr_Clear();
        return false;
    }
    // Identity, not equality, so no Python comparison runs. It is taken before the reference is
    // dropped, as that may free the object.
    const bool same = v == want.ptr();
    Py_DECREF(v);
    return same;
}

}  // namespace

// Fills `out` with pointers into the arrays finish made, provided the table still consists of the
// recorded objects. Cells changed in place are no obstacle, since the same memory is read. On
// false, `out` may be partly filled and must not be used.
bool read_as_made(nb::handle df, const MadeParts &m, TableArrays &out) {
    const Parts &p = parts();
    if (!p.tables_missing.empty() || (PyObject *) Py_TYPE(df.ptr()) != p.DataFrame || !m.layout) return false;
    // the manager, its blocks and axes as made
    if (!attr_is(df, HV_STR("_mgr"), m.mgr) || !attr_is(m.mgr, HV_STR("blocks"), m.blocks)) return false;
    {
        // The items are compared, not the list: a new index or new column labels put another
        // object in one of the two places.
        nb::object axes = attr(m.mgr, HV_STR("axes"));
        if (!PyList_CheckExact(axes.ptr()) || PyList_GET_SIZE(axes.ptr()) != 2 ||
            PyList_GET_ITEM(axes.ptr(), 0) != m.columns.ptr() || PyList_GET_ITEM(axes.ptr(), 1) != m.index.ptr())
            return false;
    }
    // the column labels: the labels made, each the name put there
    const Layout &L = *m.layout;
    const Py_ssize_t ncols = PyTuple_GET_SIZE(L.names_.ptr());
    {
        // The labels come in three forms: a plain object array, pyarrow data, or a text array over
        // an object array. For pyarrow, identity is enough because its data is immutable; the
        // cells of the others are looked at one by one.
        nb::object held = attr(m.columns, HV_STR("_data"));
        nb::object cells;  // an object array of the names, where they can be changed in place
        if ((PyObject *) Py_TYPE(held.ptr()) == p.ndarray) {
            if (!held.is(m.labels)) return false;
            cells = held;
        } else if (PyObject_TypeCheck(held.ptr(), (PyTypeObject *) p.ArrowStringArray)) {
            if (!attr_is(held, HV_STR("_pa_array"), m.labels)) return false;
        } else {
            if (!held.is(m.labels)) return false;
            cells = attr(held, HV_STR("_ndarray"));
        }
        if (cells.is_valid()) {
            Py_buffer b;
            if (PyObject_GetBuffer(cells.ptr(), &b, PyBUF_STRIDES | PyBUF_FORMAT) < 0) {
                PyErr_Clear();
                return false;
            }
            bool ok = b.ndim == 1 && b.shape[0] == ncols && b.itemsize == (Py_ssize_t) sizeof(PyObject *);
            for (Py_ssize_t i = 0; ok && i < ncols; ++i) {  // i < shape[0] == ncols
                PyObject *name;
                std::memcpy(&name, (const char *) b.buf + i * b.strides[0], sizeof name);
                // By pointer again: an equal name that is another str object also gives false.
                ok = name == PyTuple_GET_ITEM(L.names_.ptr(), i);
            }
            PyBuffer_Release(&b);
            if (!ok) return false;
        }
    }
    // each block as made: the same values, placement and arrays
    const Py_ssize_t n = m.nrows;
    out.nrows = n;
    out.cols.assign((std::size_t) ncols, ColumnArray{});
    if ((std::size_t) PyTuple_GET_SIZE(m.blocks.ptr()) != m.made_blocks.size()) return false;
    for (std::size_t gi = 0; gi < m.made_blocks.size(); ++gi) {  // one made block per group, in the tuple's order
        const MadeParts::Block &mb = m.made_blocks[gi];
        const Layout::Group &g = L.groups_[gi];
        nb::handle blk = PyTuple_GET_ITEM(m.blocks.ptr(), (Py_ssize_t) gi);
        // The tuple being the same does not settle it, since a block's own attributes can be set
        // anew.
        if (!attr_is(blk, HV_STR("values"), mb.values) || !attr_is(blk, HV_STR("mgr_locs"), g.placement)) return false;
        const Py_ssize_t k = (Py_ssize_t) g.columns.size();
        // text made without a text type: a block of objects
        const Type type = g.type == Type::text && m.text_dtype.is_none() ? Type::object : g.type;
        Py_ssize_t itemsize = 8;
        switch (type) {
            case Type::int64:
                if (!same_array(mb.values, mb.data, {k, n}, 'q', 8)) return false;
                break;
            case Type::float64:
                if (!same_array(mb.values, mb.data, {k, n}, 'd', 8)) return false;
                break;
            case Type::boolean:
                itemsize = 1;
                if (!same_array(mb.values, mb.data, {k, n}, '?', 1)) return false;
                break;
            case Type::date_ns:
            case Type::date_us: {
                // the date array over the made int64 array, of that shape still
                if (!attr_is(mb.values, HV_STR("_ndarray"), mb.view)) return false;
                // numpy exports no buffer for datetime64, so same_array cannot take the view; its
                // shape and strides are read as attributes instead. With 2 columns of 5 rows they
                // must be (2, 5) and (40, 8), and the int64 array beneath is then checked by its
                // buffer.
                nb::object shape = attr(mb.view, HV_STR("shape")), strides = attr(mb.view, HV_STR("strides"));
                nb::object base = attr(mb.view, HV_STR("base"));
                if (!base.is(mb.array) || !py::test(shape, nb::make_tuple(k, n), Py_EQ) ||
                    (n > 0 && !py::test(strides, nb::make_tuple(n * 8, (Py_ssize_t) 8), Py_EQ)) ||
                    !same_array(mb.array, mb.data, {k, n}, 'q', 8))
                    return false;
                break;
            }
            case Type::text:  // the "string" type, its objects the array made
                if (!attr_is(mb.values, HV_STR("_ndarray"), mb.array) || !same_array(mb.array, mb.data, {n}, 'O', 8))
                    return false;
                // cv.dtype below is a bare pointer, so `out` holds the type itself.
                out.held.push_back(m.text_dtype);
                break;
            case Type::object:
                if (!same_array(mb.values, mb.data, {1, n}, 'O', 8)) return false;
                break;
        }
        // Keeps the memory under cv.base alive, even when the table is dropped before `out`.
        out.held.push_back(mb.values);
        for (Py_ssize_t j = 0; j < k; ++j) {  // j < k: the group's columns, each within the table
            ColumnArray &cv = out.cols[(std::size_t) g.columns[(std::size_t) j]];
            cv.type = type;
            // The same place as column_data gives, j being the column's row in its group: for j =
            // 1, 5 rows and booleans, 5 bytes in.
            cv.base = mb.data + j * n * itemsize;
            cv.stride = itemsize;
            cv.dtype = type == Type::text ? m.text_dtype.ptr() : nullptr;
        }
    }
    return true;
}

}  // namespace hv::tables
