#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/application.hpp"
#include "workbook/workbook.hpp"

int main(int argc, char** argv) {
    // The workbook decoding child: nothing of the application may start in it (no instance guard,
    // database, log or window), so it branches off before anything else.
    if (argc > 1 && std::string_view(argv[1]) == qp::workbook::kChildArgument) return qp::workbook::run_child(argc, argv);
    const int status = qp::app::run(argc, argv);
    // Our own services have been stopped in order by now, but threads that no one joins still run:
    // TDLib's receiver waits inside td_receive for up to half a second, and TDLib, WebKit and GLib keep
    // threads of their own. Returning would run the libraries' static destructors under them; TDLib's
    // client manager is one, and the receiver crashed on its freed queue when the wait ended during that
    // teardown. So the process ends here, without a teardown that nothing of ours needs.
    std::fflush(nullptr);
    std::_Exit(status);
}
