/*
 * Runs each registered test in turn, counts an escaped std::exception as a failure, and returns
 * nonzero if any check failed.
 */
#include "check.hpp"

int main() {
    for (const check::Test &t : check::tests()) {
        try {
            t.fn();
        } catch (const std::exception &e) {
            ++check::failed;
            std::cerr << "FAILED " << t.name << ": uncaught exception: " << e.what() << "\n";
        }
    }
    std::cout << check::passed << " passed, " << check::failed << " failed\n";
    return check::failed == 0 ? 0 : 1;
}
