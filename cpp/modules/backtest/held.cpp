#include "held.hpp"

#include <halvik/core/civil.hpp>
#include <halvik/core/ledger.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

namespace hv::backtest::held {

// ---------------------------------------------------------------------------
// The rows of a result table
// ---------------------------------------------------------------------------

ResultRows::~ResultRows() {
    for (PyObject *s : symbols_) Py_DECREF(s);
}

static_assert(sizeof(core::ResultRow) % 8 == 0 && alignof(core::ResultRow) == 8);

void ResultRows::reserve(std::size_t n) {
    rows_.reserve(n);
    for (std::vector<std::int64_t> &f : fields_) f.reserve(n);
    symbols_.reserve(n);
    latest_.reserve(n);
    first_.reserve(n);
    one_code_.reserve(n);
    ascending_.reserve(n);
}

void ResultRows::append(const core::ResultRow &row, PyObject *symbol) {
    constexpr std::int64_t nat = std::numeric_limits<std::int64_t>::min();
    // k rows so far, and one entry per row in each array: k - 1 and first < k
    const std::size_t k = rows_.size();
    const std::int64_t d = row.date_ns;
    // The first row in date order: the first row of the earliest date, a
    // missing date counting as later than any (as the core reads a column).
    std::size_t first = 0;
    if (k > 0) {
        first = first_[k - 1];
        const std::int64_t held_first = rows_[first].date_ns;
        if (d != nat && (held_first == nat || d < held_first)) first = k;
    }
    latest_.push_back(k > 0 ? std::max(latest_[k - 1], d) : d);
    first_.push_back(first);
    const bool coded = d != nat && PyUnicode_CheckExact(symbol) &&
                       (k == 0 || (one_code_[k - 1] && (symbol == symbols_[0] || PyUnicode_Compare(symbol, symbols_[0]) == 0)));
    one_code_.push_back(coded);
    const bool midnight = d != nat && d % core::civil::kNsPerDay == 0;
    ascending_.push_back(midnight && (k == 0 || (ascending_[k - 1] && d > rows_[k - 1].date_ns)));
    rows_.push_back(row);
    const char *bytes = reinterpret_cast<const char *>(&row);
    for (std::size_t f = 0; f < kFields; ++f) {
        std::int64_t v;
        std::memcpy(&v, bytes + f * 8, sizeof v);
        fields_[f].push_back(v);
    }
    symbols_.push_back(Py_NewRef(symbol));
}

// ---------------------------------------------------------------------------
// The held table object
// ---------------------------------------------------------------------------

namespace {

// One of `result` and `position`, and once the table is made a pandas
// table, that table.
struct HeldObject {
    PyObject_HEAD
    Result *result;
    Position *position;
    PyObject *made;  // the pandas table made of it, or null
    bool vouched;    // made, and that table known to hold exactly these rows
    std::shared_ptr<const void> *record;  // what the maker of `made` recorded of it, or null
};

void forget_table(HeldObject *h) {
    delete h->result;
    delete h->position;
    h->result = nullptr;
    h->position = nullptr;
}

void held_dealloc(PyObject *self) {
    auto *h = (HeldObject *) self;
    PyObject_GC_UnTrack(self);
    forget_table(h);
    delete h->record;
    Py_XDECREF(h->made);
    PyTypeObject *type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// The references that the object holds alone (the rows of a result table are
// shared by its versions, and hold text only).
int held_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *h = (HeldObject *) self;
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(h->made);
    if (h->result) Py_VISIT(h->result->text_dtype.ptr());
    if (h->position) {
        Py_VISIT(h->position->text_dtype.ptr());
        for (const nb::object &s : h->position->symbols) Py_VISIT(s.ptr());
    }
    return 0;
}

PyTypeObject *held_type() {
    static PyTypeObject *type = [] {
        static PyType_Slot slots[] = {
            {Py_tp_dealloc, (void *) held_dealloc}, {Py_tp_traverse, (void *) held_traverse}, {0, nullptr}};
        static PyType_Spec spec = {"halvik._HeldTable", sizeof(HeldObject), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
        PyObject *t = PyType_FromSpec(&spec);
        if (!t) throw_current();
        return (PyTypeObject *) t;
    }();
    return type;
}

HeldObject *new_held() {
    auto *h = PyObject_GC_New(HeldObject, held_type());
    if (!h) throw_current();
    h->result = nullptr;
    h->position = nullptr;
    h->made = nullptr;
    h->vouched = false;
    h->record = nullptr;
    return h;
}

HeldObject *as_held(PyObject *obj) {
    return obj && Py_TYPE(obj) == held_type() ? (HeldObject *) obj : nullptr;
}

// A new held object holding `table` in its member `slot`.
template <class Table>
nb::object hold_in(Table *HeldObject::*slot, Table &&table) {
    HeldObject *h = new_held();
    nb::object out = nb::steal((PyObject *) h);
    h->*slot = new Table(std::move(table));
    PyObject_GC_Track(out.ptr());
    return out;
}

}  // namespace

nb::object hold(Result r) { return hold_in(&HeldObject::result, std::move(r)); }
nb::object hold(Position p) { return hold_in(&HeldObject::position, std::move(p)); }

const Result *result_of(PyObject *obj) {
    HeldObject *h = as_held(obj);
    return h && (!h->made || h->vouched) ? h->result : nullptr;
}

const Position *position_of(PyObject *obj) {
    HeldObject *h = as_held(obj);
    return h && (!h->made || h->vouched) ? h->position : nullptr;
}

const Result *result_kept(PyObject *obj) {
    HeldObject *h = as_held(obj);
    return h ? h->result : nullptr;
}

const Position *position_kept(PyObject *obj) {
    HeldObject *h = as_held(obj);
    return h ? h->position : nullptr;
}

bool is_held(PyObject *obj) { return as_held(obj) != nullptr; }

PyObject *made(PyObject *obj) {
    HeldObject *h = as_held(obj);
    return h ? h->made : nullptr;
}

void set_made(PyObject *obj, nb::handle table, std::shared_ptr<const void> record) {
    HeldObject *h = as_held(obj);
    if (!h || h->made) return;
    // The pandas table stands for it from now on; the rows stay while the
    // object lives, for the views of them that readers may still hold.
    h->made = Py_NewRef(table.ptr());
    if (record) h->record = new std::shared_ptr<const void>(std::move(record));
}

const void *made_record(PyObject *obj) {
    HeldObject *h = as_held(obj);
    return h && h->record ? h->record->get() : nullptr;
}

void vouch(PyObject *obj) {
    if (HeldObject *h = as_held(obj); h && h->made) h->vouched = true;
}

void withdraw_vouch(PyObject *obj) {
    if (HeldObject *h = as_held(obj)) h->vouched = false;
}

bool vouched(PyObject *obj) {
    HeldObject *h = as_held(obj);
    return h && h->vouched;
}

// ---------------------------------------------------------------------------
// Who takes held tables, and who asks for them
// ---------------------------------------------------------------------------

namespace {
std::vector<PyObject *> &takers() {
    static auto *fns = new std::vector<PyObject *>;
    return *fns;
}
thread_local bool asked = false;
}  // namespace

void accept(PyObject *fn) { takers().push_back(Py_NewRef(fn)); }

bool accepts(PyObject *fn) {
    const std::vector<PyObject *> &fns = takers();
    return std::find(fns.begin(), fns.end(), fn) != fns.end();
}

Request::Request() { asked = true; }
Request::~Request() { asked = false; }

bool taken() {
    const bool was = asked;
    asked = false;
    return was;
}

}  // namespace hv::backtest::held
