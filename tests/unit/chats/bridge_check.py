# The chat commands end to end: a headless instance beside the TDLib double, driven through scripts/qp,
# with two accounts signed in on the double. Prints one PASS or FAIL line per check; exits 1 on any FAIL.
import os, sys, sqlite3
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_support import Ctl, chat, check, failures, msg, priv, qp, sign_in

ctl = Ctl()
ids = sign_in(ctl, [("A", "+60100000501", 501, "Alice"), ("B", "+60100000502", 502, "Bob")])
A, B = ids["A"], ids["B"]

ctl({"op": "add_supergroup", "supergroup": {"@type": "supergroup", "id": 9001, "is_channel": True}})
ctl({"op": "add_supergroup", "supergroup": {"@type": "supergroup", "id": 9002, "is_channel": False}})
world = [
    (chat(105, "Pinned Pal", priv(105), 900, pinned=True), 10, [501]),
    (chat(9, "Nine", priv(9), 800), 500, [501]),
    (chat(10, "Ten", priv(10), 700), 500, [501]),
    (chat(-1001002, "News", {"@type": "chatTypeSupergroup", "supergroup_id": 9001, "is_channel": True}, 600), 400, [501]),
    (chat(-1001003, "Team", {"@type": "chatTypeSupergroup", "supergroup_id": 9002, "is_channel": False}, 500), 300, [501]),
    (chat(-104, "Family", {"@type": "chatTypeBasicGroup", "basic_group_id": 104}, 400), 250, [501]),
    (chat(106, "Hidden", {"@type": "chatTypeSecret", "secret_chat_id": 1, "user_id": 106}, 300), 200, [501]),
    (chat(108, "Busy", priv(108), 200, unread=150), 150, [501]),
    (chat(107, "Old", priv(107), 100, lst="chatListArchive"), None, [501]),
    (chat(201, "Bob", priv(201), 100), 450, [502]),
]
for c, date, owners in world:
    ctl({"op": "add_chat", "chat": c, "owners": owners})
    if date is not None: ctl({"op": "add_messages", "chat_id": c["id"], "messages": [msg(1, "hi " + c["title"], date)]})

q = {"list": "main", "search": "", "unreadOnly": False, "chatType": "", "favouritesOnly": False}
ok, items = qp("list_workspace_chats", {"query": q})
check("list answers", ok, items)
check("list order", [i["chatId"] for i in items] == ["105", "9", "10", "201", "-1001002", "-1001003", "-104", "106", "108"], [i["chatId"] for i in items])
check("14 keys in order", all(list(i.keys()) == ["accountId","accountLabel","chatId","title","chatType","photoPath","lastMessage","lastMessageDate","unreadCount","isMuted","isPinned","isArchived","draft","metadata"] for i in items))
types = {i["chatId"]: i["chatType"] for i in items}
check("chat types", types["-1001002"] == "channel" and types["-1001003"] == "group" and types["-104"] == "group" and types["106"] == "private", types)
check("default metadata", items[0]["metadata"] == {"accountId": A, "chatId": "105", "tags": [], "internalNotes": "", "isFavourite": False, "customerStatus": "", "followUpDate": None}, items[0]["metadata"])
lc = ctl.requests("loadChats"); gc = ctl.requests("getChats")
check("loadChats/getChats shapes", all(r["chat_list"] is None and r["limit"] == 150 for r in lc + gc) and lc and gc, lc + gc)
check("getSupergroup 9001", any(r.get("supergroup_id") == 9001 for r in ctl.requests("getSupergroup")))
ok, arch = qp("list_workspace_chats", {"query": dict(q, list="archived")})
check("archive", ok and [i["chatId"] for i in arch] == ["107"] and arch[0]["isArchived"], arch)
check("archive request", any(r["chat_list"] == {"@type": "chatListArchive"} for r in ctl.requests("getChats")))

tags = [" VIP ", "", "  "] + [f"t{n:02}" for n in range(3, 26)]
ok, saved = qp("save_chat_metadata", {"metadata": {"accountId": A, "chatId": "-1001003", "tags": tags, "internalNotes": "", "isFavourite": True, "customerStatus": "Lead"}})
check("save metadata", ok and len(saved["tags"]) == 20 and saved["tags"][0] == "VIP" and saved["tags"][-1] == "t21", saved)
db = sqlite3.connect(os.path.join(os.environ["XDG_DATA_HOME"], "com.quillpost.desktop", "quillpost.sqlite3"))
tj = db.execute("SELECT tags_json FROM chat_metadata").fetchone()[0]
check("compact tags_json", " " not in tj.replace(" VIP", "") and tj.startswith('["VIP","t03"'), tj)
for name, change, expected in [("search vip", {"search": "  vip "}, ["-1001003"]), ("favourites", {"favouritesOnly": True}, ["-1001003"]),
                               ("unread", {"unreadOnly": True}, ["108"]), ("Private", {"chatType": "Private"}, []), ("account B", {"accountId": B}, ["201"])]:
    ok, r = qp("list_workspace_chats", {"query": dict(q, **change)})
    check("filter " + name, ok and [i["chatId"] for i in r] == expected, r)
    if name == "unread": check("unread count 150", r[0]["unreadCount"] == 150)
ok, r = qp("list_workspace_chats", {"query": {"search": ""}})
check("missing list", not ok and "missing field `list`" in r, r)
ok, r = qp("get_chat_metadata", {"accountId": A, "chatId": "77"})
check("default record", ok and r == {"accountId": A, "chatId": "77", "tags": [], "internalNotes": "", "isFavourite": False, "customerStatus": "", "followUpDate": None}, r)
check("no row written", db.execute("SELECT COUNT(*) FROM chat_metadata").fetchone()[0] == 1)

# History
ctl({"op": "add_user", "user": {"phone": "+60100000601", "user": {"id": 601, "first_name": "Ann", "last_name": "Lee"}}})
c = chat(42, "Three", priv(42), 50); c["last_read_outbox_message_id"] = 2
ctl({"op": "add_chat", "chat": c, "owners": [501]})
longtext = "é" * 300
ctl({"op": "add_messages", "chat_id": 42, "messages": [msg(1, longtext, 10), msg(2, "two", 20, 501, True), msg(3, "three", 30, 501, True)]})
before_users = len(ctl.requests("getUser"))
ok, page = qp("get_chat_history", {"accountId": A, "chatId": "42", "fromMessageId": None, "limit": 50})
check("three oldest first", ok and [m["id"] for m in page["messages"]] == ["1", "2", "3"] and page["nextFromMessageId"] == "1" and page["hasMore"] is False, page)
check("preview 160 / fullText 300", len(page["messages"][0]["text"]) == 160 and page["messages"][0]["fullText"] == longtext)
check("read mark in history", page["messages"][1]["isRead"] and not page["messages"][2]["isRead"])
check("20 keys, fullText last", list(page["messages"][0].keys())[-1] == "fullText" and len(page["messages"][0]) == 20)
ok, found = qp("search_chat_messages", {"accountId": A, "chatId": "42", "query": "  two "})
check("search trimmed, outgoing unread", ok and [m["id"] for m in found] == ["2"] and found[0]["isRead"] is False and ctl.requests("searchChatMessages")[-1]["query"] == "two", found)
qp("get_chat_history", {"accountId": A, "chatId": "42", "limit": 500})
check("limit 500 -> 80", ctl.requests("getChatHistory")[-1]["limit"] == 80 or any(r["limit"] == 80 for r in ctl.requests("getChatHistory")))
ok, one = qp("get_chat_history", {"accountId": A, "chatId": "42", "limit": 0})
check("limit 0 -> one", ok and len(one["messages"]) == 1)
n = len(ctl({"op": "requests"})["requests"])
ok1, r1 = qp("get_chat_history", {"accountId": A, "chatId": "abc", "limit": 5})
ok2, r2 = qp("get_chat_history", {"accountId": A, "chatId": "42", "fromMessageId": "abc", "limit": 5})
check("invalid ids, no request", r1 == "CHAT_ID_INVALID" and r2 == "MESSAGE_ID_INVALID" and len(ctl({"op": "requests"})["requests"]) == n, (r1, r2))
ctl({"op": "add_chat", "chat": chat(43, "Long", priv(43), 40), "owners": [501]})
ctl({"op": "fill_history", "chat_id": 43, "count": 120, "sender_user_ids": [601, 601]})
ctl({"op": "short_history", "chat_id": 43, "counts": [1]})
h0 = len(ctl.requests("getChatHistory")); u0 = len(ctl.requests("getUser"))
ok, page = qp("get_chat_history", {"accountId": A, "chatId": "43", "limit": 50})
ids_ = [m["id"] for m in page["messages"]]
check("short history refilled", ok and len(ids_) == 50 and len(set(ids_)) == 50 and page["hasMore"] and page["messages"][-1]["text"] == "Message 120" and len(ctl.requests("getChatHistory")) - h0 >= 2, page.get("hasMore"))
check("one getUser per call", len(ctl.requests("getUser")) - u0 == 1)

# Send
n = len(ctl.requests("sendMessage"))
ok, r = qp("send_chat_text", {"accountId": A, "chatId": 42, "text": "x", "replyToMessageId": None})
check("numeric chatId refused", not ok and "`chatId`" in r and len(ctl.requests("sendMessage")) == n, r)
ok, sent = qp("send_chat_text", {"accountId": A, "chatId": "42", "text": "  *hi*  ", "replyToMessageId": None})
req = ctl.requests("sendMessage")[-1]; req.pop("@extra", None)
check("send request shape", req == {"@type": "sendMessage", "chat_id": 42, "topic_id": None, "reply_to": None, "options": None, "reply_markup": None,
      "input_message_content": {"@type": "inputMessageText", "text": {"@type": "formattedText", "text": "*hi*", "entities": []}, "link_preview_options": None, "clear_draft": True}}, req)
pending = ctl({"op": "sent"})["messages"][-1]["id"]
ok2, newest = qp("get_chat_history", {"accountId": A, "chatId": "42", "limit": 1})
check("final id, newest in history, read", ok and sent["id"] != str(pending) and newest["messages"][0]["id"] == sent["id"] and sent["isRead"] is True, (sent, pending, newest))
ok, r = qp("send_chat_text", {"accountId": A, "chatId": "42", "text": "re", "replyToMessageId": "5"})
req = ctl.requests("sendMessage")[-1]
check("reply object", ok and req["reply_to"] == {"@type": "inputMessageReplyToMessage", "message_id": 5, "quote": None, "checklist_task_id": 0}, req)
n = len(ctl.requests("sendMessage"))
ok, r = qp("send_chat_text", {"accountId": A, "chatId": "42", "text": "re", "replyToMessageId": "  5"})
check("reply blank refused", r == "MESSAGE_ID_INVALID" and len(ctl.requests("sendMessage")) == n, r)
ctl({"op": "send_outcome", "outcome": "failed"})
ok, r = qp("send_chat_text", {"accountId": A, "chatId": "42", "text": "no", "replyToMessageId": None})
check("failed verdict", r == "CONTACT_SYNC_FAILED:PEER_ID_INVALID", r)
ctl({"op": "send_outcome", "outcome": "succeeded"})

# A ready account row without a client.
db.execute("INSERT INTO telegram_accounts (local_label, account_uuid, session_directory, authorization_state, api_id) VALUES ('Ghost', 'ghost', '/tmp/ghost-s', 'ready', 1)")
db.commit()
ok, r = qp("list_workspace_chats", {"query": q})
check("ready account without client", r == "The Telegram account is not connected to TDLib. Reconnect it first.", r)
print("FAILURES:", failures)
sys.exit(1 if failures else 0)
