# Shared by the checks of our cards against independent implementations
# (ola_interop.sh, npm_interop.sh); sourced, not run. A check calls
#
#   netns_begin TAG     a network namespace of its own ($NS; run in it with $X)
#                       with lo and a veth pair dmx0 (127.10.0.1) / dmx1, a work
#                       directory ($WORK, kept when KEEP_NETNS_WORK is set), and
#                       cleanup of both and of every process started through
#                       netns_track, however it ends
#   netns_capture       tshark writing udp ports 5568 and 6454 to $WORK/capture.pcapng;
#   netns_capture_wait  waits until it captures
#   netns_peer_start PROGRAM CONFIG SECONDS
#                       the control's peer program in the namespace, driven by ask
#   ask COMMAND         one line to the peer, its one-line answer on stdout
#   netns_peer_quit     quit, and wait until the peer ended cleanly
#   netns_capture_end   stops tshark; decode, count and check_our_packets read
#                       the capture
#
# and adds to FAIL_LOGS the files in $WORK whose last lines fail shows.
SKIP=77
FAIL_LOGS=()
NETNS_PIDS=()
PEER= TO_PEER= FROM_PEER= TSHARK=

skip() { echo "SKIP: $*"; exit $SKIP; }
need_tools() {  # need_tools TOOL...: skips when one is missing
  local tool
  for tool in "$@"; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
}

fail() {
  local f
  echo "FAIL: $*"
  for f in "${FAIL_LOGS[@]}"; do
    [ -s "$WORK/$f" ] && { echo "--- $f"; tail -n 20 "$WORK/$f"; }
  done
  exit 1
}

stop_pid() {  # TERM, up to 5 s, then KILL; only processes this script started
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
netns_track() { NETNS_PIDS+=("$1"); }  # stopped at cleanup, the last started first
netns_stop() {                         # netns_stop PID: stops it now, and not again
  local pid=$1 kept=() p
  stop_pid "$pid"
  for p in "${NETNS_PIDS[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  NETNS_PIDS=("${kept[@]}")
}

netns_cleanup() {
  set +e
  trap '' INT TERM
  local i
  for ((i = ${#NETNS_PIDS[@]} - 1; i >= 0; i--)); do stop_pid "${NETNS_PIDS[i]}"; done
  ip netns del "$NS" 2>/dev/null || true
  if [ -n "${KEEP_NETNS_WORK:-}" ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}

netns_begin() {
  NS=kx$1$$
  WORK=$(mktemp -d "/tmp/kepdmx-$1.XXXXXX")
  X="ip netns exec $NS"
  trap netns_cleanup EXIT
  trap 'exit 130' INT TERM
  # lo, and a veth pair, since multicast does not go out on lo. 127.10.0.1 on
  # dmx0 needs route_localnet; packets from it that come back in on dmx1 need
  # accept_local.
  ip netns add "$NS"
  ip -n "$NS" link set lo up
  ip -n "$NS" link add dmx0 type veth peer name dmx1
  ip -n "$NS" link set dmx0 up
  ip -n "$NS" link set dmx1 up
  ip -n "$NS" addr add 127.10.0.1/32 dev dmx0
  $X sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.dmx0.route_localnet=1 \
    net.ipv4.conf.dmx1.route_localnet=1 net.ipv4.conf.dmx0.accept_local=1 \
    net.ipv4.conf.dmx1.accept_local=1 net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.dmx1.rp_filter=0
}

# tshark first, so that it sees everything from the first packet on: it takes
# seconds to start, which netns_capture_wait waits for.
netns_capture() {
  FAIL_LOGS+=(tshark.err)
  $X timeout 120 tshark -i any -n -q -f "udp port 5568 or udp port 6454" \
    -w "$WORK/capture.pcapng" 2> "$WORK/tshark.err" &
  TSHARK=$!
  netns_track "$TSHARK"
}
netns_capture_wait() {
  local i
  for i in $(seq 400); do grep -q "Capturing on" "$WORK/tshark.err" 2>/dev/null && break; sleep 0.05; done
  grep -q "Capturing on" "$WORK/tshark.err" || fail "tshark did not start"
}
netns_capture_end() {
  sleep 0.5
  netns_stop "$TSHARK"
  TSHARK=
}
# tshark knows E1.31 and Art-Net by their content only (heuristics), and by
# default tries a dissector registered on either UDP port first: a packet whose
# source port the system chose as 44818 or 2222 (EtherNet/IP's) read as that
# protocol. The heuristics go first here.
decode() {  # decode FILTER [FIELDS...]: the matching packets of the capture
  local filter=$1 f
  shift
  local fields=()
  for f in "$@"; do fields+=(-e "$f"); done
  tshark -r "$WORK/capture.pcapng" -n --enable-heuristic acn -o acn.dmx_enable:TRUE \
    -o udp.try_heuristic_first:TRUE -Y "$filter" ${fields:+-T fields} "${fields[@]}" 2>/dev/null
}
count() { decode "$1" | wc -l; }  # count FILTER: how many packets of the capture match

# The peer reads KEPDMX33_CONFIG when the library loads; its standard error
# goes to $WORK/peer.err. READY holds its first line ("ready universes=N").
netns_peer_start() {
  local program=$1 config=$2 seconds=$3
  FAIL_LOGS+=(peer.err)
  coproc PEER_IO {
    exec $X env KEPDMX33_CONFIG="$config" timeout "$seconds" "$program" 2> "$WORK/peer.err"
  }
  PEER=$PEER_IO_PID  # bash forgets PEER_IO_PID when the coprocess ends
  netns_track "$PEER"
  TO_PEER=${PEER_IO[1]} FROM_PEER=${PEER_IO[0]}
  IFS= read -r -t 30 -u "$FROM_PEER" READY || fail "the peer did not start"
  echo "peer: $READY"
}
ask() {
  echo "$1" >&"$TO_PEER"
  local answer
  IFS= read -r -t 30 -u "$FROM_PEER" answer || fail "no answer to: $1"
  echo "$answer"
}
netns_peer_quit() {  # the library unloads as the peer ends: its outputs end their streams
  local i
  echo quit >&"$TO_PEER"
  for i in $(seq 200); do kill -0 "$PEER" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$PEER" 2>/dev/null && fail "the peer did not end"
  wait "$PEER" 2>/dev/null || fail "the peer did not end cleanly"
  netns_stop "$PEER"
  PEER=
}

# check_our_packets ADDRESS SOURCE_NAME PORT_ADDRESS UNIVERSE: tshark's reading
# of every packet sent from ADDRESS: E1.31 data packets with SOURCE_NAME,
# ArtDmx to PORT_ADDRESS and ArtPollReply seen; each decoded as E1.31 or
# Art-Net without a malformed-packet or warning mark; three stream-terminated
# packets for E1.31 UNIVERSE (the library unloading). E1.31 synchronization and
# discovery packets, which tshark 4.0 does not dissect, are told apart by their
# vectors and counted in E131_SYNC and E131_DISCOVERY; ARTSYNC counts ArtSync.
# $WORK/ours.tsv keeps the fields read, a packet a line.
check_our_packets() {
  local ours="ip.src == $1" name=$2 portAddress=$3 universe=$4 e131 undecoded artdmx replies marked ends
  decode "$ours" frame.protocols udp.dstport acn.dmx.source_name artnet.header.opcode \
    artnet.output.universe acn.dmx.universe acn.dmx.option_s acn.dmx.seq_number udp.payload \
    > "$WORK/ours.tsv"
  # The root layer's vector at byte 18 (8: extended), the framing layer's at
  # byte 40 (1: synchronization, 2: discovery); two hex digits a byte.
  read -r e131 undecoded artdmx replies ends E131_SYNC E131_DISCOVERY ARTSYNC < <(
    awk -F'\t' -v name="$name" -v portAddress="$portAddress" -v universe="$universe" '
      $2 == 5568 && $1 ~ /:acn/ && $3 == name { e131++ }
      $2 == 5568 && $1 !~ /:acn/ {
        if (substr($9, 37, 8) != "00000008") undecoded++
        else if (substr($9, 81, 8) == "00000001") sync++
        else if (substr($9, 81, 8) == "00000002") discovery++
        else undecoded++
      }
      $2 == 6454 && $1 !~ /:artnet/ { undecoded++ }
      $4 == "0x5000" && $5 == portAddress { artdmx++ }
      $4 == "0x2100" { replies++ }
      $4 == "0x5200" { artsync++ }
      $7 == 1 && $6 == universe && !seen[$8]++ { ends++ }
      END { print e131 + 0, undecoded + 0, artdmx + 0, replies + 0, ends + 0, sync + 0,
                  discovery + 0, artsync + 0 }' "$WORK/ours.tsv")
  marked=$(count "$ours && (_ws.malformed || _ws.expert.severity >= 6291456)")
  echo "E1.31 data packets: $e131, synchronization: $E131_SYNC, discovery: $E131_DISCOVERY," \
       "not decoded: $undecoded, ArtDmx: $artdmx, ArtPollReply: $replies, ArtSync: $ARTSYNC," \
       "marked malformed or warning: $marked, stream-terminated: $ends"
  [ "$e131" -gt 0 ] || fail "tshark saw no E1.31 packet of ours"
  if [ "$undecoded" -ne 0 ]; then
    # What tshark made of them: protocols, port, opcode and the payload's start.
    awk -F'\t' '($2 == 5568 && $1 !~ /:acn/ && (substr($9, 37, 8) != "00000008" ||
        (substr($9, 81, 8) != "00000001" && substr($9, 81, 8) != "00000002"))) ||
      ($2 == 6454 && $1 !~ /:artnet/) {
      print $1, $2, $4, substr($9, 1, 64) }' "$WORK/ours.tsv" | head -5
    fail "tshark decoded $undecoded packets of ours as neither E1.31 nor Art-Net"
  fi
  [ "$artdmx" -gt 0 ] || fail "tshark saw no ArtDmx of ours"
  [ "$replies" -gt 0 ] || fail "tshark saw no ArtPollReply of ours"
  if [ "$marked" -ne 0 ]; then
    decode "$ours && (_ws.malformed || _ws.expert.severity >= 6291456)" | head -5
    fail "tshark marked $marked packets of ours"
  fi
  [ "$ends" -eq 3 ] || fail "expected three stream-terminated packets, saw $ends"
}
