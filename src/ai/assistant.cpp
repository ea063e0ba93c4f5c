/*
 * Builds what a completion needs from a request, without touching the database or the network. One
 * path picks the instruction text and appends the language and closing sentence; the other turns
 * chat messages into turns, which are then trimmed and cut to size for the provider.
 */
#include "ai/assistant.hpp"

#include <array>
#include <utility>

#include "common/utf8.hpp"

namespace qp::ai {

namespace {

// "custom" is handled before this table is searched. Keep the size equal to the number of entries:
// a larger one would add empty keys, and an empty action would then match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kInstructions = {{
    {"summarize", "Summarize the conversation with concise bullet points."},
    {"summarize_unread", "Summarize the unread messages with concise bullet points."},
    {"translate", "Translate accurately and preserve names, numbers, and intent."},
    {"explain", "Explain plainly what the message or conversation means and what the sender is asking."},
    {"action_items", "Extract concrete action items as a checklist. Do not invent tasks."},
    {"simplify", "Simplify the text so it is easy to understand. Return only the result."},
    {"longer", "Expand the text with useful clarity but do not invent facts. Return only the result."},
    {"shorter", "Make the text shorter without losing important information. Return only the result."},
    {"casual", "Rewrite in a natural casual tone. Return only the rewritten text."},
    {"formal", "Rewrite in a formal tone. Return only the rewritten text."},
    {"friendly", "Rewrite in a warm and friendly tone. Return only the rewritten text."},
    {"professional", "Rewrite in a professional, polite tone. Return only the rewritten text."},
    {"grammar", "Correct grammar and spelling while preserving meaning and language. Return only corrected text."},
    {"rewrite", "Rewrite the supplied draft clearly while preserving its meaning. Return only the rewritten draft."},
    {"generate_reply", "Draft a helpful reply to the latest incoming message. Return only the proposed reply."},
}};

bool is_blank(const std::optional<std::string>& text) { return !text || trim_white_space(*text).empty(); }

}  // namespace

Result<std::string> action_instruction(const AiAssistantRequest& request) {
    std::string instruction;
    if (request.action == "custom") {
        if (is_blank(request.custom_instruction)) return fail("AI_CUSTOM_INSTRUCTION_REQUIRED");
        // The operator's own words go to the provider as written, blanks included.
        instruction = *request.custom_instruction;
    } else {
        bool found = false;
        for (const auto& [action, text] : kInstructions) {
            if (action == request.action) {
                instruction = text;
                found = true;
                break;
            }
        }
        if (!found) return fail("AI_ACTION_UNSUPPORTED");
    }
    // Applies to every action, "custom" included, not just "translate". With "German" the prompt
    // gains " Target language: German." before the closing sentence, which brings its own leading
    // space.
    if (!is_blank(request.target_language)) instruction += " Target language: " + *request.target_language + ".";
    instruction += kClosingSentence;
    return instruction;
}

std::vector<AiContextMessage> messages_to_context(const std::vector<chats::ChatMessage>& messages) {
    std::vector<AiContextMessage> context;
    context.reserve(messages.size());
    for (const auto& message : messages) {
        // The sender's name is put before outgoing messages too. A message without text becomes
        // "Ann: ", which is not blank, so build_messages keeps it.
        context.push_back({message.is_outgoing ? "assistant" : "user", message.sender_name + ": " + message.text});
    }
    return context;
}

std::vector<providers::ProviderMessage> build_messages(const std::vector<AiContextMessage>& context,
                                                       std::string_view input) {
    std::vector<providers::ProviderMessage> messages;
    // Testing the size first keeps the unsigned subtraction from wrapping. With 60 turns, first is
    // 10 and turns 10 to 59 are considered; blank ones count towards the fifty because the window
    // is cut before they are dropped.
    const std::size_t first = context.size() > kMaxContextTurns ? context.size() - kMaxContextTurns : 0;
    std::size_t spent = 0;
    for (std::size_t i = first; i < context.size(); ++i) {
        auto content = trim_white_space(context[i].content);
        if (content.empty()) continue;
        // Keeps the subtraction below from wrapping: bytes can carry spent past the budget. With
        // 79,990 spent, ten two-byte characters still fit and bring it to 80,010.
        if (spent >= kContextBudget) continue;
        content = first_characters(content, kContextBudget - spent);
        spent += content.size();
        // Any role other than "assistant" goes out as "user", whatever the context says.
        messages.push_back({context[i].role == "assistant" ? "assistant" : "user", std::move(content)});
    }
    auto trimmed = trim_white_space(input);
    // The input has its own limit and is added even when the context has used up its budget. If it
    // is blank and no turn was kept, the list is empty.
    if (!trimmed.empty()) messages.push_back({"user", first_characters(trimmed, kMaxInputCharacters)});
    return messages;
}

}  // namespace qp::ai
