# Chat files, links, saved replies and workspace tabs end to end: a headless instance beside the TDLib
# double, driven through scripts/qp, with accounts A and B signed in on the double. Prints one PASS or
# FAIL line per check; exits 1 on any FAIL.
import json, os, socket, stat, subprocess, sys, threading, time
ROOT = os.environ["QP_SOURCE_DIR"]
QP = f"{ROOT}/scripts/qp"
ctl_path = os.environ["QP_FAKE_TDLIB_CONTROL"]
DATA = os.path.join(os.environ["XDG_DATA_HOME"], "com.quillpost.desktop")
TMP = os.environ["QP_CHECK_TMP"]
failures = []

def qp(name, args):
    p = subprocess.run([QP, "invoke", name, json.dumps(args)], capture_output=True, text=True)
    if p.returncode == 0:
        return True, json.loads(p.stdout) if p.stdout.strip() else None
    return False, p.stderr.strip()

def dialog_answer(*paths):
    subprocess.run([QP, "dialog-answer", *paths], check=True)

class Ctl:
    def __init__(self):
        self.s = socket.socket(socket.AF_UNIX); self.s.connect(ctl_path); self.f = self.s.makefile("r")
    def __call__(self, cmd):
        self.s.sendall((json.dumps(cmd) + "\n").encode()); r = json.loads(self.f.readline())
        if not r.get("ok"): raise SystemExit(f"control refused {cmd}: {r}")
        return r
    def requests(self, method):
        return [e["request"] for e in self({"op": "requests", "method": method})["requests"]]

def check(name, cond, detail=""):
    print(("PASS " if cond else "FAIL ") + name + ("" if cond else f" :: {detail}"))
    if not cond: failures.append(name)

def wait_for(predicate):
    for _ in range(300):
        value = predicate()
        if value: return value
        time.sleep(0.1)
    return predicate()

def state_of(account_id):
    ok, accs = qp("list_telegram_accounts", {})
    return [a for a in accs if a["id"] == account_id][0]["authorizationState"] if ok else None

ctl = Ctl()
ids = {}
for label, user in (("A", 501), ("B", 502)):
    phone = f"+601000005{user % 100:02d}"
    ctl({"op": "add_user", "user": {"phone": phone, "user": {"id": user, "first_name": label}}})
    ok, acc = qp("begin_telegram_login", {"input": {"label": label, "apiId": 12345, "apiHash": "0123456789abcdef0123456789abcdef"}})
    assert ok, acc
    ids[label] = acc["id"]
    wait_for(lambda: state_of(acc["id"]) == "wait_phone_number")
    ok, r = qp("submit_telegram_phone", {"accountId": acc["id"], "phoneNumber": phone}); assert ok, r
    wait_for(lambda: state_of(acc["id"]) == "wait_code")
    ok, r = qp("submit_telegram_code", {"accountId": acc["id"], "code": "12345"}); assert ok, r
    check(f"account {label} ready", wait_for(lambda: state_of(acc["id"]) == "ready"))
A, B = ids["A"], ids["B"]

def expected_bytes(file_id, size):
    return bytes(((file_id * 131 + k * 7 + k // 251) & 0xFF) for k in range(size))

def read(path):
    with open(path, "rb") as f: return f.read()

for fid, name, size, outcome in ((15, "file_15.mp4", 70000, "complete"), (16, "file_16.jpg", 3000, "complete"),
                                 (20, "file_20.jpg", 2000, "complete"), (21, "file_21.mp4", 2100, "complete"),
                                 (22, "file_22.jpg", 2200, "complete"), (23, "file_23.jpg", 2300, "complete"),
                                 (30, "file_30.jpg", 4000, "incomplete"), (31, "file_31.jpg", 4000, "no_path"),
                                 (40, "run.desktop", 100, "complete")):
    ctl({"op": "add_file", "file_id": fid, "name": name, "size": size, "outcome": outcome})
CACHE = os.path.join(DATA, "media-cache", str(A))

# --- Cache --------------------------------------------------------------------------------------------
ok, r = qp("cache_chat_media", {"accountId": A, "files": [{"fileId": 15, "kind": "video", "fileName": "Summer trip.mp4"}]})
clip = os.path.join(CACHE, "15-Summer_trip.mp4")
check("cache answers the readable path", ok and r == [{"fileId": 15, "path": clip}], r)
check("cached copy is byte-identical", ok and read(clip) == expected_bytes(15, 70000))
inode = os.stat(clip).st_ino
ok, r2 = qp("cache_chat_media", {"accountId": A, "files": [{"fileId": 15, "kind": "video", "fileName": "Summer trip.mp4"}]})
check("cache asked again reuses the copy", ok and r2 == r and os.stat(clip).st_ino == inode, r2)
names = [(16, "photo", "../../x.jpg", "16-x.jpg"), (20, "photo", "", "20-photo.jpg"), (21, "video", "   ", "21-video.mp4"),
         (23, "photo", "b" * 150, "23-" + "b" * 120), (22, "photo", "照片.jpg", "22-__.jpg")]
ok, r = qp("cache_chat_media", {"accountId": A, "files": [{"fileId": f, "kind": k, "fileName": n} for f, k, n, _ in names]})
check("cache names", ok and [x["path"] for x in r] == [os.path.join(CACHE, c) for *_, c in names], r)
ok, r = qp("cache_chat_media", {"accountId": A, "files": [{"fileId": 16, "kind": "Photo", "fileName": "x.jpg"}]})
check("kind Photo refused", not ok and r == "CHAT_CACHE_REQUEST_INVALID", r)
os.remove(clip)
ok, r = qp("cache_chat_media", {"accountId": A, "files": [{"fileId": 15, "kind": "video", "fileName": "Summer trip.mp4"},
                                                          {"fileId": 0, "kind": "video", "fileName": "y.mp4"}]})
check("file id 0 ends the batch, the copy before it stays", not ok and r == "CHAT_CACHE_REQUEST_INVALID" and os.path.exists(clip), r)
before = set(os.listdir(CACHE))
for fid in (30, 31):
    ok, r = qp("cache_chat_media", {"accountId": A, "files": [{"fileId": fid, "kind": "photo", "fileName": f"p{fid}.jpg"}]})
    check(f"cache of an unfinished download {fid} refused", not ok and r == "CHAT_FILE_DOWNLOAD_INCOMPLETE", r)
    ok, r = qp("download_chat_attachment", {"accountId": A, "fileId": fid})
    check(f"download of an unfinished file {fid} refused", not ok and r == "CHAT_FILE_DOWNLOAD_INCOMPLETE", r)
check("nothing cached for unfinished downloads", set(os.listdir(CACHE)) == before, sorted(set(os.listdir(CACHE)) - before))
answers = [None, None]
def batch(k):
    answers[k] = qp("cache_chat_media", {"accountId": A, "files": [{"fileId": 15, "kind": "video", "fileName": "Twice.mp4"}]})
threads = [threading.Thread(target=batch, args=(k,)) for k in range(2)]
for t in threads: t.start()
for t in threads: t.join()
twice = os.path.join(CACHE, "15-Twice.mp4")
check("two batches at once answer alike", answers[0] == answers[1] and answers[0][0], answers)
check("two batches at once leave one whole file", read(twice) == expected_bytes(15, 70000)
      and not [n for n in os.listdir(CACHE) if n.startswith(".")], os.listdir(CACHE))

# --- Download -----------------------------------------------------------------------------------------
ok, r = qp("download_chat_attachment", {"accountId": A, "fileId": 15})
check("download answers the path as text", ok and isinstance(r, str) and read(r) == expected_bytes(15, 70000), r)
shapes = [{k: v for k, v in q.items() if k != "@extra"} for q in ctl.requests("downloadFile")]
check("download request shape", {"@type": "downloadFile", "file_id": 15, "priority": 32, "offset": 0, "limit": 0,
                                 "synchronous": True} in shapes, shapes[-1:])
download_15 = r

# --- Save as ------------------------------------------------------------------------------------------
out = os.path.join(TMP, "out"); os.makedirs(out, exist_ok=True)
dialog_answer(os.path.join(out, "saved.mp4"))
ok, r = qp("save_chat_attachment_as", {"accountId": A, "fileId": 15, "fileName": "Summer trip.mp4"})
check("save as answers the chosen path", ok and r == os.path.join(out, "saved.mp4"), r)
check("saved file is byte-identical", read(os.path.join(out, "saved.mp4")) == expected_bytes(15, 70000))
dialog_answer()
ok, r = qp("save_chat_attachment_as", {"accountId": A, "fileId": 15, "fileName": "c.mp4"})
check("save as cancelled answers null", ok and r is None and os.listdir(out) == ["saved.mp4"], (r, os.listdir(out)))
answers_file = os.path.join(DATA, "dialog-answers.json")
with open(answers_file, "w") as f: json.dump(["relative/saved.mp4"], f)
ok, r = qp("save_chat_attachment_as", {"accountId": A, "fileId": 15, "fileName": "c.mp4"})
check("relative answer refused", not ok and r == "CHAT_SAVE_PATH_UNAVAILABLE", r)
fifo = os.path.join(TMP, "pipe"); os.mkfifo(fifo)
dialog_answer(fifo)
ok, r = qp("save_chat_attachment_as", {"accountId": A, "fileId": 15, "fileName": "c.mp4"})
check("FIFO refused and kept", not ok and r.startswith("Unable to save Telegram file: ")
      and stat.S_ISFIFO(os.lstat(fifo).st_mode), r)
dialog_answer(os.path.join(out, "never.mp4"))
ok, r = qp("save_chat_attachment_as", {"accountId": A, "fileId": 30, "fileName": "c.jpg"})
with open(answers_file) as f: left = json.load(f)
check("download error answered without a dialog", not ok and r == "CHAT_FILE_DOWNLOAD_INCOMPLETE" and len(left) == 1, (r, left))
with open(answers_file, "w") as f: json.dump([], f)

# --- Links and attachments ----------------------------------------------------------------------------
for url in ("HTTPS://x", "ftp://x", "https://a b", "", "https://" + "a" * 2041):
    ok, r = qp("open_chat_link", {"url": url})
    check(f"link refused: {url[:20]!r}", not ok and r == "CHAT_LINK_INVALID", r)
ok, r = qp("open_chat_link", {"url": " https://example.com/a "})
check("link opens trimmed", ok and r is None, r)
ok, r = qp("open_chat_attachment", {"path": clip})
check("a cached file opens", ok and r is None, r)
ok, r = qp("open_chat_attachment", {"path": download_15})
check("a TDLib download opens", ok and r is None, r)
link = os.path.join(CACHE, "passwd.jpg"); os.symlink("/etc/passwd", link)
runnable = os.path.join(CACHE, "run.mp4")
with open(runnable, "w") as f: f.write("#!/bin/sh\n")
os.chmod(runnable, 0o700)
ok, launcher = qp("download_chat_attachment", {"accountId": A, "fileId": 40})
for path in ("/etc/passwd", CACHE, link, runnable, launcher, " "):
    ok, r = qp("open_chat_attachment", {"path": path})
    check(f"not opened: {os.path.basename(path) or path!r}", not ok and r == "CHAT_FILE_UNAVAILABLE", r)

# --- Saved replies ------------------------------------------------------------------------------------
ok, r = qp("save_saved_reply", {"id": None, "input": {"shortcut": "//Price", "title": "", "content": " x "}})
check("saved reply normalised", ok and (r["shortcut"], r["title"], r["content"]) == ("/price", "", "x"), r)
price_id = r["id"] if ok else None
ok, r = qp("save_saved_reply", {"id": None, "input": {"shortcut": "/PRICE", "title": "", "content": "y"}})
check("duplicate shortcut refused by the store", not ok and r.startswith("Unable to create saved reply: "), r)
ok, r = qp("save_saved_reply", {"id": None, "input": {"shortcut": "/" + "a" * 39, "title": "", "content": "y"}})
check("39 characters accepted", ok, r)
for shortcut, content in (("/" + "b" * 40, "y"), ("/a-b", "y"), ("/é", "y"), ("/", "y"), ("/ok", "  ")):
    ok, r = qp("save_saved_reply", {"id": None, "input": {"shortcut": shortcut, "title": "", "content": content}})
    check(f"saved reply refused: {shortcut[:8]!r} {content!r}", not ok and r == "SAVED_REPLY_INVALID", r)
ok, r = qp("save_saved_reply", {"input": {"shortcut": "/hello", "title": "Hi", "content": "Hello there"}})
ok, found = qp("list_saved_replies", {"search": "PRI"})
check("search PRI finds it", ok and [x["shortcut"] for x in found] == ["/price"], found)
ok, every = qp("list_saved_replies", {"search": "_"})
check("search _ lists all, in shortcut order", ok and [x["shortcut"] for x in every] == ["/" + "a" * 39, "/hello", "/price"], every)
ok, r = qp("delete_saved_reply", {"id": price_id}); ok2, r2 = qp("delete_saved_reply", {"id": price_id})
check("deleting twice answers null twice", ok and ok2 and r is None and r2 is None, (r, r2))
ok, r = qp("save_saved_reply", {"id": price_id, "input": {"shortcut": "/price", "title": "", "content": "x"}})
check("update of a deleted id", not ok and r.startswith("Unable to reload saved reply: "), r)

# --- Tabs ---------------------------------------------------------------------------------------------
def tab(account, chat, position, active):
    return {"accountId": account, "chatId": chat, "title": f"T{chat}", "position": position, "scrollPosition": 1.5,
            "draft": "", "unreadCount": 0, "isActive": active}
def actives(tabs):
    return [(t["accountId"], t["chatId"]) for t in tabs if t["isActive"]]
ok, r = qp("save_chat_workspace_tab", {"tab": tab(A, "10", 0, True)})
ok, r = qp("save_chat_workspace_tab", {"tab": tab(B, "20", 0, True)})
check("one active tab across accounts", ok and actives(r) == [(B, "20")], r)
ok, r = qp("save_chat_workspace_tab", {"tab": tab(B, "20", 0, False)})
check("saved inactive leaves none active", ok and actives(r) == [], r)
check("equal positions keep the older save first", ok and [t["chatId"] for t in r] == ["10", "20"], r)
ok, r = qp("save_chat_workspace_tab", {"tab": tab(A, "11", -1, True)})
check("position -1 before 0", ok and [t["chatId"] for t in r] == ["11", "10", "20"], r)
ok, r = qp("close_chat_workspace_tab", {"accountId": A, "chatId": "99"})
check("closing a missing tab changes nothing", ok and [t["chatId"] for t in r] == ["11", "10", "20"], r)
ok, r = qp("close_chat_workspace_tab", {"accountId": A, "chatId": "11"})
check("closing the active tab leaves none active", ok and actives(r) == [] and len(r) == 2, r)
ok, r = qp("save_chat_workspace_tab", {"tab": tab(999, "1", 0, False)})
check("unknown account refused by the foreign key", not ok and r.startswith("Unable to save chat tab: ") and "FOREIGN KEY" in r, r)
ok, r = qp("remove_telegram_account", {"accountId": B})
ok, r = qp("list_chat_workspace_tabs", {})
check("removing the account removes its tabs", ok and [(t["accountId"], t["chatId"]) for t in r] == [(A, "10")], r)

sys.exit(1 if failures else 0)
