// A shared library opened by its soname when first needed instead of linked into the executable, for a
// dependency that a process which never uses it should not map. Each user keeps a table of typed entry
// points filled through resolve(); a library that cannot be opened, or lacks an entry point, leaves an
// error that the user reports as an ordinary failure of its own.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qp {

class SharedLibrary {
public:
    // Opens `soname`, never to close it again; `what` names the library in the error ("the zip library").
    SharedLibrary(const char* soname, std::string_view what);

    // Fills `slot` with the entry point `name`, or with nullptr and the error when the library has none.
    template <class Function>
    void resolve(const char* name, Function& slot) {
        slot = reinterpret_cast<Function>(symbol(name));
    }

    // Empty while the library opened and had every entry point asked for so far.
    const std::string& error() const { return error_; }

private:
    void* symbol(const char* name);

    void* handle_ = nullptr;
    std::string soname_;
    std::string error_;
};

// A table of entry points and, when the library cannot serve, why not.
template <class Table>
struct LoadedLibrary {
    Table table{};
    std::string error;

    std::expected<const Table*, std::string> answer() const {
        if (!error.empty()) return std::unexpected(error);
        return &table;
    }
};

// Opens the library and has `fill(library, table)` resolve the table's entry points.
template <class Table, class Fill>
LoadedLibrary<Table> load_library(const char* soname, std::string_view what, Fill fill) {
    SharedLibrary library(soname, what);
    LoadedLibrary<Table> loaded;
    fill(library, loaded.table);
    loaded.error = library.error();
    return loaded;
}

}  // namespace qp
