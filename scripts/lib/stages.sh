# Sourced by scripts/test and scripts/test-session: `stage NAME COMMAND...` runs one stage of the test run and
# appends a line to $QP_STAGE_TIMES (tab-separated: name, wall seconds, CPU seconds), then returns the
# command's status. CPU is user + sys of everything the stage ran and waited for, read from the shell's
# children times before and after; a stage that fails is recorded as "NAME (failed)".

# Prints the CPU seconds (user + sys) of this shell's waited-for children so far.
qp_children_cpu() {
  # `times` must run in this shell: a subshell (command or process substitution) starts with no children.
  local file=${TMPDIR:-/tmp}/qp-times.$$ _self user sys
  times >"$file"
  { read -r _self; read -r user sys; } <"$file"
  rm -f "$file"
  awk -v u="$user" -v s="$sys" 'function secs(t,  m) {
      m = t; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", t); sub(/s$/, "", t); return m * 60 + t
    } BEGIN { printf "%.3f\n", secs(u) + secs(s) }'
}

# Sets the variable named $1 to qp_children_cpu's figure without leaving this shell.
qp_children_cpu_into() {
  local file=${TMPDIR:-/tmp}/qp-cpu.$$
  qp_children_cpu >"$file"
  read -r "$1" <"$file"
  rm -f "$file"
}

stage() {
  local name=$1; shift
  local start cpu_start status=0
  start=$(date +%s.%N)
  qp_children_cpu_into cpu_start
  "$@" || status=$?
  local end cpu_end
  end=$(date +%s.%N)
  qp_children_cpu_into cpu_end
  if [ "$status" != 0 ]; then name="$name (failed)"; fi
  awk -v n="$name" -v s="$start" -v e="$end" -v c0="$cpu_start" -v c1="$cpu_end" \
    'BEGIN { printf "%s\t%.1f\t%.1f\n", n, e - s, c1 - c0 }' >>"$QP_STAGE_TIMES"
  return "$status"
}

# Prints the recorded stages of file $1 as a table, the total line last.
print_stage_times() {
  [ -f "$1" ] || return 0
  echo
  echo "Test run stages (CPU = user + sys of everything the stage ran, so it may exceed the wall time):"
  { printf 'stage\twall s\tCPU s\n'; cat "$1"; } | awk -F '\t' '{ printf "  %-30s %9s %9s\n", $1, $2, $3 }'
}
