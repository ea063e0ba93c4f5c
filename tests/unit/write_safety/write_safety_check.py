# Every command that writes a file the operator names, aimed at the application's own files, through a
# headless instance beside the TDLib double with a contact, a campaign and a group member stored. Each
# refusal must name its reason behind the command's own prefix and leave the store whole. Prints one
# PASS or FAIL line per check; exits 1 on any FAIL.
import json, os, sqlite3, stat, subprocess, sys
ROOT = os.environ["QP_SOURCE_DIR"]
sys.path.insert(0, os.path.join(ROOT, "tests", "unit", "chats"))
from bridge_support import Ctl, check, finish, qp, qp_script, sign_in  # noqa: E402

DATA = os.path.join(os.environ["XDG_DATA_HOME"], "com.quillpost.desktop")
TMP = os.environ["QP_CHECK_TMP"]
DB = os.path.join(DATA, "quillpost.sqlite3")
IS_DATABASE = "the target is the application's database"
IN_DATA = "the target is inside the application's data folder"
NUL = "the path contains a NUL character"

ctl = Ctl()
A = sign_in(ctl, [("A", "+60100000601", 601, "Ana")])["A"]
ctl({"op": "add_file", "file_id": 15, "name": "file_15.jpg", "size": 3000, "outcome": "complete"})

ok, contact = qp("create_contact", {"input": {
    "firstName": "Lee", "lastName": "", "displayName": "Lee", "phoneNumber": "", "countryCode": "",
    "telegramUsername": "lee_w", "telegramUserId": "", "email": "", "company": "=cmd", "address": "", "notes": "",
    "customFields": {}, "consentStatus": "unknown", "tagIds": []}})
check("a contact is stored", ok, contact)
ok, campaign = qp("create_campaign", {"input": {
    "name": "Spring", "accountId": A, "audienceType": "usernames",
    "audience": {"contactIds": [], "tagIds": [], "groupIds": [], "usernames": ["lee_w"], "includeAll": False,
                 "savedAudienceId": None},
    "message": "Hi", "messageVariants": [], "attachments": [], "minDelaySeconds": 3, "maxDelaySeconds": 3,
    "notes": ""}})
check("a campaign is stored", ok, campaign)
CAMPAIGN = campaign["id"] if ok else 0


def store():
    connection = sqlite3.connect(f"file:{DB}?mode=rw", uri=True, timeout=30)
    connection.execute("PRAGMA busy_timeout = 30000")
    return connection


with store() as db:
    GROUP = db.execute("INSERT INTO telegram_groups (account_id, telegram_chat_id, name, group_type) "
                       "VALUES (?, '-1001', 'Traders', 'supergroup')", (A,)).lastrowid
    db.execute("INSERT INTO telegram_group_members (group_id, telegram_user_id, display_name, username) "
               "VALUES (?, '601', 'Ana', 'ana')", (GROUP,))


def counts():
    with store() as db:
        return {table: db.execute(f"SELECT COUNT(*) FROM {table}").fetchone()[0]
                for table in ("contacts", "campaigns", "campaign_recipients", "telegram_accounts",
                              "telegram_group_members", "backup_history", "report_exports")}


def read(path):
    with open(path, "rb") as f:
        return f.read()


# --- The targets ------------------------------------------------------------------------------------------
OUT = os.path.join(TMP, "out")
os.makedirs(OUT)
telegram_file = None
for folder, _, files in os.walk(os.path.join(DATA, "telegram")):
    if files:
        telegram_file = os.path.join(folder, sorted(files)[0])
        break
if telegram_file is None:
    os.makedirs(os.path.join(DATA, "telegram", "0f0e0d0c-1111-4222-8333-444455556666"), exist_ok=True)
    telegram_file = os.path.join(DATA, "telegram", "0f0e0d0c-1111-4222-8333-444455556666", "td.binlog")
    with open(telegram_file, "wb") as f:
        f.write(b"binlog")
os.symlink(DB, os.path.join(OUT, "link-to-db.csv"))
os.symlink(DATA, os.path.join(OUT, "data-link"))
os.link(DB, os.path.join(OUT, "hard-link.csv"))
targets = [
    ("the database", DB, IS_DATABASE),
    ("its -wal", DB + "-wal", IS_DATABASE),
    ("its -shm", DB + "-shm", IS_DATABASE),
    ("its -journal", DB + "-journal", IS_DATABASE),
    ("launch.url", os.path.join(DATA, "launch.url"), IN_DATA),
    ("a file of TDLib", telegram_file, IN_DATA),
    ("a link to the database", os.path.join(OUT, "link-to-db.csv"), IS_DATABASE),
    ("the database with /./", DATA + "/./quillpost.sqlite3", IS_DATABASE),
    ("the database with ..", DATA + "/telegram/../quillpost.sqlite3", IS_DATABASE),
    ("a parent linked to the data folder", os.path.join(OUT, "data-link", "quillpost.sqlite3"), IS_DATABASE),
    ("a hard link to the database", os.path.join(OUT, "hard-link.csv"), IS_DATABASE),
    ("a path with U+0000", os.path.join(OUT, "victim.txt") + "\u0000x", NUL),
]
with open(os.path.join(OUT, "victim.txt"), "wb") as f:
    f.write(b"victim")
protected = [DB + "-journal", os.path.join(DATA, "launch.url"), telegram_file, os.path.join(OUT, "victim.txt")]
before_bytes = {p: (read(p) if os.path.exists(p) else None) for p in protected}
before_counts = counts()


# --- The writers: name, call(path), the expected refusal for a reason -------------------------------------
def args_error(command, key):
    return lambda reason: f"invalid args `{key}` for command `{command}`: {NUL}" if reason == NUL else None


def dialog_save(path):
    with open(os.path.join(DATA, "dialog-answers.json"), "w") as f:
        json.dump([path], f)
    return qp("save_chat_attachment_as", {"accountId": A, "fileId": 15, "fileName": "x.jpg"})


def prefixed(prefix, command, key="path"):
    nul = args_error(command, key)
    return lambda reason: nul(reason) or prefix + reason


def backup_refusal(reason):
    if reason == NUL:
        return args_error("create_database_backup", "path")(reason)
    return "BACKUP_CANNOT_REPLACE_DATABASE" if reason == IS_DATABASE else "Unable to replace backup file: " + reason


writers = [("create_database_backup", lambda p: qp("create_database_backup", {"path": p}), backup_refusal)]
for fmt in ("csv", "txt", "json", "xlsx"):
    writers.append((f"export_contacts {fmt}",
                    lambda p, fmt=fmt: qp("export_contacts", {"request": {"path": p, "format": fmt, "fields": ["company"]}}),
                    prefixed("EXPORT_WRITE_FAILED: ", "export_contacts", "request")))
writers.append(("export_campaign_report", lambda p: qp("export_campaign_report", {"campaignId": CAMPAIGN, "path": p}),
                prefixed("Unable to create campaign report: ", "export_campaign_report")))
for fmt, prefix in (("csv", "Unable to create CSV report: "), ("pdf", "Unable to save PDF report: "),
                    ("xlsx", "Unable to save XLSX report: ")):
    writers.append((f"export_campaign_report_format {fmt}",
                    lambda p, fmt=fmt: qp("export_campaign_report_format", {"campaignId": CAMPAIGN, "path": p, "format": fmt}),
                    prefixed(prefix, "export_campaign_report_format")))
writers.append(("export_telegram_group_members",
                lambda p: qp("export_telegram_group_members", {"request": {"groupId": GROUP, "path": p, "format": "csv"}}),
                prefixed("GROUP_EXPORT_WRITE_FAILED: ", "export_telegram_group_members", "request")))
writers.append(("save_chat_attachment_as", dialog_save,
                lambda reason: "CHAT_SAVE_FAILED:dialog-answers.json holds an answer that is not a path" if reason == NUL
                else "Unable to save Telegram file: " + reason))

for name, call, expected in writers:
    for label, path, reason in targets:
        ok, answer = call(path)
        check(f"{name} refuses {label}", not ok and answer == expected(reason), answer)

with store() as db:
    integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
check("the store is whole", integrity == "ok", integrity)
check("no rows changed", counts() == before_counts, (before_counts, counts()))
check("the database is still a database", read(DB)[:16] == b"SQLite format 3\x00")
for path, content in before_bytes.items():
    now = read(path) if os.path.exists(path) else None
    check(f"{os.path.basename(path)} unchanged", now == content, now[:40] if now else now)
check("no temporary file left in the data folder",
      not [n for n in os.listdir(DATA) if n.startswith(".quillpost") or n.startswith(".launch")], os.listdir(DATA))
ok, r = qp("list_contacts", {"query": {}})
check("the application still answers", ok, r)

# --- What stays allowed -----------------------------------------------------------------------------------
for name, call, _ in writers:
    fresh = os.path.join(OUT, "new-" + name.replace(" ", "-"))
    ok, r = call(fresh)
    check(f"{name} writes a new file outside", ok and os.path.isfile(fresh), r)
    ok, r = call(fresh)
    check(f"{name} replaces an earlier file outside", ok and os.path.isfile(fresh), r)
ok, r = qp("cache_chat_media", {"accountId": A, "files": [{"fileId": 15, "kind": "photo", "fileName": "a.jpg"}]})
check("the cache writes into media-cache", ok and r[0]["path"].startswith(os.path.join(DATA, "media-cache") + "/"), r)
cache = os.path.join(DATA, "media-cache", str(A))
for entry in os.listdir(cache):
    os.remove(os.path.join(cache, entry))
os.rmdir(cache)
os.symlink(DATA, cache)
ok, r = qp("cache_chat_media", {"accountId": A, "files": [{"fileId": 15, "kind": "photo", "fileName": "b.jpg"}]})
check("the cache refuses a folder linked to the data folder",
      not ok and r == "CHAT_CACHE_COPY_FAILED:" + IN_DATA and not os.path.exists(os.path.join(DATA, "15-b.jpg")), r)
os.remove(cache)

# --- Modes: the instance runs under umask 022 -------------------------------------------------------------
mode_of = lambda path: stat.S_IMODE(os.stat(path).st_mode)
plain = os.path.join(OUT, "plain.csv")
ok, r = qp("export_contacts", {"request": {"path": plain, "format": "csv", "fields": ["company"]}})
check("a new export has the mode of a plain file", ok and mode_of(plain) == 0o644, oct(mode_of(plain)) if ok else r)
os.chmod(plain, 0o664)
ok, r = qp("export_contacts", {"request": {"path": plain, "format": "csv", "fields": ["company"]}})
check("a replaced export keeps its mode", ok and mode_of(plain) == 0o664, oct(mode_of(plain)) if ok else r)
backup = os.path.join(OUT, "new.qpbbackup")
ok, r = qp("create_database_backup", {"path": backup})
check("a new backup stays private", ok and mode_of(backup) == 0o600, oct(mode_of(backup)) if ok else r)

# --- The CSV report's first step ------------------------------------------------------------------------
ok, r = qp("export_campaign_report_format", {"campaignId": CAMPAIGN, "path": os.path.join(OUT, "missing", "r.csv"),
                                             "format": "csv"})
check("a CSV report into a missing folder", not ok and r == "Unable to create CSV report: No such file or directory", r)

# --- Readers: a FIFO, a socket, a folder, a NUL -------------------------------------------------------------
# Nobody ever opens the FIFO for writing: a reader that waited for a writer would never answer, which the
# deadline of each call turns into a failure instead of a hung test.
import socket, threading  # noqa: E402


def qp_within(name, args, seconds=60):
    try:
        p = subprocess.run([f"{ROOT}/scripts/qp", "invoke", name, json.dumps(args)], capture_output=True, text=True,
                           timeout=seconds)
    except subprocess.TimeoutExpired:
        return False, "no answer"
    return (True, p.stdout.strip()) if p.returncode == 0 else (False, p.stderr.strip())


fifo = os.path.join(OUT, "pipe.txt")
os.mkfifo(fifo)
listener = socket.socket(socket.AF_UNIX)
sock = os.path.join(OUT, "sock.txt")
listener.bind(sock)
folder = os.path.join(OUT, "folder.txt")
os.mkdir(folder)
readers = [
    ("parse_campaign_usernames", lambda p: {"path": p}, "Unable to open audience file: not a regular file", "path"),
    ("validate_username_file", lambda p: {"path": p}, "Unable to open username file: not a regular file", "path"),
    ("preview_contact_import", lambda p: {"path": p}, "IMPORT_FILE_SIZE_INVALID", "path"),
    ("import_contacts", lambda p: {"request": {"path": p, "mappings": {}, "duplicateStrategy": "skip"}},
     "IMPORT_FILE_NOT_FOUND", "request"),
    ("restore_database_backup", lambda p: {"path": p}, "BACKUP_FILE_NOT_FOUND", "path"),
]
for name, shape, refusal, key in readers:
    for label, path in (("a FIFO", fifo), ("a socket", sock), ("a folder", folder)):
        ok, r = qp_within(name, shape(path))
        check(f"{name} refuses {label} at once", not ok and r == refusal, r)
    ok, r = qp_within(name, shape(os.path.join(OUT, "victim.txt") + "\u0000x"))
    check(f"{name} refuses a path with U+0000", not ok and r == f"invalid args `{key}` for command `{name}`: {NUL}", r)
answers = []
def read_fifo():
    answers.append(qp_within("parse_campaign_usernames", {"path": fifo}))
threads = [threading.Thread(target=read_fifo) for _ in range(40)]
for t in threads: t.start()
for t in threads: t.join()
check("forty FIFO reads are all refused", len(answers) == 40 and all(not ok and r.startswith("Unable to open")
                                                                      for ok, r in answers), answers[:2])
ok, r = qp_within("list_audit_events", {"query": {}})
check("the blocking pool still answers", ok, r)
check("the FIFO is still a FIFO", stat.S_ISFIFO(os.lstat(fifo).st_mode))

# --- Attachments: one rule for campaigns, templates and automatic replies ---------------------------------
HOME = os.environ["HOME"]
os.makedirs(os.path.join(HOME, ".ssh"), exist_ok=True)
key = os.path.join(HOME, ".ssh", "id_ed25519")
with open(key, "w") as f:
    f.write("-----BEGIN OPENSSH PRIVATE KEY-----\n")
plain = os.path.join(HOME, "Documents", "price list.pdf")
os.makedirs(os.path.dirname(plain), exist_ok=True)
with open(plain, "wb") as f:
    f.write(b"%PDF-1.4\n")
into_data = os.path.join(OUT, "into-data.pdf")
os.symlink(telegram_file, into_data)


def campaign_with(path):
    return qp("create_campaign", {"input": {
        "name": "With a file", "accountId": A, "audienceType": "usernames",
        "audience": {"contactIds": [], "tagIds": [], "groupIds": [], "usernames": ["lee_w"], "includeAll": False,
                     "savedAudienceId": None},
        "message": "Hi", "messageVariants": [], "attachments": [{"path": path, "name": "f", "caption": "", "mediaType": "pdf"}],
        "minDelaySeconds": 0, "maxDelaySeconds": 0, "notes": ""}})


def template_with(path):
    return qp("create_message_template", {"input": {
        "name": "T " + os.path.basename(path), "templateType": "message", "category": "Files", "description": "",
        "message": "Hi", "attachments": [{"path": path, "name": "f", "caption": "", "mediaType": "pdf"}], "tags": [],
        "language": "en-US"}})


attachment_writers = [("create_campaign", campaign_with, "CAMPAIGN_ATTACHMENT_UNAVAILABLE"),
                      ("create_message_template", template_with, "TEMPLATE_ATTACHMENT_UNAVAILABLE")]
for name, create, refusal in attachment_writers:
    for label, path in (("the database", DB), ("a file of TDLib", telegram_file), ("a key in ~/.ssh", key),
                        ("a FIFO", fifo), ("a link into the data folder", into_data)):
        ok, r = create(path)
        check(f"{name} refuses {label}", not ok and r == refusal, r)
    ok, r = create(plain)
    check(f"{name} keeps a plain file", ok, r)

finish()
