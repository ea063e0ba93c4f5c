#!/usr/bin/env bash
# Memory: idle RSS and PSS of a headless instance with 0, 1 and 3 Telegram accounts on the real TDLib, beside
# a bare process that loads TDLib the same way and hosts the same number of clients, in the same run. Each
# account has taken its parameters and waits for a phone number, as a new account does. Everything runs in
# a private network namespace (TDLib cannot reach Telegram from there) with a session bus and an unlocked
# keyring of its own, where new accounts keep their secrets. Each N is measured over several rounds (RUNS,
# at least 3), the instance and the host taking turns; a line per N gives min/median of each and the ratio
# of the medians, and the last line the largest of those ratios (goal: at most 1.3).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if ! unshare -n true 2>/dev/null; then
  echo "memory bench: no permission for a private network namespace" >&2
  exit 1
fi
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "memory bench: $tool is missing" >&2; exit 1; }
done
for file in build/quillposter build/libtdjson.so build/bench-helpers/tdlib_host; do
  [ -e "$file" ] || { echo "memory bench: $file is not built" >&2; exit 1; }
done
runs=${RUNS:-3}
[ "$runs" -ge 3 ] 2>/dev/null || { echo "memory bench: RUNS must be 3 or more" >&2; exit 1; }
work=$(mktemp -d /tmp/qp-bench-memory.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
root=$1
work=$2
runs=$3
printf '\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
qp=$root/scripts/qp
# Long enough for TDLib's start-up work to end; the same wait for both processes.
settle=3

usage() { awk '/^Rss:/ { rss = $2 } /^Pss:/ { pss = $2 } END { print rss, pss }' "/proc/$1/smaps_rollup"; }

waiting_accounts() {
  "$qp" invoke list_telegram_accounts | grep -o '"authorizationState":"wait_phone_number"' | wc -l
}

# "min median" of the numbers given, one a line.
min_median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%d %d\n", v[1], m }'; }

# Prints "RSS PSS" of an idle instance with $1 accounts in data directory $2.
measure_app() {
  local n=$1
  export XDG_DATA_HOME=$2
  mkdir -p "$XDG_DATA_HOME"
  pid=$("$qp" start | tail -1)
  # Waits until TDLib has loaded (the runtime status would also run TDLib code the bare host never runs).
  "$qp" invoke list_telegram_accounts >/dev/null
  for i in $(seq 1 "$n"); do
    created=$("$qp" invoke begin_telegram_login \
      "{\"input\":{\"label\":\"Bench $i\",\"apiId\":12345,\"apiHash\":\"0123456789abcdef0123456789abcdef\"}}")
    id=$(printf '%s' "$created" | python3 -c 'import json, sys; print(json.load(sys.stdin)["id"])')
    # The login dialog's nudge, so that the client starts without waiting for the watchdog.
    "$qp" invoke reconnect_telegram_account "{\"accountId\":$id}" >/dev/null
  done
  for _ in $(seq 1 240); do
    [ "$(waiting_accounts)" -eq "$n" ] && break
    sleep 0.25
  done
  [ "$(waiting_accounts)" -eq "$n" ] || { echo "memory bench: the accounts did not reach wait_phone_number" >&2; exit 1; }
  sleep "$settle"
  usage "$pid"
  "$qp" stop >/dev/null
}

# Prints "RSS PSS" of the bare host with $1 clients in directory $2.
measure_host() {
  local n=$1
  mkdir -p "$2"
  coproc HOST { exec "$root/build/bench-helpers/tdlib_host" "$root/build/libtdjson.so" "$2" "$n"; }
  host_pid=$HOST_PID
  read -r -t 60 line <&"${HOST[0]}" || { echo "memory bench: the bare host did not get ready" >&2; exit 1; }
  sleep "$settle"
  usage "$host_pid"
  kill "$host_pid"
  wait "$host_pid" 2>/dev/null || true
}

worst=0
for n in 0 1 3; do
  : >"$work/app-$n.txt"
  : >"$work/host-$n.txt"
  for round in $(seq 1 "$runs"); do
    measure_app "$n" "$work/app-$n-$round" >>"$work/app-$n.txt"
    measure_host "$n" "$work/host-$n-$round" >>"$work/host-$n.txt"
  done
  read -r app_rss_min app_rss < <(cut -d' ' -f1 "$work/app-$n.txt" | min_median)
  read -r app_pss_min app_pss < <(cut -d' ' -f2 "$work/app-$n.txt" | min_median)
  read -r host_rss_min host_rss < <(cut -d' ' -f1 "$work/host-$n.txt" | min_median)
  read -r host_pss_min host_pss < <(cut -d' ' -f2 "$work/host-$n.txt" | min_median)
  ratio=$(awk -v a="$app_rss" -v b="$host_rss" 'BEGIN { printf "%.2f", a / b }')
  min_ratio=$(awk -v a="$app_rss_min" -v b="$host_rss_min" 'BEGIN { printf "%.2f", a / b }')
  pss_ratio=$(awk -v a="$app_pss" -v b="$host_pss" 'BEGIN { printf "%.2f", a / b }')
  printf '  N=%d, %d runs, min/median kB: headless RSS %d/%d, PSS %d/%d; bare host (floor) RSS %d/%d, PSS %d/%d; RSS ratio %s (of minima %s), PSS ratio %s\n' \
    "$n" "$runs" "$app_rss_min" "$app_rss" "$app_pss_min" "$app_pss" "$host_rss_min" "$host_rss" \
    "$host_pss_min" "$host_pss" "$ratio" "$min_ratio" "$pss_ratio"
  worst=$(awk -v a="$ratio" -v b="$worst" 'BEGIN { print (a > b) ? a : b }')
done
echo "ratio (largest median headless RSS / median bare host RSS over N = 0, 1, 3; goal <= 1.3): $worst"
INSIDE

echo "memory: idle headless instance beside a bare TDLib host, real library, no network"
unshare -n bash -c "ip link set lo up && HOME='$work/home' XDG_RUNTIME_DIR='$work/runtime' \
  dbus-run-session -- bash '$work/inside.sh' '$root' '$work' '$runs' 2>/dev/null"
