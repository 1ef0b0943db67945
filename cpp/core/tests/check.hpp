// A minimal test harness: TEST(name) { CHECK(...); CHECK_EQ(a, b); }.
// Doubles compare bit for bit (so -0.0 differs from 0.0).  main() is in
// main.cpp; it prints "N passed, M failed" over all checks.
#pragma once

#include <bit>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace check {

struct Test { const char *name; void (*fn)(); };
inline std::vector<Test> &tests() { static std::vector<Test> t; return t; }
inline int passed = 0, failed = 0;
inline std::string where;  // optional label of the current table row

struct Registrar { Registrar(const char *n, void (*f)()) { tests().push_back({n, f}); } };
struct Where {  // labels the checks of one table row: Where w("row 3");
    std::string saved;
    template <class T> explicit Where(const T &label) : saved(where) { std::ostringstream s; s << label; where = s.str(); }
    ~Where() { where = saved; }
};

template <class T> std::string show(const T &v) {
    std::ostringstream s;
    if constexpr (std::is_floating_point_v<T>) s.precision(17);
    s << v;
    return s.str();
}
template <class A, class B> bool same(const A &a, const B &b) {
    if constexpr (std::is_floating_point_v<A> && std::is_floating_point_v<B>)
        return std::bit_cast<std::uint64_t>(double(a)) == std::bit_cast<std::uint64_t>(double(b)) || (a != a && b != b);
    else return a == b;
}
inline void record(bool ok, const std::string &what, const char *file, int line) {
    if (ok) { ++passed; return; }
    ++failed;
    std::cerr << file << ":" << line << ": FAILED " << (where.empty() ? "" : "[" + where + "] ") << what << "\n";
}
template <class A, class B> void eq(const A &a, const B &b, const char *ea, const char *eb, const char *file, int line) {
    bool ok = same(a, b);
    record(ok, ok ? "" : std::string(ea) + " == " + eb + "  (got " + show(a) + ", want " + show(b) + ")", file, line);
}

}  // namespace check

#define CHECK_CAT2(a, b) a##b
#define CHECK_CAT(a, b) CHECK_CAT2(a, b)
#define TEST(name) static void name(); static check::Registrar CHECK_CAT(reg_, name)(#name, name); static void name()
#define CHECK(cond) check::record(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
#define CHECK_EQ(a, b) check::eq((a), (b), #a, #b, __FILE__, __LINE__)
#define CHECK_THROWS(ExType, expr) \
    do { bool hit_ = false; try { (void)(expr); } catch (const ExType &) { hit_ = true; } catch (...) {} \
         check::record(hit_, #expr " throws " #ExType, __FILE__, __LINE__); } while (0)
