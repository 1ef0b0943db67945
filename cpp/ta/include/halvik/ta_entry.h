// The initialisation entry of one indicator module: the whole content of its
// generated source.  The module's description lives in halvik_ta, under the
// module's own name; this header stays free of heavy includes so that each
// module compiles in a blink.
#pragma once

struct _object;  // PyObject

namespace hv::ta {
struct Module;
__attribute__((visibility("default"))) _object *module_init(Module &m);
}  // namespace hv::ta

#define HV_TA_MODULE(ident)                                                    \
    namespace hv::ta {                                                         \
    extern __attribute__((visibility("default"))) Module ident;                \
    }                                                                          \
    extern "C" __attribute__((visibility("default"))) _object *PyInit_##ident(void) { \
        return ::hv::ta::module_init(::hv::ta::ident);                         \
    }
