#include "common/shared_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

namespace qp {

SharedLibrary::SharedLibrary(const char* soname, std::string_view what) : soname_(soname) {
    // Never closed: entry points and whatever the library made stay in use until the process ends.
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) {
        const char* text = dlerror();
        error_ = fmt::format("{} {} could not be loaded: {}", what, soname_, text != nullptr ? text : "unknown error");
    }
}

void* SharedLibrary::symbol(const char* name) {
    if (handle_ == nullptr) return nullptr;
    void* found = dlsym(handle_, name);
    if (found == nullptr && error_.empty()) error_ = fmt::format("{} has no {}", soname_, name);
    return found;
}

}  // namespace qp
