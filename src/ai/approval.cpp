#include "ai/approval.hpp"

#include <exception>
#include <utility>

#include "ai/reply_records.hpp"
#include "common/fault.hpp"
#include "common/utf8.hpp"

namespace qp::ai {

namespace {

// One claimed approval. Whoever finishes it first answers; a unit of work destroyed before it ran gives
// the claim back, so the row is never left claimed by a send that cannot happen.
class ClaimedSend {
public:
    ClaimedSend(db::Database database, std::int64_t id, bool edited, std::function<void(Status)> done)
        : database_(std::move(database)), id_(id), edited_(edited), done_(std::move(done)) {}
    ClaimedSend(const ClaimedSend&) = delete;
    ClaimedSend& operator=(const ClaimedSend&) = delete;
    ~ClaimedSend() {
        if (done_) give_back("AI_SEND_FAILED:the send was cancelled before it ran");
    }

    void sent() {
        auto done = std::exchange(done_, nullptr);
        // The message is out; a failed mark is reported, and the row comes back as pending at the next start.
        done(mark_pending_sent(database_, id_, edited_));
    }
    void give_back(std::string error) {
        auto done = std::exchange(done_, nullptr);
        ignore_logged(release_pending(database_, id_), "Releasing a pending AI reply after a failed send");
        done(fail(std::move(error)));
    }

private:
    db::Database database_;
    std::int64_t id_;
    bool edited_;
    std::function<void(Status)> done_;
};

}  // namespace

void approve_pending(const db::Database& database, std::shared_ptr<const chats::ChatOperations> chats,
                     const RunBlocking& run_blocking, std::int64_t id, const std::optional<std::string>& edited_reply,
                     std::function<void(Status)> done) {
    auto row = get_pending(database, id);
    if (!row) return done(fail(std::move(row).error()));
    if (row->status != "pending") return done(fail(kPendingAlreadyResolved));
    if (auto claimed = claim_pending(database, id); !claimed) return done(std::move(claimed));

    const bool edited = edited_reply && !trim_white_space(*edited_reply).empty();
    auto text = trim_white_space(edited ? *edited_reply : row->suggested_reply);
    auto claim = std::make_shared<ClaimedSend>(database, id, edited, std::move(done));
    run_blocking([claim, chats = std::move(chats), account_id = row->account_id, chat_id = row->chat_id,
                  text = std::move(text)]() {
        try {
            auto sent = chats->send_chat_text(account_id, chat_id, text, std::nullopt);
            if (!sent) return claim->give_back(std::move(sent).error());
        } catch (const std::exception& error) {
            return claim->give_back(std::string("AI_SEND_FAILED:") + error.what());
        } catch (...) {
            return claim->give_back("AI_SEND_FAILED:the send ended abnormally");
        }
        claim->sent();
    });
}

}  // namespace qp::ai
