# What the chat workspace's end-to-end checks share: scripts/qp, the TDLib double's control socket, the
# PASS/FAIL lines, and signing accounts in on the double through the login commands.
import json, os, socket, subprocess, sys, time
ROOT = os.environ["QP_SOURCE_DIR"]
env = dict(os.environ)
ctl_path = os.environ["QP_FAKE_TDLIB_CONTROL"]
failures = []

def qp(name, args):
    p = subprocess.run([f"{ROOT}/scripts/qp", "invoke", name, json.dumps(args)], capture_output=True, text=True, env=env)
    if p.returncode == 0:
        return True, json.loads(p.stdout) if p.stdout.strip() else None
    return False, p.stderr.strip()

def qp_script(*args):
    return subprocess.run([f"{ROOT}/scripts/qp", *args], capture_output=True, text=True, env=env)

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

def finish():
    print("FAILURES:", failures)
    sys.exit(1 if failures else 0)

def wait_state(account_id, state):
    for _ in range(300):
        ok, accs = qp("list_telegram_accounts", {})
        if [a for a in accs if a["id"] == account_id][0]["authorizationState"] == state: return
        time.sleep(0.1)

# TDLib objects of the scripted world.
def chat(cid, title, typ, order, lst="chatListMain", pinned=False, unread=0):
    return {"@type": "chat", "id": cid, "title": title, "type": typ, "unread_count": unread,
            "positions": [{"@type": "chatPosition", "list": {"@type": lst}, "order": str(order), "is_pinned": pinned}]}
def msg(mid, text, date, sender=601, out=False):
    return {"@type": "message", "id": mid, "date": date, "is_outgoing": out,
            "sender_id": {"@type": "messageSenderUser", "user_id": sender},
            "content": {"@type": "messageText", "text": {"@type": "formattedText", "text": text, "entities": []}}}
priv = lambda u: {"@type": "chatTypePrivate", "user_id": u}

def sign_in(ctl, accounts):
    """Signs in each (label, phone, user id, first name) through the login commands; answers {label: account id}."""
    ids = {}
    for label, phone, user, first_name in accounts:
        ctl({"op": "add_user", "user": {"phone": phone, "user": {"id": user, "first_name": first_name}}})
    for label, phone, _, _ in accounts:
        ok, acc = qp("begin_telegram_login", {"input": {"label": label, "apiId": 12345, "apiHash": "0123456789abcdef0123456789abcdef"}})
        assert ok, acc
        ids[label] = acc["id"]
        wait_state(acc["id"], "wait_phone_number")
        ok, r = qp("submit_telegram_phone", {"accountId": acc["id"], "phoneNumber": phone}); assert ok, r
        wait_state(acc["id"], "wait_code")
        ok, r = qp("submit_telegram_code", {"accountId": acc["id"], "code": "12345"}); assert ok, r
    for _ in range(300):
        ok, accs = qp("list_telegram_accounts", {})
        if all(a["authorizationState"] == "ready" for a in accs): break
        time.sleep(0.1)
    check("accounts ready", all(a["authorizationState"] == "ready" for a in accs), accs)
    return ids
