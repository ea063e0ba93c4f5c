#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "secrets/backend.hpp"
#include "secrets/libsecret_library.hpp"

namespace qp::secrets {
namespace {

// Stands in when the library cannot be opened: every call fails as an unreachable store does, so callers
// show the credential store as unavailable instead of a secret as missing.
class UnloadableBackend final : public Backend {
public:
    explicit UnloadableBackend(std::string why) : why_(std::move(why)) {}
    BackendResult<std::optional<std::string>> find(const std::string&, const std::string&) override { return refuse(); }
    BackendResult<void> store(const std::string&, const std::string&, const std::string&) override { return refuse(); }
    BackendResult<void> remove(const std::string&, const std::string&) override { return refuse(); }

private:
    std::unexpected<BackendError> refuse() const {
        return std::unexpected(BackendError{BackendError::Kind::Unreachable, why_});
    }
    std::string why_;
};

std::filesystem::path executable_directory() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path.parent_path();
}

}  // namespace

std::shared_ptr<Backend> make_libsecret_backend(std::chrono::milliseconds timeout) {
    const auto library = executable_directory() / kLibsecretLibrary;
    // Never closed: GLib keeps threads and type registrations of its own until the process ends.
    void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        const char* text = dlerror();
        return std::make_shared<UnloadableBackend>("the Secret Service library " + library.string() +
                                                   " could not be loaded: " + (text != nullptr ? text : "unknown error"));
    }
    auto make = reinterpret_cast<MakeLibsecretBackend>(dlsym(handle, kLibsecretEntry));
    if (make == nullptr) {
        return std::make_shared<UnloadableBackend>("the Secret Service library " + library.string() + " has no " +
                                                   kLibsecretEntry);
    }
    std::shared_ptr<Backend> backend;
    make(timeout, backend);
    return backend;
}

}  // namespace qp::secrets
