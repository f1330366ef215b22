#!/usr/bin/env bash
# Times one directed discovery as a process (netscan_once) against snmpget
# of the same values, both against one snmpd on loopback; prints the median
# of three rounds of N runs each and their ratio.
#   bench/netscan/versus_snmpget.sh BUILD_DIR [N]
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
runs=${2:-200}
for tool in snmpd snmpget; do
  command -v "$tool" >/dev/null || { echo "versus_snmpget: $tool is not installed (Debian: snmpd, snmp)" >&2; exit 2; }
done
work=$(mktemp -d /tmp/qvsnmpvs.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/state" "$work/root"
cat >"$work/snmpd.conf" <<CONF
agentAddress udp:127.0.0.1:$port
rocommunity bench 127.0.0.0/8
sysDescr Bench agent
override .1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str "MFG:Corvanne;MDL:QV Plotara 5000;CMD:PCL;"
override .1.3.6.1.2.1.43.5.1.1.16.1 octet_str "QV Plotara 5000 Series"
override .1.3.6.1.2.1.2.2.1.6.1 octet_str ""
override .1.3.6.1.2.1.2.2.1.6.2 octet_str 0x0011223344AA
CONF
SNMP_PERSISTENT_DIR="$work/state" MIBDIRS="$work/nomibs" MIBS= \
  /usr/sbin/snmpd -f -Lo -C -c "$work/snmpd.conf" -I -ifTable,ifXTable,interfaces,hrDevice -p "$work/pid" >"$work/log" 2>&1 &
pid=$!

oids=(.1.3.6.1.2.1.1.1.0 .1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 .1.3.6.1.2.1.43.5.1.1.16.1 .1.3.6.1.2.1.25.3.2.1.3.1
      .1.3.6.1.2.1.2.2.1.6.2)
get() { snmpget -v2c -c bench -On 127.0.0.1:$port "${oids[@]}"; }
for _ in $(seq 50); do get >/dev/null 2>&1 && break; sleep 0.1; done
get >/dev/null

export QV_ROOT="$work/root"
"$build/bench/netscan_once" --configure "$port" bench
[ "$("$build/bench/netscan_once" 127.0.0.1)" = 0011223344AA ] || { echo "netscan_once: wrong answer" >&2; exit 1; }

# Milliseconds per run of "$@", median of three rounds.
per_run() {
  local t=()
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do "$@" >/dev/null; done
    end=$(date +%s%N)
    t+=("$(( (end - start) / runs ))")
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n 2p
}
a=$(per_run get)
b=$(per_run "$build/bench/netscan_once" 127.0.0.1)
awk -v a="$a" -v b="$b" 'BEGIN { printf "snmpget %.3f ms, netscan_once %.3f ms, ratio %.2f\n", a / 1e6, b / 1e6, b / a }'
