// The events WebSocket: the upgrade at /events, one session per subscribed page, and the fan-out of
// every backend event to all of them.
#include "platform/bridge_internal.hpp"

namespace qp::platform {

void WsSession::run(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (error) return;
        self->open_ = true;
        self->read();
        // Messages sent during the handshake were only queued, so the first write starts here.
        self->write_next();
    });
}

void WsSession::send(std::shared_ptr<const std::string> text) {
    // The caller may be on another thread. Posting to the socket's executor keeps queue_, open_
    // and writing_ on one event loop, without a lock.
    net::post(ws_.get_executor(), [self = shared_from_this(), text] {
        if (self->closed_) return;
        self->queue_.push_back(text);
        // The message being written stays at the front, so a size of 1 means that no write is
        // under way. A second message makes it 2 and waits for the running write's handler.
        if (self->open_ && self->queue_.size() == 1) self->write_next();
    });
}

void WsSession::close() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
        if (self->closed_) return;
        self->closed_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
}

void WsSession::read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) {
            self->closed_ = true;
            return;
        }
        // The content is dropped, yet reading must go on: Beast handles pings and close frames
        // only while a read is pending.
        self->buffer_.consume(self->buffer_.size());
        self->read();
    });
}

void WsSession::write_next() {
    if (queue_.empty() || closed_ || writing_) return;
    writing_ = true;
    ws_.text(true);
    // The buffer points into the front string, so that entry is popped only once the write has
    // ended.
    ws_.async_write(net::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->writing_ = false;
        if (error) {
            self->closed_ = true;
            return;
        }
        self->queue_.pop_front();
        self->write_next();
    });
}

void HttpSession::events(Request request) {
    if (!websocket::is_upgrade(request)) return send(text_response(http::status::bad_request, "WebSocket expected."));
    auto session = std::make_shared<WsSession>(std::move(stream_));
    // The socket now belongs to the WebSocket session. The HTTP timer stops, and done_ makes a
    // late watchdog call return early.
    watchdog_.cancel();
    done_.store(true);
    {
        // Registered before run, so that events emitted during the handshake are queued rather
        // than missed.
        std::lock_guard lock(bridge_.sessions_mutex);
        std::erase_if(bridge_.sockets, [](const auto& weak) { return weak.expired(); });
        bridge_.sockets.push_back(session);
    }
    session->run(std::move(request));
}

void Bridge::emit(std::string_view event, const Json& payload) {
    Json message = Json::object();
    message["event"] = std::string(event);
    message["payload"] = payload;
    // Invalid UTF-8 is replaced instead of making dump throw. The sockets share this one string.
    auto text = std::make_shared<const std::string>(message.dump(-1, ' ', false, Json::error_handler_t::replace));
    std::lock_guard lock(impl_->sessions_mutex);
    std::erase_if(impl_->sockets, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : impl_->sockets)
        if (auto socket = weak.lock()) socket->send(text);
}

}  // namespace qp::platform
