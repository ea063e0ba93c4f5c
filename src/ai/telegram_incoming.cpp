#include "ai/telegram_incoming.hpp"

#include <mutex>

#include "ai/pipeline.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::ai {

namespace {

std::mutex g_observer_mutex;
TelegramIncomingObserver g_observer;

class Handler final : public telegram::IncomingHandler {
public:
    explicit Handler(std::shared_ptr<ReplyPipeline> pipeline) : pipeline_(std::move(pipeline)) {}
    void handle(const telegram::TelegramService& telegram, const telegram::IncomingText& message) const override {
        // The pipeline is not given the message id.
        TelegramIncoming incoming{message.account_id, message.chat_id, message.text};
        TelegramIncomingObserver observer;
        {
            std::lock_guard lock(g_observer_mutex);
            observer = g_observer;
        }
        if (observer) observer(incoming);
        // The run outlives this call (its burst wait, its provider call), so it holds a handle of its own.
        auto service = std::make_shared<const telegram::TelegramService>(telegram);
        // The run's later steps go on the account's automation lane, after that account's earlier work.
        PipelineTelegram doors{service, service, [service, account = incoming.account_id](std::function<void()> job) {
                                   return service->post_automation(account, std::move(job));
                               }};
        pipeline_->process(std::move(doors),
                           PipelineMessage{incoming.account_id, std::move(incoming.chat_id), std::move(incoming.text)});
    }

private:
    std::shared_ptr<ReplyPipeline> pipeline_;
};

}  // namespace

std::shared_ptr<const telegram::IncomingHandler> telegram_incoming_handler(const AiService& ai,
                                                                           const logging::DiagnosticLogger& logger,
                                                                           std::shared_ptr<Clock> clock) {
    return std::make_shared<const Handler>(ReplyPipeline::create(ai, logger, std::move(clock)));
}

void set_telegram_incoming_observer(TelegramIncomingObserver observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(observer);
}

}  // namespace qp::ai
