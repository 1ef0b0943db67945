// The arrays of a table, read from its blocks.
#include "parts.hpp"

#include <limits>

namespace hv::tables {

namespace {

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

bool same_dtype(nb::handle a, PyObject *b) {
    if (a.ptr() == b) return true;
    int r = PyObject_RichCompareBool(a.ptr(), b, Py_EQ);
    if (r < 0) throw_current();
    return r == 1;
}

// Where each column of `df` goes in what is read (slot[i] for column i: a
// position in `names`, or -1 for a column not read).  `in_order`: the
// labels must be `names` exactly; else each of `names` once, anywhere.
bool label_slots(nb::handle df, std::span<const char *const> names, bool in_order, std::vector<int> &slot) {
    const Parts &p = parts();
    nb::object columns = attr(df, HV_STR("columns"));
    if ((PyObject *) Py_TYPE(columns.ptr()) != p.Index) return false;
    // labels of the type that pandas gives them now: a table made under other
    // options goes the general way, which keeps its labels as they are
    nb::object values = attr(columns, HV_STR("_values"));
    const nb::object label_type = text_types().labels;
    if (!label_type.is_none()) {
        if (!same_dtype(attr(values, HV_STR("dtype")), label_type.ptr())) return false;
        // labels held by pyarrow that were made here: their names as made
        nb::object names = arrow_label_names(values);
        values = names.is_none() ? text_objects(values) : names;
    }
    if ((PyObject *) Py_TYPE(values.ptr()) != p.ndarray) return false;
    Py_buffer b;
    if (!get_buffer(values, b, PyBUF_STRIDES | PyBUF_FORMAT)) return false;
    bool ok = b.ndim == 1 && format_of(b) == Fmt::object && (!in_order || b.shape[0] == (Py_ssize_t) names.size());
    std::vector<bool> found(names.size(), false);
    slot.clear();
    for (Py_ssize_t i = 0; ok && i < b.shape[0]; ++i) {
        PyObject *name;
        // i < shape[0] of this 1-D buffer; in order, shape[0] == names.size()
        std::memcpy(&name, (const char *) b.buf + i * b.strides[0], sizeof name);
        ok = PyUnicode_CheckExact(name);
        int at = -1;
        if (ok && in_order) {
            ok = PyUnicode_CompareWithASCIIString(name, names[(size_t) i]) == 0;
            at = (int) i;
        } else if (ok) {
            for (std::size_t j = 0; j < names.size(); ++j)
                if (PyUnicode_CompareWithASCIIString(name, names[j]) == 0) at = (int) j;
            if (at >= 0) {  // at: a j < names.size(), found's size
                ok = !found[(size_t) at];  // a name given twice
                found[(size_t) at] = true;
            }
        }
        slot.push_back(at);
    }
    PyBuffer_Release(&b);
    if (!in_order)
        for (bool f : found) ok = ok && f;
    return ok;
}

// The columns that a block holds, each once and within the table.
bool block_columns(nb::handle blk, std::size_t ncols, std::vector<bool> &seen, std::vector<std::int64_t> &out) {
    out.clear();
    nb::object locs = attr(attr(blk, HV_STR("mgr_locs")), HV_STR("indexer"));
    if (PySlice_Check(locs.ptr())) {
        Py_ssize_t start, stop, step;
        if (PySlice_Unpack(locs.ptr(), &start, &stop, &step) < 0) throw_current();
        PySlice_AdjustIndices((Py_ssize_t) ncols, &start, &stop, step);
        for (Py_ssize_t v = start; step > 0 ? v < stop : v > stop; v += step) out.push_back(v);
    } else {
        Py_buffer lb;
        if (!get_buffer(locs, lb, PyBUF_STRIDES | PyBUF_FORMAT)) return false;
        const bool fmt_ok = lb.ndim == 1 && format_of(lb) == Fmt::int64;
        for (Py_ssize_t i = 0; fmt_ok && i < lb.shape[0]; ++i) {  // i < shape[0] of this 1-D buffer
            std::int64_t v;
            std::memcpy(&v, (const char *) lb.buf + i * lb.strides[0], sizeof v);
            out.push_back(v);
        }
        PyBuffer_Release(&lb);
        if (!fmt_ok) return false;
    }
    bool ok = !out.empty();
    // seen[v] only once 0 <= v < ncols, seen's size (the slice's too: clamped
    // to ncols by AdjustIndices); a caller indexes by `out` only when true
    for (std::int64_t v : out) {
        ok = ok && v >= 0 && v < (std::int64_t) ncols && !seen[(size_t) v];
        if (ok) seen[(size_t) v] = true;
    }
    return ok;
}

// One block's values: the array to read, and whether it is a numpy array
// (its columns' type then from the buffer's format) or of `type`, and
// (columns, rows) or one column of rows; text's type in `dtype`.
bool block_array(nb::handle blk, nb::object &arr, bool &numpy, Type &type, bool &two_d, nb::object &dtype) {
    const Parts &p = parts();
    nb::object values = attr(blk, HV_STR("values"));
    PyObject *vtype = (PyObject *) Py_TYPE(values.ptr());
    two_d = true;
    numpy = vtype == p.ndarray;
    if (numpy) {
        arr = values;
    } else if (vtype == p.DatetimeArray) {
        nb::object dtype = attr(values, HV_STR("dtype"));
        if (same_dtype(dtype, p.dt_date))
            type = Type::date_ns;
        else if (same_dtype(dtype, p.dt_date_us))
            type = Type::date_us;
        else
            return false;
        arr = getattr(attr(values, HV_STR("_ndarray")), "view")(nb::handle(p.dt_int64));
    } else {
        // text held as Python objects, or by pyarrow (read as new objects)
        arr = text_objects(values);
        if (arr.is_none()) return false;
        type = Type::text;
        two_d = false;
        dtype = attr(values, HV_STR("dtype"));
    }
    return true;
}

}  // namespace

TableArrays::~TableArrays() {
    for (Py_buffer &b : buffers) PyBuffer_Release(&b);
}

namespace {

// Reads the columns of `df` that `slot` maps (table column i to column
// slot[i] of `out`, or to none for -1).  Blocks of no column read are
// passed over, whatever they hold.
bool read_slots(nb::handle df, const std::vector<int> &slot, std::size_t nout, TableArrays &out) {
    const Parts &p = parts();
    nb::object mgr = attr(df, HV_STR("_mgr"));
    if ((PyObject *) Py_TYPE(mgr.ptr()) != p.BlockManager) return false;
    const Py_ssize_t nrows = PyObject_Length(df.ptr());
    if (nrows < 0) throw_current();

    const std::size_t ncols = slot.size();
    out.nrows = nrows;  // each column read below has shape nrows (checked per block)
    out.cols.assign(nout, ColumnArray{});
    std::vector<bool> seen(ncols, false), filled(nout, false);
    std::vector<std::int64_t> positions;

    nb::object blocks = attr(mgr, HV_STR("blocks"));
    if (!PyTuple_Check(blocks.ptr())) return false;
    for (Py_ssize_t bi = 0; bi < PyTuple_GET_SIZE(blocks.ptr()); ++bi) {
        nb::handle blk = PyTuple_GET_ITEM(blocks.ptr(), bi);
        if (!block_columns(blk, ncols, seen, positions)) return false;
        bool wanted = false;
        // positions: each < ncols == slot.size(), as block_columns checked
        for (std::int64_t v : positions) wanted = wanted || slot[(size_t) v] >= 0;
        if (!wanted) continue;
        nb::object arr;
        Type type = Type::object;
        bool numpy, two_d;
        nb::object text_dtype;
        if (!block_array(blk, arr, numpy, type, two_d, text_dtype)) return false;
        if (text_dtype.is_valid()) out.held.push_back(text_dtype);
        Py_buffer b;
        if (!get_buffer(arr, b, PyBUF_STRIDES | PyBUF_FORMAT)) return false;
        out.buffers.push_back(b);
        out.held.push_back(arr);
        const Fmt fmt = format_of(b);
        if (numpy) {
            switch (fmt) {
                case Fmt::int64: type = Type::int64; break;
                case Fmt::float64: type = Type::float64; break;
                case Fmt::boolean: type = Type::boolean; break;
                case Fmt::object: type = Type::object; break;
                default: return false;
            }
        } else if (((type == Type::date_ns || type == Type::date_us) && fmt != Fmt::int64) ||
                   (type == Type::text && fmt != Fmt::object)) {
            return false;
        }
        if (two_d) {
            if (b.ndim != 2 || b.shape[0] != (Py_ssize_t) positions.size() || b.shape[1] != nrows) return false;
        } else {
            if (b.ndim != 1 || positions.size() != 1 || b.shape[0] != nrows) return false;
        }
        // j < positions.size() == shape[0] of a 2-D block (checked above); `to`,
        // a slot that is not -1, is a position in `names`, < nout (label_slots)
        for (std::size_t j = 0; j < positions.size(); ++j) {
            const int to = slot[(size_t) positions[j]];
            if (to < 0) continue;
            filled[(size_t) to] = true;
            ColumnArray &cv = out.cols[(size_t) to];
            cv.type = type;
            cv.base = (const char *) b.buf + (two_d ? (Py_ssize_t) j * b.strides[0] : 0);
            cv.stride = two_d ? b.strides[1] : b.strides[0];
            cv.dtype = text_dtype.ptr();
        }
    }
    for (bool s : seen)
        if (!s) return false;
    for (bool f : filled)
        if (!f) return false;
    return true;
}

bool read_named(nb::handle df, std::span<const char *const> names, bool in_order, TableArrays &out) {
    const Parts &p = parts();
    if (!p.tables_missing.empty() || (PyObject *) Py_TYPE(df.ptr()) != p.DataFrame) return false;
    std::vector<int> slot;
    return label_slots(df, names, in_order, slot) && read_slots(df, slot, names.size(), out);
}

}  // namespace

bool read_table(nb::handle df, std::span<const char *const> names, TableArrays &out) {
    return read_named(df, names, true, out);
}

bool read_columns(nb::handle df, std::span<const char *const> names, TableArrays &out) {
    return read_named(df, names, false, out);
}

bool dates_as_ns(TableArrays &t, std::size_t c) {
    // c: a column read (the caller's number of a wanted name); i < nrows, its rows
    ColumnArray &col = t.cols[c];
    if (col.type != Type::date_us) return col.type == Type::date_ns;
    constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
    std::vector<std::int64_t> ns((size_t) t.nrows);
    for (Py_ssize_t i = 0; i < t.nrows; ++i) {
        const std::int64_t us = col.i64(i);
        if (us == kNaT) {
            ns[(size_t) i] = kNaT;
        } else if (__builtin_mul_overflow(us, (std::int64_t) 1000, &ns[(size_t) i]) || ns[(size_t) i] == kNaT) {
            return false;
        }
    }
    t.converted.push_back(std::move(ns));
    col.type = Type::date_ns;
    col.base = reinterpret_cast<const char *>(t.converted.back().data());
    col.stride = sizeof(std::int64_t);
    return true;
}

bool rows_numbered_from_zero(nb::handle df) {
    const Parts &p = parts();
    if (!p.RangeIndex) return false;
    nb::object index = attr(df, HV_STR("index"));
    if ((PyObject *) Py_TYPE(index.ptr()) != p.RangeIndex) return false;
    auto is = [&](PyObject *name, long want) {
        nb::object v = attr(index, name);
        if (!PyLong_CheckExact(v.ptr())) return false;
        int overflow = 0;
        const long x = PyLong_AsLongAndOverflow(v.ptr(), &overflow);
        if (x == -1 && PyErr_Occurred()) throw_current();
        return !overflow && x == want;
    };
    return is(HV_STR("start"), 0) && is(HV_STR("step"), 1);
}

}  // namespace hv::tables
