/*
 * Checks a JSON request against hand-written tables of TDLib classes and answers with an error
 * text, or with nothing when it finds no mismatch. One pair of tables maps a class name to its
 * typed fields, the other a group name to the classes that may stand for it; each pair has a
 * second part for chat actions. The check starts at the request object and goes down through
 * fields, arrays and nested objects, with check_object() and check_value() calling each other, and
 * stops at the first error. The tables are constant after their first use, so checks share no
 * changing state.
 */
#include "fake_schema.hpp"

#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace fake_tdlib {

namespace {

using nlohmann::json;

// One member of a class: its JSON key and the type that check_value() interprets. Both point to
// string literals, which live as long as the program, so copying a Field is cheap.
struct Field {
    const char* name;
    // "bool", "int32", "int53", "int64" (a decimal string, as TDLib writes 64-bit values), "double",
    // "string", "bytes", "@Group" (an object of a class of that group, or null), "[type]" (an array).
    const char* type;
};

// Requests and the values inside them stand in one table, because check_object() looks up both in
// the same way. A class without fields still needs its entry, with an empty list, or it is
// reported as unknown. A new value class has to be added here and also to its group in groups(),
// or a field of that group refuses it.
const std::map<std::string, std::vector<Field>, std::less<>>& classes() {
    // Built on the first call and kept until the process ends, so pointers into it stay valid.
    // std::less<> lets find() take a string_view without building a std::string first.
    static const std::map<std::string, std::vector<Field>, std::less<>> table = {
        // Requests.
        {"setTdlibParameters",
         {{"use_test_dc", "bool"}, {"database_directory", "string"}, {"files_directory", "string"},
          {"database_encryption_key", "bytes"}, {"use_file_database", "bool"}, {"use_chat_info_database", "bool"},
          {"use_message_database", "bool"}, {"use_secret_chats", "bool"}, {"api_id", "int32"},
          {"api_hash", "string"}, {"system_language_code", "string"}, {"device_model", "string"},
          {"system_version", "string"}, {"application_version", "string"}}},
        {"setNetworkType", {{"type", "@NetworkType"}}},
        {"getCurrentState", {}},
        {"getOption", {{"name", "string"}}},
        {"setLogVerbosityLevel", {{"new_verbosity_level", "int32"}}},
        {"getMe", {}},
        {"getUser", {{"user_id", "int53"}}},
        {"getContacts", {}},
        {"getChat", {{"chat_id", "int53"}}},
        {"loadChats", {{"chat_list", "@ChatList"}, {"limit", "int32"}}},
        {"getChats", {{"chat_list", "@ChatList"}, {"limit", "int32"}}},
        {"getChatHistory",
         {{"chat_id", "int53"}, {"from_message_id", "int53"}, {"offset", "int32"}, {"limit", "int32"},
          {"only_local", "bool"}}},
        {"searchChatMessages",
         {{"chat_id", "int53"}, {"query", "string"}, {"sender_id", "@MessageSender"}, {"from_message_id", "int53"},
          {"offset", "int32"}, {"limit", "int32"}, {"filter", "@SearchMessagesFilter"}, {"topic_id", "@MessageTopic"}}},
        {"getBasicGroup", {{"basic_group_id", "int53"}}},
        {"getBasicGroupFullInfo", {{"basic_group_id", "int53"}}},
        {"getSupergroup", {{"supergroup_id", "int53"}}},
        {"getSupergroupFullInfo", {{"supergroup_id", "int53"}}},
        {"getSupergroupMembers",
         {{"supergroup_id", "int53"}, {"filter", "@SupergroupMembersFilter"}, {"offset", "int32"}, {"limit", "int32"}}},
        {"sendMessage",
         {{"chat_id", "int53"}, {"topic_id", "@MessageTopic"}, {"reply_to", "@InputMessageReplyTo"},
          {"options", "@MessageSendOptions"}, {"reply_markup", "@ReplyMarkup"},
          {"input_message_content", "@InputMessageContent"}}},
        {"parseMarkdown", {{"text", "@FormattedText"}}},
        {"downloadFile",
         {{"file_id", "int32"}, {"priority", "int32"}, {"offset", "int53"}, {"limit", "int53"}, {"synchronous", "bool"}}},
        {"deleteMessages", {{"chat_id", "int53"}, {"message_ids", "[int53]"}, {"revoke", "bool"}}},
        {"searchPublicChat", {{"username", "string"}}},
        {"createPrivateChat", {{"user_id", "int53"}, {"force", "bool"}}},
        {"close", {}},
        {"logOut", {}},
        {"destroy", {}},
        {"setAuthenticationPhoneNumber",
         {{"phone_number", "string"}, {"settings", "@PhoneNumberAuthenticationSettings"}}},
        {"checkAuthenticationCode", {{"code", "string"}}},
        {"resendAuthenticationCode", {{"reason", "@ResendCodeReason"}}},
        {"requestQrCodeAuthentication", {{"other_user_ids", "[int53]"}}},
        {"checkAuthenticationPassword", {{"password", "string"}}},
        {"setAuthenticationEmailAddress", {{"email_address", "string"}}},
        {"checkAuthenticationEmailCode", {{"code", "@EmailAddressAuthentication"}}},
        {"registerUser", {{"first_name", "string"}, {"last_name", "string"}, {"disable_notification", "bool"}}},
        // Values inside requests.
        {"networkTypeNone", {}},
        {"chatListMain", {}},
        {"chatListArchive", {}},
        {"chatListFolder", {{"chat_folder_id", "int32"}}},
        {"supergroupMembersFilterRecent", {}},
        {"supergroupMembersFilterAdministrators", {}},
        {"networkTypeMobile", {}},
        {"networkTypeMobileRoaming", {}},
        {"networkTypeWiFi", {}},
        {"networkTypeOther", {}},
        {"formattedText", {{"text", "string"}, {"entities", "[@TextEntity]"}}},
        {"textEntity", {{"offset", "int32"}, {"length", "int32"}, {"type", "@TextEntityType"}}},
        {"textEntityTypeBold", {}},
        {"textEntityTypeItalic", {}},
        {"textEntityTypeCode", {}},
        {"textEntityTypeTextUrl", {{"url", "string"}}},
        {"inputMessageText",
         {{"text", "@FormattedText"}, {"link_preview_options", "@LinkPreviewOptions"}, {"clear_draft", "bool"}}},
        {"linkPreviewOptions",
         {{"is_disabled", "bool"}, {"url", "string"}, {"force_small_media", "bool"}, {"force_large_media", "bool"},
          {"show_above_text", "bool"}}},
        // Sending local files, as TDLib 1.8.67 shapes them.
        {"inputFileLocal", {{"path", "string"}}},
        {"inputMessagePhoto",
         {{"photo", "@InputPhoto"}, {"caption", "@FormattedText"}, {"show_caption_above_media", "bool"},
          {"self_destruct_type", "@MessageSelfDestructType"}, {"has_spoiler", "bool"}}},
        {"inputPhoto",
         {{"photo", "@InputFile"}, {"thumbnail", "@InputThumbnail"}, {"video", "@InputFile"},
          {"added_sticker_file_ids", "[int32]"}, {"width", "int32"}, {"height", "int32"}}},
        {"inputMessageVideo",
         {{"video", "@InputVideo"}, {"caption", "@FormattedText"}, {"show_caption_above_media", "bool"},
          {"self_destruct_type", "@MessageSelfDestructType"}, {"has_spoiler", "bool"}}},
        {"inputVideo",
         {{"video", "@InputFile"}, {"thumbnail", "@InputThumbnail"}, {"cover", "@InputFile"},
          {"start_timestamp", "int32"}, {"added_sticker_file_ids", "[int32]"}, {"duration", "int32"},
          {"width", "int32"}, {"height", "int32"}, {"supports_streaming", "bool"}}},
        {"inputMessageAnimation",
         {{"animation", "@InputAnimation"}, {"caption", "@FormattedText"}, {"show_caption_above_media", "bool"},
          {"has_spoiler", "bool"}}},
        {"inputAnimation",
         {{"animation", "@InputFile"}, {"thumbnail", "@InputThumbnail"}, {"added_sticker_file_ids", "[int32]"},
          {"duration", "int32"}, {"width", "int32"}, {"height", "int32"}}},
        {"inputMessageAudio", {{"audio", "@InputAudio"}, {"caption", "@FormattedText"}}},
        {"inputAudio",
         {{"audio", "@InputFile"}, {"album_cover_thumbnail", "@InputThumbnail"}, {"duration", "int32"},
          {"title", "string"}, {"performer", "string"}}},
        {"inputMessageDocument", {{"document", "@InputDocument"}, {"caption", "@FormattedText"}}},
        {"inputDocument",
         {{"document", "@InputFile"}, {"thumbnail", "@InputThumbnail"}, {"disable_content_type_detection", "bool"}}},
        {"inputMessageReplyToMessage", {{"message_id", "int53"}, {"quote", "@InputTextQuote"}, {"checklist_task_id", "int32"}}},
        {"messageSendOptions",
         {{"disable_notification", "bool"}, {"from_background", "bool"}, {"protect_content", "bool"},
          {"allow_paid_broadcast", "bool"}, {"update_order_of_installed_sticker_sets", "bool"},
          {"scheduling_state", "@MessageSchedulingState"}, {"effect_id", "int64"}, {"sending_id", "int32"},
          {"only_preview", "bool"}}},
        {"phoneNumberAuthenticationSettings",
         {{"allow_flash_call", "bool"}, {"allow_missed_call", "bool"}, {"is_current_phone_number", "bool"},
          {"has_unknown_phone_number", "bool"}, {"allow_sms_retriever_api", "bool"},
          {"firebase_authentication_settings", "@FirebaseAuthenticationSettings"},
          {"authentication_tokens", "[string]"}}},
        {"resendCodeReasonUserRequest", {}},
        {"resendCodeReasonVerificationFailed", {{"error_message", "string"}}},
        {"emailAddressAuthenticationCode", {{"code", "string"}}},
    };
    return table;
}

// Says which classes a field of type "@Group" accepts; the names here are written without the "@".
// A group with an empty set accepts no object at all, so a field of that type can only be null:
// "topic_id" of sendMessage passes as null and fails with any object, because MessageTopic lists
// no class. A group that is missing from the tables has the same effect, since check_object()
// treats both cases alike.
const std::map<std::string, std::set<std::string>, std::less<>>& groups() {
    static const std::map<std::string, std::set<std::string>, std::less<>> table = {
        {"NetworkType",
         {"networkTypeNone", "networkTypeMobile", "networkTypeMobileRoaming", "networkTypeWiFi", "networkTypeOther"}},
        {"FormattedText", {"formattedText"}},
        {"ChatList", {"chatListMain", "chatListArchive", "chatListFolder"}},
        {"SupergroupMembersFilter", {"supergroupMembersFilterRecent", "supergroupMembersFilterAdministrators"}},
        {"TextEntity", {"textEntity"}},
        {"TextEntityType", {"textEntityTypeBold", "textEntityTypeItalic", "textEntityTypeCode", "textEntityTypeTextUrl"}},
        {"InputMessageContent",
         {"inputMessageText", "inputMessagePhoto", "inputMessageVideo", "inputMessageAnimation", "inputMessageAudio",
          "inputMessageDocument"}},
        {"InputFile", {"inputFileLocal"}},
        {"InputPhoto", {"inputPhoto"}},
        {"InputVideo", {"inputVideo"}},
        {"InputAnimation", {"inputAnimation"}},
        {"InputAudio", {"inputAudio"}},
        {"InputDocument", {"inputDocument"}},
        {"InputThumbnail", {}},
        {"MessageSelfDestructType", {}},
        {"MessageTopic", {}},
        {"MessageSender", {}},
        {"SearchMessagesFilter", {}},
        {"LinkPreviewOptions", {"linkPreviewOptions"}},
        {"InputMessageReplyTo", {"inputMessageReplyToMessage"}},
        {"InputTextQuote", {}},
        {"MessageSendOptions", {"messageSendOptions"}},
        {"MessageSchedulingState", {}},
        {"ReplyMarkup", {}},
        {"PhoneNumberAuthenticationSettings", {"phoneNumberAuthenticationSettings"}},
        {"FirebaseAuthenticationSettings", {}},
        {"ResendCodeReason", {"resendCodeReasonUserRequest", "resendCodeReasonVerificationFailed"}},
        {"EmailAddressAuthentication", {"emailAddressAuthenticationCode"}},
    };
    return table;
}

// The requests of the chat workspace's actions on messages and chats, and the values inside them.
const std::map<std::string, std::vector<Field>, std::less<>>& chat_action_classes() {
    // Kept under the same rules as the table in classes(). Its fields may name groups from either
    // group table: editMessageText uses InputMessageContent from groups(), while sendChatAction
    // uses ChatAction from chat_action_groups().
    static const std::map<std::string, std::vector<Field>, std::less<>> table = {
        {"getMessage", {{"chat_id", "int53"}, {"message_id", "int53"}}},
        {"getMessageProperties", {{"chat_id", "int53"}, {"message_id", "int53"}}},
        {"editMessageText",
         {{"chat_id", "int53"}, {"message_id", "int53"}, {"reply_markup", "@ReplyMarkup"},
          {"input_message_content", "@InputMessageContent"}}},
        {"editMessageCaption",
         {{"chat_id", "int53"}, {"message_id", "int53"}, {"reply_markup", "@ReplyMarkup"},
          {"caption", "@FormattedText"}, {"show_caption_above_media", "bool"}}},
        {"forwardMessages",
         {{"chat_id", "int53"}, {"topic_id", "@MessageTopic"}, {"from_chat_id", "int53"}, {"message_ids", "[int53]"},
          {"options", "@MessageSendOptions"}, {"send_copy", "bool"}, {"remove_caption", "bool"}}},
        {"viewMessages",
         {{"chat_id", "int53"}, {"message_ids", "[int53]"}, {"source", "@MessageSource"}, {"force_read", "bool"}}},
        {"sendChatAction",
         {{"chat_id", "int53"}, {"topic_id", "@MessageTopic"}, {"business_connection_id", "string"},
          {"action", "@ChatAction"}}},
        {"openChat", {{"chat_id", "int53"}}},
        {"closeChat", {{"chat_id", "int53"}}},
        {"setChatNotificationSettings",
         {{"chat_id", "int53"}, {"notification_settings", "@ChatNotificationSettings"}}},
        {"toggleChatIsPinned", {{"chat_list", "@ChatList"}, {"chat_id", "int53"}, {"is_pinned", "bool"}}},
        {"pinChatMessage",
         {{"chat_id", "int53"}, {"message_id", "int53"}, {"disable_notification", "bool"}, {"only_for_self", "bool"}}},
        {"unpinChatMessage", {{"chat_id", "int53"}, {"message_id", "int53"}}},
        {"getMessageAvailableReactions", {{"chat_id", "int53"}, {"message_id", "int53"}, {"row_size", "int32"}}},
        {"addMessageReaction",
         {{"chat_id", "int53"}, {"message_id", "int53"}, {"reaction_type", "@ReactionType"}, {"is_big", "bool"},
          {"update_recent_reactions", "bool"}}},
        {"removeMessageReaction", {{"chat_id", "int53"}, {"message_id", "int53"}, {"reaction_type", "@ReactionType"}}},
        {"chatActionTyping", {}},
        {"chatActionCancel", {}},
        {"reactionTypeEmoji", {{"emoji", "string"}}},
        {"chatNotificationSettings",
         {{"use_default_mute_for", "bool"}, {"mute_for", "int32"}, {"use_default_sound", "bool"},
          {"sound_id", "int64"}, {"use_default_show_preview", "bool"}, {"show_preview", "bool"},
          {"use_default_mute_stories", "bool"}, {"mute_stories", "bool"}, {"use_default_story_sound", "bool"},
          {"story_sound_id", "int64"}, {"use_default_show_story_poster", "bool"}, {"show_story_poster", "bool"},
          {"use_default_disable_pinned_message_notifications", "bool"},
          {"disable_pinned_message_notifications", "bool"}, {"use_default_disable_mention_notifications", "bool"},
          {"disable_mention_notifications", "bool"}}},
    };
    return table;
}

// The groups that only the chat actions need. MessageSource is empty, so viewMessages can carry
// its "source" only as null.
const std::map<std::string, std::set<std::string>, std::less<>>& chat_action_groups() {
    static const std::map<std::string, std::set<std::string>, std::less<>> table = {
        {"MessageSource", {}},
        {"ChatAction", {"chatActionTyping", "chatActionCancel"}},
        {"ChatNotificationSettings", {"chatNotificationSettings"}},
        {"ReactionType", {"reactionTypeEmoji"}},
    };
    return table;
}

// A class or group of either table.
template <class Table>
const typename Table::mapped_type* find_in(const Table& first, const Table& second, std::string_view name) {
    // The first table wins if a name stands in both, so an entry repeated in the second would have
    // no effect. The pointer refers to a static table and needs no owner; null means that neither
    // table knows the name.
    if (const auto it = first.find(name); it != first.end()) return &it->second;
    if (const auto it = second.find(name); it != second.end()) return &it->second;
    return nullptr;
}

// Gives every error the same beginning, so a caller sees one form of message whichever check
// failed: a wrong "chat_id" ends up as "Failed to parse JSON object as TDLib request: Expected
// Number as chat_id".
std::string parse_error(const std::string& detail) { return "Failed to parse JSON object as TDLib request: " + detail; }

// Declared ahead because the two checks are mutually recursive: a field may hold an object, whose
// fields are values again.
std::optional<std::string> check_object(const json& value, const std::string& expected_group);

// Checks one value against a type name from the tables and returns the first error, or nothing
// when the value fits. The field name serves only the message. Brackets and "@" are handled first
// and return on their own; the plain types fall through the list below. A type name that matches
// no line there accepts any value, so a new type in the tables needs its own check here.
std::optional<std::string> check_value(const json& value, std::string_view type, const std::string& field) {
    if (type.starts_with('[')) {
        if (!value.is_array()) return parse_error("Expected Array as " + field);
        // Removing the brackets gives the type of the items: "[int53]" has 7 characters, and
        // substr(1, 5) leaves "int53"; "[@TextEntity]" leaves "@TextEntity", which leads to the
        // object check. An empty array passes. The items keep the array's field name, so an error
        // does not tell which item was wrong.
        for (const auto& item : value) {
            if (auto error = check_value(item, type.substr(1, type.size() - 2), field)) return error;
        }
        return std::nullopt;
    }
    if (type.starts_with('@')) {
        // Null stands for an object that is not given and is accepted for every group, before the
        // group is even looked up. The same holds for null items of an array of objects.
        if (value.is_null()) return std::nullopt;
        return check_object(value, std::string(type.substr(1)));
    }
    if (type == "bool" && !value.is_boolean()) return parse_error("Expected Bool as " + field);
    // Only JSON integers pass: 5 is accepted, while 5.0 is parsed as a floating-point number and
    // refused, as is the string "5".
    if ((type == "int32" || type == "int53") && !value.is_number_integer()) {
        return parse_error("Expected Number as " + field);
    }
    if (type == "int32" && value.is_number_integer()) {
        // Read as a wider type first, so that the comparison sees the real value instead of one
        // already cut to 32 bits: 2147483647 passes and 2147483648 is out of range.
        const auto v = value.get<long long>();
        if (v < INT32_MIN || v > INT32_MAX) return parse_error("Number out of range as " + field);
    }
    // Both spellings are taken, so "effect_id" may be the string "0" or the number 0. The text of
    // the string is not examined.
    if (type == "int64" && !(value.is_string() || value.is_number_integer())) return parse_error("Expected String as " + field);
    if ((type == "string" || type == "bytes") && !value.is_string()) return parse_error("Expected String as " + field);
    // Whole numbers are accepted as well, since JSON does not tell 1 from 1.0 by meaning.
    if (type == "double" && !value.is_number()) return parse_error("Expected Number as " + field);
    return std::nullopt;
}

// Checks an object's class, then its group, then each member it carries. An empty expected_group
// marks the top-level request: the group check is skipped and "@extra" is allowed. Only members
// that are present are examined, so a field that was left out is not an error; {"@type":"getChat"}
// passes without its "chat_id".
std::optional<std::string> check_object(const json& value, const std::string& expected_group) {
    if (!value.is_object()) return parse_error("Expected Object");
    const auto type = value.find("@type");
    // The two conditions must stay in this order, because the iterator may be dereferenced only
    // when the key was found.
    if (type == value.end() || !type->is_string()) return parse_error("Object has no @type");
    const auto name = type->get<std::string>();
    // Looked up before the group, so a misspelled class is reported as unknown and not as
    // belonging to the wrong group.
    const auto* known = find_in(classes(), chat_action_classes(), name);
    if (known == nullptr) return parse_error("Unknown class \"" + name + "\"");
    if (!expected_group.empty()) {
        const auto* group = find_in(groups(), chat_action_groups(), expected_group);
        // A known class can still be in the wrong place: a formattedText given directly as
        // "input_message_content" is refused, because InputMessageContent lists inputMessageText
        // but not formattedText.
        if (group == nullptr || !group->contains(name)) {
            return parse_error("Class \"" + name + "\" is not a " + expected_group);
        }
    }
    // The library's default object type keeps its keys sorted, so the error reported does not
    // depend on the order in which the sender wrote them. If both "message_id" and "chat_id" of
    // getMessage are strings, the message names "chat_id".
    for (const auto& [key, member] : value.items()) {
        // "@type" was dealt with above and is not in the tables. "@extra" is the caller's own tag
        // for matching an answer to its request, so it has a place only on the outermost object;
        // inside a nested one it falls through and is reported as an unknown field.
        if (key == "@type" || (expected_group.empty() && key == "@extra")) continue;
        const Field* field = nullptr;
        for (const auto& candidate : *known) {
            if (key == candidate.name) field = &candidate;
        }
        // This is what catches a misspelled or outdated name: {"@type":"getChat","id":5} gives an
        // unknown field "id" of getChat. The comparison is exact, including case.
        if (field == nullptr) return parse_error("Unknown field \"" + key + "\" of " + name);
        // A "@Group" member leads back into check_object() with that group's name, which is never
        // empty for the types in the tables, so nested objects always get the group check. The
        // depth of the recursion follows the nesting of the request.
        if (auto error = check_value(member, field->type, key)) return error;
    }
    return std::nullopt;
}

}  // namespace

// The empty group makes this the top level of the check. The result is the error text to report,
// and an empty optional means that no mismatch was found.
std::optional<std::string> check_request(const json& request) { return check_object(request, ""); }

}  // namespace fake_tdlib
