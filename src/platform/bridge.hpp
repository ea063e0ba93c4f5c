// The loopback HTTP server between the page and the backend: the embedded interface, commands
// (POST /ipc/<command>), events (GET /events, a WebSocket) and local files (GET /asset?path=...).
// Only 127.0.0.1 on a port chosen at start. A per-launch token, exchanged at /launch for a session
// cookie, gates everything that reaches the backend; Host and Origin must be the bridge's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "platform/shell.hpp"

namespace qp::platform {

struct IpcReply {
    int status = 200;  // 200 with JSON, 400 with the error text, 404 for an unknown command
    std::string content_type;
    std::string body;
};

// Receives one command call; reply may be called later from any thread, exactly once.
using IpcHandler = std::function<void(std::string command, std::string body, std::function<void(IpcReply)> reply)>;

struct BridgeConfig {
    // Where /asset may look (both canonicalised at start; an empty path serves nothing from there).
    // From the data directory only the media cache and each account's TDLib downloads are served;
    // from the rest of the home directory every file whose path below it has no hidden component.
    std::filesystem::path data_directory;
    std::filesystem::path home_directory;
    std::size_t max_body_bytes = 8 * 1024 * 1024;
    // Network threads, each running an event loop of its own; connections are handed to them in turn.
    // 0: by the machine's cores, two to four.
    unsigned threads = 0;
};

class Bridge final : public EventSink {
public:
    static Result<std::unique_ptr<Bridge>> start(BridgeConfig config);
    ~Bridge() override;

    // Until this is called /ipc answers 503: no command runs before the application state exists.
    void serve_commands(IpcHandler handler);

    std::uint16_t port() const;
    std::string origin() const;      // http://127.0.0.1:<port>
    std::string launch_url() const;  // origin + "/launch?token=" + the per-launch token

    void emit(std::string_view event, const Json& payload) override;

    // Runs jobs one at a time, in the order handed over, always on one of the bridge's network threads,
    // never two at once and never one inside another:
    // - a job handed over on a network thread while no job runs (a command just read from a connection)
    //   runs at once on that thread, so the command is answered without a thread switch;
    // - a job handed over while another runs (by that job itself too) runs after it, on the thread that
    //   ends the job before it; after a batch of jobs the rest is posted back to that thread's event
    //   loop, so the connections served there get their turn;
    // - a job handed over on any other thread (the blocking pool, TDLib's receive thread, a timer) does
    //   not run there: it is posted to the first network thread;
    // - jobs handed over after stop() are dropped, and so are jobs still queued then.
    // Each job runs whole on one thread, so work that is keyed by thread (a database lease) starts and
    // ends on the same one.
    using SerialExecutor = std::function<void(std::function<void()>)>;
    SerialExecutor serial_executor();
    // The same strand for jobs that only read the store: such a job keeps its place in the order (it
    // runs after every other job handed over before it, and every other job handed over after it waits
    // for it), yet runs beside the reads next to it in the queue, each on the thread that read its command
    // where it can. A read handed over inside a read does not run inside it.
    SerialExecutor serial_read_executor();

    // Closes the listener, lets answers already handed to a connection go out, then ends every
    // connection and joins the bridge's threads. Idempotent.
    void stop();

    struct Impl;

private:
    explicit Bridge(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The content security policy sent with the page.
std::string content_security_policy(std::uint16_t port);

}  // namespace qp::platform
