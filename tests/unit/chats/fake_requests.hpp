// A plain in-process stand-in for TDLib's request path: answers by request type from a table, records
// every request, and fails what it has no answer for with the runtime's text for an unknown chat.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "telegram/interfaces.hpp"

namespace qp::chats::test {

class FakeRequests final : public telegram::Requests {
public:
    using Answer = std::function<Result<Json>(const Json& request)>;

    Result<Json> request(std::int64_t, Json request) const override {
        sent.push_back(request);
        const auto it = answers.find(request.value("@type", ""));
        if (it == answers.end()) return fail("CONTACT_SYNC_FAILED:Chat not found");
        return it->second(request);
    }
    Result<Json> send_confirmed(std::int64_t account_id, Json send_message) const override {
        return request(account_id, std::move(send_message));
    }
    Result<Json> forward_confirmed(std::int64_t account_id, Json forward_messages) const override {
        auto answer = QP_TRY(request(account_id, std::move(forward_messages)));
        return answer.is_object() && answer.contains("messages") ? answer["messages"] : Json(nullptr);
    }

    std::vector<Json> of_type(const std::string& type) const {
        std::vector<Json> out;
        for (const auto& request : sent) {
            if (request.value("@type", "") == type) out.push_back(request);
        }
        return out;
    }

    std::map<std::string, Answer> answers;
    mutable std::vector<Json> sent;
};

}  // namespace qp::chats::test
