#!/bin/bash
# Our E1.31 output beside OLA's, in one run, with the same receiver and the same
# CPU accounting (the peer benchmark in ../shared/peers/ola-bench).
#   ours:    an application Sends N universes x 512 channels at FPS through the
#            control; the refresh timer (INTERVAL_MS) carries them to four dual
#            cards, whose network bridge multicasts E1.31.
#   nospin:  ours with KEPDMX_TIMER_SPIN_US=0: the refresh timer's thread keeps
#            the real-time policy but sleeps to each deadline, no spin before it.
#   commit:  the same with net_drive's --commit: the application commits each
#            frame, and the refresh interval (COMMIT_INTERVAL_MS) is only the
#            keep-alive for when it stops committing.
#   stock:   OLA's StreamingClient pushes the same frames into olad, which
#            multicasts E1.31 (nodelay: the same with TCP_NODELAY on its socket).
#   raw:     the floor: one process sendto()s the same packets, one call each
#            (the peer's e131_raw.cc).
# Latency: from the application's hand-over (Send of the frame's stamp, or
# SendDmx) to the packet's arrival at the receiver's kernel over a veth pair,
# i.e. the packet leaving the sending socket. CPU: every thread of the sending
# process (and of olad) from /proc/PID/task/*/schedstat over the measured
# window, per packet received.
#
# usage (as root): bench/net/run.sh [RUNS]      default RUNS=3, about 70 s a run
# env: BUILD=build (tree with kepdmx_net_drive)  DURATION=20  FPS=44  UNIVERSES=8
#      INTERVAL_MS=23 (the control's refresh; 23 is the shortest above a 512-slot
#      frame's 22.7 ms)  COMMIT_INTERVAL_MS=1000  IDLE=3  VARIANTS="ours nospin commit stock nodelay raw"
#      PEER=<repo>/../shared/peers/ola-bench  OUT=/tmp/kepdmx-net-bench-<date>
# Everything stays in two private network namespaces:
#   ns kxb<PID>:   lo (olad RPC) + veth dmx0 127.10.0.1/32: olad and our sender
#   ns kxbrx<PID>: veth peer dmx1: the receiver joins 239.255.0.1..N there
set -euo pipefail
D=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$D/../.." && pwd)
RUNS=${1:-3}; DUR=${DURATION:-20}; FPS=${FPS:-44}; NU=${UNIVERSES:-8}; IDLE=${IDLE:-3}
INTERVAL_MS=${INTERVAL_MS:-23}; COMMIT_INTERVAL_MS=${COMMIT_INTERVAL_MS:-1000}; VARIANTS=${VARIANTS:-ours nospin commit stock nodelay raw}
BUILD=${BUILD:-$ROOT/build}; PEER=${PEER:-$ROOT/../shared/peers/ola-bench}
OUT=${OUT:-/tmp/kepdmx-net-bench-$(date +%Y%m%d-%H%M%S)}
PY=/usr/bin/python3
[ "$(id -u)" = 0 ] || { echo "run as root (network namespaces, olad under its own user)"; exit 1; }
(( NU >= 1 && NU <= 8 )) || { echo "UNIVERSES must be 1..8 (four dual cards)"; exit 1; }
for f in e131_rx.cc ola_drive.cc e131_raw.cc analyze.py; do
  [ -e "$PEER/$f" ] || { echo "missing $PEER/$f (the peer benchmark; set PEER=)"; exit 1; }
done
DRIVE=$BUILD/bin/kepdmx_net_drive
case " $VARIANTS " in *" ours "*|*" nospin "*|*" commit "*)
  [ -x "$DRIVE" ] || { echo "missing $DRIVE: cmake --build $BUILD --target kepdmx_net_drive"; exit 1; }
esac
for p in ola libola-dev g++ pkg-config; do
  dpkg -s $p >/dev/null 2>&1 || { echo "missing package $p"; exit 1; }
done
mkdir -p "$OUT/bin"
g++ -O2 -std=c++11 "$PEER/ola_drive.cc" -o "$OUT/bin/ola_drive" $(pkg-config --cflags --libs libola)
g++ -O2 -std=c++11 "$PEER/e131_rx.cc" -o "$OUT/bin/e131_rx"
g++ -O2 -std=c++11 "$PEER/e131_raw.cc" -o "$OUT/bin/e131_raw"
{ echo "date: $(date -Is)"; uname -r; echo "cpus: $(nproc)"; grep -m1 'model name' /proc/cpuinfo
  dpkg-query -W ola; echo "RUNS=$RUNS DURATION=$DUR FPS=$FPS UNIVERSES=$NU INTERVAL_MS=$INTERVAL_MS"
  echo "loadavg before: $(cat /proc/loadavg)"; } > "$OUT/env.txt"

# Our rig: four dual cards, universe u of the control (from 0) -> E1.31 u + 1.
# The cards act out their firmware (model "fast"): this measures the network
# path, and cards that run their program on an emulated core cost more than it.
{ echo '[network]'
  echo 'interface = "127.10.0.1"'
  echo 'source_name = "kepdmx bench"'
  for ((c = 0; c < 4; c++)); do
    printf '[[card]]\naddress = %d\ntype = "D2"\nmodel = "fast"\n' $((256 + 32 * c))
    for ((k = 0; k < 2; k++)); do
      printf '  [[card.output]]\n  universe = %d\n  e131 = %d\n' $k $((2 * c + k + 1))
    done
  done; } > "$OUT/rig.toml"

sched_ns() {  # sum of sum_exec_runtime (ns) over all threads of PID
  local t r s=0; for t in /proc/$1/task/*/schedstat; do read -r r _ < "$t" && s=$((s + r)); done; echo $s; }

one_run() {  # a subshell: its EXIT trap tears everything down, also on failure
  R=$OUT/run$1; NS=kxb$$; NSRX=kxbrx$$; X="ip netns exec $NS"; OLAD=; RX=; SENDER=
  mkdir -p "$R"
  stop_pid() {  # TERM, up to 5 s, then KILL; only processes this script started
    local pid=$1 i; [ -n "$pid" ] || return 0
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true; }
  cleanup() {
    set +e; trap '' INT TERM
    stop_pid "$SENDER"; stop_pid "$RX"; stop_pid "$OLAD"
    ip netns del "$NS" 2>/dev/null; ip netns del "$NSRX" 2>/dev/null; }
  trap cleanup EXIT; trap 'exit 130' INT TERM

  ip netns add "$NS"; ip netns add "$NSRX"
  ip -n "$NS" link set lo up
  ip -n "$NS" link add dmx0 type veth peer name dmx1 netns "$NSRX"
  ip -n "$NS" addr add 127.10.0.1/32 dev dmx0
  ip -n "$NS" link set dmx0 up; ip -n "$NSRX" link set dmx1 up
  $X sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.dmx0.route_localnet=1
  ip netns exec "$NSRX" sysctl -qw net.ipv4.conf.all.route_localnet=1 \
    net.ipv4.conf.dmx1.route_localnet=1 net.ipv4.conf.dmx1.accept_local=1 \
    net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.dmx1.rp_filter=0

  local CFG=$R/olad-cfg p i v; mkdir -p "$CFG"
  for p in artnet dummy espnet ftdidmx gpio karate kinet milinst opendmx openpixelcontrol osc \
           pathport renard sandnet shownet spi stageprofi uartdmx usbdmx usbserial; do
    echo "enabled = false" > "$CFG/ola-$p.conf"; done
  printf 'enabled = true\nip = 127.10.0.1\ninput_ports = 0\noutput_ports = %d\ndraft_discovery = false\nignore_preview = true\nprepend_hostname = false\nrevision = 0.46\ndscp = 0\n' \
    "$NU" > "$CFG/ola-e131.conf"
  chown -R olad "$CFG"
  $X setpriv --reuid=olad --regid=olad --init-groups olad -c "$CFG" -l 3 --no-http \
    --no-register-with-dns-sd > "$R/olad.log" 2>&1 &
  OLAD=$!
  for i in $(seq 200); do $X bash -c 'exec 3<>/dev/tcp/127.0.0.1/9010' 2>/dev/null && break; sleep 0.05; done
  for i in $(seq 100); do $X ola_dev_info 2>/dev/null | grep -q 'E1.31' && break; sleep 0.05; done
  [ "$(cat /proc/$OLAD/comm 2>/dev/null)" = olad ] || { echo "PID $OLAD is not olad"; exit 1; }
  local DEV; DEV=$($X ola_dev_info | sed -n 's/^Device \([0-9]*\): E1.31.*/\1/p' | head -1)
  [ -n "$DEV" ] || { echo "olad has no E1.31 device"; exit 1; }
  for ((p = 0; p < NU; p++)); do $X ola_patch -d "$DEV" -p $p -u $((p + 1)); done
  local s0 s1; s0=$(sched_ns $OLAD); sleep "$IDLE"; s1=$(sched_ns $OLAD)
  echo "{\"olad_idle_cpu_ms_per_s\": $(echo "($s1 - $s0) / 1000000 / $IDLE" | bc -l)}" > "$R/idle.json"

  for v in $VARIANTS; do
    rm -f "$R/rx-$v.ready"
    ip netns exec "$NSRX" "$OUT/bin/e131_rx" dmx1 "$NU" "$R/rx-$v.csv" "$R/rx-$v.ready" \
      2> "$R/rx-$v.log" &
    RX=$!
    for i in $(seq 100); do [ -e "$R/rx-$v.ready" ] && break; sleep 0.05; done
    [ -e "$R/rx-$v.ready" ] || { echo "the receiver did not start"; exit 1; }
    case $v in
      ours|nospin|commit)
        $X env KEPDMX33_CONFIG="$OUT/rig.toml" $([ $v = nospin ] && echo KEPDMX_TIMER_SPIN_US=0) \
          "$DRIVE" --out "$R/client-$v.json" \
          --universes "$NU" --fps "$FPS" --seconds "$DUR" --warmup-frames "$FPS" \
          $([ $v = commit ] && echo --interval-ms "$COMMIT_INTERVAL_MS" --commit \
            || echo --interval-ms "$INTERVAL_MS") \
          2> "$R/client-$v.log" & ;;
      stock|nodelay)
        $X "$OUT/bin/ola_drive" --olad-pid $OLAD --out "$R/client-$v.json" --universes "$NU" \
          --fps "$FPS" --seconds "$DUR" --warmup-frames "$FPS" \
          --nodelay $([ $v = nodelay ] && echo 1 || echo 0) 2> "$R/client-$v.log" & ;;
      raw)
        $X "$OUT/bin/e131_raw" --ifaddr 127.10.0.1 --out "$R/client-$v.json" --universes "$NU" \
          --fps "$FPS" --seconds "$DUR" --warmup-frames "$FPS" 2> "$R/client-$v.log" & ;;
      *) echo "unknown variant $v"; exit 1 ;;
    esac
    SENDER=$!
    wait $SENDER || { echo "variant $v: the sender failed"; cat "$R/client-$v.log"; exit 1; }
    SENDER=
    kill -0 $OLAD || { echo "olad died"; exit 1; }
    sleep 0.3; stop_pid "$RX"; RX=
    $PY "$PEER/analyze.py" run "$R/client-$v.json" "$R/rx-$v.csv" "$R/idle.json" \
      > "$R/result-$v.json"
    echo "run $1 $v: $(cat "$R/result-$v.json")"
    case $v in ours|nospin|commit)
      echo "run $1 $v: CPU ms by thread: $($PY -c 'import json, sys
t = json.load(open(sys.argv[1]))["client_threads_cpu_ms"]
print(", ".join(f"{k} {v:.0f}" for k, v in sorted(t.items(), key=lambda kv: -kv[1])))' \
        "$R/client-$v.json")" ;;
    esac
  done
}

SUB=
trap '[ -n "$SUB" ] && kill -TERM $SUB 2>/dev/null; wait $SUB 2>/dev/null; exit 130' INT TERM
for ((n = 1; n <= RUNS; n++)); do ( one_run $n ) & SUB=$!; wait $SUB; SUB=; done
echo "loadavg after: $(cat /proc/loadavg)" >> "$OUT/env.txt"

{ echo "== $RUNS runs, $NU universes x 512 slots @ $FPS frames/s, $DUR s each," \
       "refresh every $INTERVAL_MS ms; $OUT"
  for v in $VARIANTS; do
    echo; echo "-- $v"
    $PY "$PEER/analyze.py" agg "$OUT"/run*/result-$v.json | head -n -1
  done
  echo
  $PY - "$OUT" $VARIANTS <<'PYEOF'
# Per variant the median over its runs of each figure (from analyze.py's run
# results); then each of ours, nospin and commit against stock and the raw floor.
import glob, json, statistics, sys
out, variants = sys.argv[1], sys.argv[2:]
def total_cpu_ms(r):
    return r["olad_cpu_ms"] + r["client_cpu_ms"]
def per_frame_us(r):  # a frame: one packet of every universe
    frames = r["packets_received"] / len(r["per_universe_received"])
    return 1000 * total_cpu_ms(r) / frames if frames else None
rows = [("CPU per packet on the wire, us", lambda r: r["total_cpu_ms_per_packet"] * 1000
         if r.get("total_cpu_ms_per_packet") is not None else None),
        ("CPU per frame received, us", per_frame_us),
        ("latency to kernel arrival, median us", lambda r: r["kern_latency_us_median"]),
        ("latency to kernel arrival, p99 us", lambda r: r["kern_latency_us_p99"]),
        ("frames lost", lambda r: r["frames_lost"])]
pairs = [(a, b) for a in ("ours", "nospin", "commit") for b in ("stock", "raw")
         if a in variants and b in variants]
runs = {v: [json.load(open(p)) for p in sorted(glob.glob(f"{out}/run*/result-{v}.json"))]
        for v in variants}
def median(v, figure):
    values = [x for x in (figure(r) for r in runs.get(v, [])) if x is not None and x == x]
    return statistics.median(values) if values else None
print("== side by side (median of runs; a frame is one packet of every universe)")
print(f"{'':38s}" + "".join(f"{v:>10s}" for v in variants) +
      "".join(f"{a + '/' + b:>14s}" for a, b in pairs))
for label, figure in rows:
    values = {v: median(v, figure) for v in variants}
    cells = "".join(f"{values[v]:10.1f}" if values[v] is not None else f"{'-':>10s}"
                    for v in variants)
    ratios = "".join(f"{values[a] / values[b]:14.2f}" if values.get(a) is not None and values.get(b)
                     else f"{'-':>14s}" for a, b in pairs)
    print(f"{label:38s}{cells}{ratios}")
PYEOF
} | tee "$OUT/summary.txt"
