# The chat actions end to end: account A (user 501) signed in on the TDLib double with chats 9, 10 and 11,
# every command driven through scripts/qp, attachments picked through the headless dialog.
import os, sys, tempfile
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_support import Ctl, chat, check, finish, msg, priv, qp, qp_script, sign_in

GATE = "A required QuillPoster update must be installed before sending or automation can continue."
ctl = Ctl()
A = sign_in(ctl, [("A", "+60100000501", 501, "Alice")])["A"]
def fmt(text): return {"@type": "formattedText", "text": text, "entities": []}
def last(method):
    r = ctl.requests(method)
    if not r: return None
    r = dict(r[-1]); r.pop("@extra", None); return r
def count(method): return len(ctl.requests(method))

for cid in (9, 10, 11):
    ctl({"op": "add_chat", "chat": chat(cid, f"Chat {cid}", priv(cid), 100 - cid), "owners": [501]})
photo = msg(3, "", 30, 501, True)
photo["content"] = {"@type": "messagePhoto", "photo": {"@type": "photo", "sizes": []}, "caption": fmt("Old"), "show_caption_above_media": False}
ctl({"op": "add_messages", "chat_id": 9, "messages": [msg(1, "hello", 10), msg(2, "mine", 20, 501, True), photo,
                                                      msg(4, "typo", 40, 501, True), msg(5, "bye", 50, 501, True),
                                                      msg(6, "pass it on", 60)]})

# Attachments.
folder = tempfile.mkdtemp()
names = ["x.JPG", "clip.WebM", "a.gif", "noext", "end."]
paths = [os.path.join(folder, n) for n in names]
for p in paths:
    with open(p, "w") as f: f.write("bytes")
r = qp_script("dialog-answer", *paths)
check("dialog answer queued", r.returncode == 0, r.stderr)
ok, chosen = qp("choose_campaign_attachments", {})
check("chooser answers the picks", ok and chosen == paths, chosen)
answers = []
for p in paths:
    ok, sent = qp("send_chat_attachment", {"accountId": A, "chatId": "9", "path": p, "caption": "  cap  ", "replyToMessageId": None})
    check("attachment sent " + os.path.basename(p), ok, sent)
    answers.append((sent, last("sendMessage")))
kinds = [req["input_message_content"]["@type"] for _, req in answers]
check("attachment kinds", kinds == ["inputMessagePhoto", "inputMessageVideo"] + ["inputMessageDocument"] * 3, kinds)
files = [answers[0][1]["input_message_content"]["photo"]["photo"], answers[1][1]["input_message_content"]["video"]["video"]] + \
        [req["input_message_content"]["document"]["document"] for _, req in answers[2:]]
check("paths unchanged", [f["path"] for f in files] == paths and all(f["@type"] == "inputFileLocal" for f in files), files)
check("captions unchanged", all(req["input_message_content"]["caption"] == fmt("  cap  ") for _, req in answers))
video = answers[1][1]["input_message_content"]
check("video fields", video["video"] == {"@type": "inputVideo", "video": files[1], "thumbnail": None, "cover": None, "start_timestamp": 0,
      "added_sticker_file_ids": [], "duration": 0, "width": 0, "height": 0, "supports_streaming": True}
      and video["show_caption_above_media"] is False and video["self_destruct_type"] is None and video["has_spoiler"] is False, video)
photo_content = answers[0][1]["input_message_content"]
check("photo fields", photo_content["photo"] == {"@type": "inputPhoto", "photo": files[0], "thumbnail": None, "video": None,
      "added_sticker_file_ids": [], "width": 0, "height": 0}, photo_content)
check("document fields", answers[2][1]["input_message_content"]["document"] == {"@type": "inputDocument", "document": files[2],
      "thumbnail": None, "disable_content_type_detection": False})
pending = [m["id"] for m in ctl({"op": "sent"})["messages"]]
check("photo answer with final id", answers[0][0]["contentType"] == "photo" and int(answers[0][0]["id"]) not in pending
      and answers[0][0]["isRead"] is True, answers[0][0])
database = os.path.join(os.environ["XDG_DATA_HOME"], "com.quillpost.desktop", "quillpost.sqlite3")
os.remove(paths[3])
n = count("sendMessage")
for p in (database, paths[3]):
    ok, r = qp("send_chat_attachment", {"accountId": A, "chatId": "9", "path": p, "caption": "", "replyToMessageId": None})
    check("unpicked or gone refused " + os.path.basename(p), not ok and r == "CHAT_FILE_UNAVAILABLE", r)
check("nothing unpicked sent", count("sendMessage") == n)
ok, r = qp("send_chat_attachment", {"accountId": A, "chatId": "9", "path": paths[0], "caption": "", "replyToMessageId": ""})
check("empty reply target", ok and last("sendMessage")["reply_to"] is None, r)

# Edit.
ctl({"op": "message_extras", "chat_id": 9, "message_id": 2, "properties": {}})
n = count("editMessageText") + count("editMessageCaption")
ok, r = qp("edit_chat_message", {"accountId": A, "chatId": "9", "messageId": "2", "text": "x"})
check("edit not allowed", r == "CHAT_MESSAGE_EDIT_NOT_ALLOWED" and count("editMessageText") + count("editMessageCaption") == n, r)
ok, edited = qp("edit_chat_message", {"accountId": A, "chatId": "9", "messageId": "3", "text": " New cap "})
check("caption edit", ok and last("editMessageCaption") == {"@type": "editMessageCaption", "chat_id": 9, "message_id": 3, "reply_markup": None,
      "caption": fmt("New cap"), "show_caption_above_media": False} and edited["fullText"] == "New cap" and edited["isRead"], (edited, last("editMessageCaption")))
ok, edited = qp("edit_chat_message", {"accountId": A, "chatId": "9", "messageId": "4", "text": "fixed"})
check("text edit", ok and last("editMessageText") == {"@type": "editMessageText", "chat_id": 9, "message_id": 4, "reply_markup": None,
      "input_message_content": {"@type": "inputMessageText", "text": fmt("fixed"), "link_preview_options": None, "clear_draft": False}}, last("editMessageText"))
ctl({"op": "inject", "method": "getMessageProperties", "error": {"@type": "error", "code": 500, "message": "Internal"}})
n = count("editMessageText")
ok, r = qp("edit_chat_message", {"accountId": A, "chatId": "9", "messageId": "4", "text": "again"})
check("edit without properties still sent", ok and count("editMessageText") == n + 1, r)

# Delete.
ok, r = qp("delete_chat_message", {"accountId": A, "chatId": "9", "messageId": "5", "revoke": False})
check("deletable for all revokes", ok and r is None and last("deleteMessages")["revoke"] is True, (r, last("deleteMessages")))
ok, page = qp("get_chat_history", {"accountId": A, "chatId": "9", "limit": 50})
check("deleted message left the history", ok and "5" not in [m["id"] for m in page["messages"]], page)
ctl({"op": "message_extras", "chat_id": 9, "message_id": 1, "properties": {"can_be_deleted_for_all_users": False, "can_be_deleted_only_for_self": False}})
n = count("deleteMessages")
ok, r = qp("delete_chat_message", {"accountId": A, "chatId": "9", "messageId": "1", "revoke": True})
check("delete not allowed", r == "CHAT_MESSAGE_DELETE_NOT_ALLOWED" and count("deleteMessages") == n, r)
ctl({"op": "inject", "method": "getMessageProperties", "error": {"@type": "error", "code": 500, "message": "Internal"}})
ok, r = qp("delete_chat_message", {"accountId": A, "chatId": "9", "messageId": "4", "revoke": False})
check("delete with the caller's flag", ok and last("deleteMessages")["revoke"] is False, last("deleteMessages"))

# Forward.
ok, r = qp("forward_chat_message", {"accountId": A, "fromChatId": "9", "messageId": "6", "targetChatId": "10"})
check("forward request shape", ok and r is None and last("forwardMessages") == {"@type": "forwardMessages", "chat_id": 10, "topic_id": None,
      "from_chat_id": 9, "message_ids": [6], "options": None, "send_copy": False, "remove_caption": False}, (r, last("forwardMessages")))
ok, page = qp("get_chat_history", {"accountId": A, "chatId": "10", "limit": 5})
check("forwarded copy in the target", ok and page["messages"] and page["messages"][-1]["forwarded"] is True, page)
n = count("forwardMessages")
ok, r = qp("forward_chat_message", {"accountId": A, "fromChatId": "9", "messageId": "6", "targetChatId": "x"})
check("forward target invalid", r == "CHAT_ID_INVALID" and count("forwardMessages") == n, r)
ctl({"op": "message_extras", "chat_id": 9, "message_id": 3, "properties": {"can_be_forwarded": False}})
ok, r = qp("forward_chat_message", {"accountId": A, "fromChatId": "9", "messageId": "3", "targetChatId": "10"})
check("forward refused by telegram", not ok and r.startswith("CHAT_FORWARD_FAILED:"), r)
ctl({"op": "send_outcome", "outcome": "failed"})
ok, r = qp("forward_chat_message", {"accountId": A, "fromChatId": "9", "messageId": "6", "targetChatId": "11"})
check("forward failed verdict", r == "CONTACT_SYNC_FAILED:PEER_ID_INVALID", r)
ctl({"op": "send_outcome", "outcome": "succeeded"})

# State.
n = count("viewMessages")
ok, r = qp("mark_chat_read", {"accountId": A, "chatId": "9", "messageId": ""})
check("read without message id", r == "MESSAGE_ID_INVALID" and count("viewMessages") == n, r)
ok, r = qp("mark_chat_read", {"accountId": A, "chatId": "9", "messageId": "2"})
check("read request", ok and last("viewMessages") == {"@type": "viewMessages", "chat_id": 9, "message_ids": [2], "source": None, "force_read": True}, last("viewMessages"))
for typing in (True, True, False):
    qp("set_chat_typing", {"accountId": A, "chatId": "9", "typing": typing})
actions = ctl.requests("sendChatAction")[-3:]
check("typing requests", [a["action"]["@type"] for a in actions] == ["chatActionTyping", "chatActionTyping", "chatActionCancel"]
      and all(a["topic_id"] is None and a["business_connection_id"] == "" for a in actions), actions)
ok1, _ = qp("open_workspace_chat", {"accountId": A, "chatId": "9"}); ok2, _ = qp("close_workspace_chat", {"accountId": A, "chatId": "9"})
check("open and close", ok1 and ok2 and last("openChat") == {"@type": "openChat", "chat_id": 9} and last("closeChat") == {"@type": "closeChat", "chat_id": 9})

# Mute and chat pins.
settings = {"@type": "chatNotificationSettings", "use_default_mute_for": True, "mute_for": 0, "use_default_sound": False, "sound_id": "5",
            "use_default_show_preview": False, "show_preview": True, "use_default_mute_stories": False, "mute_stories": True,
            "use_default_story_sound": True, "story_sound_id": "0", "use_default_show_story_poster": False, "show_story_poster": True,
            "use_default_disable_pinned_message_notifications": True, "disable_pinned_message_notifications": False,
            "use_default_disable_mention_notifications": False, "disable_mention_notifications": True}
for muted, mute_for in ((True, 2147483647), (False, 0)):
    c = chat(11, "Chat 11", priv(11), 89); c["notification_settings"] = settings
    ctl({"op": "add_chat", "chat": c, "owners": [501]})
    ok, r = qp("set_chat_muted", {"accountId": A, "chatId": "11", "muted": muted})
    check(f"mute {muted}", ok and last("setChatNotificationSettings") == {"@type": "setChatNotificationSettings", "chat_id": 11,
          "notification_settings": dict(settings, use_default_mute_for=False, mute_for=mute_for)}, (r, last("setChatNotificationSettings")))
c = chat(12, "Null", priv(12), 5); c["notification_settings"] = None
ctl({"op": "add_chat", "chat": c, "owners": [501]})
ctl({"op": "add_chat", "chat": chat(13, "Bare", priv(13), 4), "owners": [501]})
ok, r1 = qp("set_chat_muted", {"accountId": A, "chatId": "12", "muted": True})
ok, r2 = qp("set_chat_muted", {"accountId": A, "chatId": "13", "muted": True})
check("mute without settings", r1 == "CHAT_NOTIFICATION_SETTINGS_INVALID" and r2 == "CHAT_NOTIFICATION_SETTINGS_UNAVAILABLE", (r1, r2))
ctl({"op": "add_chat", "chat": chat(14, "Old", priv(14), 3, lst="chatListArchive", pinned=True), "owners": [501]})
ok, r = qp("set_chat_pinned", {"accountId": A, "chatId": "14", "archived": True, "pinned": False})
check("chat pin in the archive", ok and last("toggleChatIsPinned") == {"@type": "toggleChatIsPinned", "chat_list": {"@type": "chatListArchive"},
      "chat_id": 14, "is_pinned": False}, (r, last("toggleChatIsPinned")))

# Message pins.
n = count("unpinChatMessage")
for props in ({"can_be_pinned": False}, {}):
    ctl({"op": "message_extras", "chat_id": 9, "message_id": 2, "properties": props})
    ok, r = qp("set_chat_message_pinned", {"accountId": A, "chatId": "9", "messageId": "2", "pinned": False})
    check(f"unpin not allowed {props}", r == "CHAT_MESSAGE_PIN_NOT_ALLOWED", r)
check("no unpin request", count("unpinChatMessage") == n)
ctl({"op": "message_extras", "chat_id": 9, "message_id": 2, "properties": {"can_be_pinned": True}})
ok, r = qp("set_chat_message_pinned", {"accountId": A, "chatId": "9", "messageId": "2", "pinned": True})
check("pin request", ok and last("pinChatMessage") == {"@type": "pinChatMessage", "chat_id": 9, "message_id": 2, "disable_notification": True, "only_for_self": False}, last("pinChatMessage"))
ok, r = qp("set_chat_message_pinned", {"accountId": A, "chatId": "9", "messageId": "2", "pinned": False})
check("unpin request", ok and last("unpinChatMessage") == {"@type": "unpinChatMessage", "chat_id": 9, "message_id": 2}, last("unpinChatMessage"))

# Reactions.
def reactions(emoji): return [{"@type": "availableReaction", "type": {"@type": "reactionTypeEmoji", "emoji": e}, "needs_premium": False} for e in emoji]
emoji = [chr(0x1F600 + k) for k in range(30)]
ctl({"op": "message_extras", "chat_id": 9, "message_id": 1, "available_reactions": {"@type": "availableReactions",
     "top_reactions": reactions(emoji[:10] + [emoji[2]]), "recent_reactions": reactions(emoji[10:20]), "popular_reactions": reactions(emoji[20:])}})
ok, listed = qp("list_chat_message_reactions", {"accountId": A, "chatId": "9", "messageId": "1"})
check("first 24 once each", ok and listed == emoji[:24] and last("getMessageAvailableReactions")["row_size"] == 8, listed)
custom = [{"@type": "availableReaction", "type": {"@type": "reactionTypeCustomEmoji", "custom_emoji_id": "7"}, "needs_premium": False}]
ctl({"op": "message_extras", "chat_id": 9, "message_id": 1, "available_reactions": {"@type": "availableReactions",
     "top_reactions": custom, "recent_reactions": [], "popular_reactions": custom}})
ok, listed = qp("list_chat_message_reactions", {"accountId": A, "chatId": "9", "messageId": "1"})
check("no emoji text, empty list", ok and listed == [], listed)
thumbs = "\U0001F44D"
ok, r = qp("set_chat_message_reaction", {"accountId": A, "chatId": "9", "messageId": "1", "emoji": f" {thumbs} ", "remove": False})
check("add reaction", ok and last("addMessageReaction") == {"@type": "addMessageReaction", "chat_id": 9, "message_id": 1,
      "reaction_type": {"@type": "reactionTypeEmoji", "emoji": thumbs}, "is_big": False, "update_recent_reactions": True}, last("addMessageReaction"))
ok, r = qp("set_chat_message_reaction", {"accountId": A, "chatId": "9", "messageId": "1", "emoji": thumbs, "remove": True})
check("remove reaction", ok and last("removeMessageReaction") == {"@type": "removeMessageReaction", "chat_id": 9, "message_id": 1,
      "reaction_type": {"@type": "reactionTypeEmoji", "emoji": thumbs}}, last("removeMessageReaction"))
for bad in ("a" * 17, "", "  ", "a\nb"):
    ok, r = qp("set_chat_message_reaction", {"accountId": A, "chatId": "9", "messageId": "1", "emoji": bad, "remove": False})
    check(f"reaction refused {bad!r}", r == "CHAT_REACTION_INVALID", r)
finish()
