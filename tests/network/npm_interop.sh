#!/usr/bin/env bash
# Our cards against two more independent implementations from npm: `sacn`
# (E1.31) and `dmxnet` (Art-Net), at the versions tests/network/npm pins, in a
# network namespace of this test's own, with the control driving the cards
# through Send and Receive.
#
#   npm_interop.sh PEER_PROGRAM NPM_DIR   (as root; skips with 77 otherwise)
#
# NPM_DIR is where the packages are installed (npm ci, from the cache when it
# holds them); the build tree keeps it.
#
# Checks:
#   1. Send on a dual card's first universe arrives at a sacn Receiver (multicast)
#      with the exact levels, our priority and our source name.
#   2. Levels a sacn Sender multicasts arrive through Receive (dual card receive
#      area); a second one at a higher priority takes over until it stops, and
#      a third at the first one's priority merges with it, slot by slot HTP.
#   3. Send on its second universe arrives at a dmxnet node as ArtDmx (unicast).
#   4. Levels a dmxnet controller sends to our node's address arrive through
#      Receive (16 MHz card turned to receive).
#   5. Synchronization: a receiver that applies levels on synchronization
#      packets gets both universes of each refresh as one set.
#   6. tshark decodes every packet we sent as E1.31 or Art-Net without a
#      malformed-packet or warning mark (ArtPollReply and ArtSync too), and sees
#      three stream-terminated packets when the library unloads, our
#      synchronization and universe discovery packets (told by their vectors:
#      tshark 4.0 has no dissector for them) and ArtSync.
# Addresses: the namespace's lo (127.0.0.1 the dmxnet peers, 127.0.0.2 ours) and
# a veth pair dmx0 (127.10.0.1, the sacn peers) / dmx1 inside it; nothing leaves it.
set -euo pipefail
PEER_PROGRAM=${1:?usage: npm_interop.sh PEER_PROGRAM NPM_DIR}
NPM_DIR=${2:?usage: npm_interop.sh PEER_PROGRAM NPM_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns_lib.sh"

[ "$(id -u)" = 0 ] || skip "needs root (network namespace)"
need_tools node npm tshark ip timeout

netns_begin npm
netns_capture
peer() {  # peer SCRIPT ARGS...: a node peer in the namespace, bounded in time
  local script=$1
  shift
  $X timeout 30 node "$NPM_DIR/$script" "$@"
}
peer_start() {  # peer_start LOG SCRIPT ARGS...: one in the background; PEER_PID
  local log=$1 script=$2
  shift 2
  FAIL_LOGS+=("$log")
  # ip netns exec execs timeout, which hands its signals on to node.
  $X timeout 30 node "$NPM_DIR/$script" "$@" > "$WORK/$log" 2>&1 &
  PEER_PID=$!
  netns_track "$PEER_PID"
}

# 1. The peers' packages, outside the namespace (which has no way out), while
#    tshark starts: from npm's cache when it holds them all, else from the registry.
mkdir -p "$NPM_DIR"
cp "$HERE"/npm/package.json "$HERE"/npm/package-lock.json "$HERE"/npm/*.mjs "$NPM_DIR"/
if ! (cd "$NPM_DIR" && npm ci --offline --no-audit --no-fund > npm.log 2>&1); then
  (cd "$NPM_DIR" && npm ci --no-audit --no-fund > npm.log 2>&1) ||
    { tail -n 20 "$NPM_DIR/npm.log"; fail "npm ci"; }
fi
versions=$(cd "$NPM_DIR" && node -p '["sacn", "dmxnet"].map((p) =>
  `${p} ${require(`./node_modules/${p}/package.json`).version}`).join(", ")')
echo "peers: $versions, node $(node -v)"

# 2. The capture starts before our side, so that it sees the first universe
#    discovery page.
netns_capture_wait

# 3. Our side: a dual card at 256 (universes 0, 1) and a 16 MHz card at 288
#    (universe 2), found and initialised by Autoinit.
cat > "$WORK/rig.toml" <<TOML
[network]
interface = "127.10.0.1"    # E1.31 multicast out on dmx0, where the sacn Receiver listens
input_interface = "dmx1"    # the sacn Sender's multicast comes in here
address = "127.0.0.2"       # our Art-Net node and the source of what we send
source_name = "kepdmx npm peers"
share_ports = true          # the peers bind 5568 and 6454 in this namespace too
discovery = true            # E1.31 universe discovery, sent and heard
[[card]]
address = 256
type = "D2"
  [[card.output]]
  universe = 0
  e131 = 1
  priority = 150
  sync = 7000                 # both universes of the card on one synchronization universe
  [[card.output]]
  universe = 1
  artnet = 3
  artnet_unicast = ["127.0.0.1"]
  artnet_sync = true          # an ArtSync after each refresh's ArtDmx
  e131 = 11
  sync = 7000
  [[card.input]]
  universe = 0
  e131 = 2

[[card]]
address = 288
type = "A16"
  [[card.input]]
  universe = 0
  artnet = 4
  sources = ["127.0.0.1"]
TOML
netns_peer_start "$PEER_PROGRAM" "$WORK/rig.toml" 90
[ "$READY" = "ready universes=3" ] || fail "expected three universes: $READY"

echo "--- 1. Send -> E1.31 -> sacn Receiver"
[ "$(ask 'send 0 0=10,1=20,2=30,510=254,511=255')" = ok ] || fail "send refused"
answer=$(peer sacn_receive.mjs --universe 1 --iface 127.10.0.1 --levels 0=10,1=20,2=30,3=0,510=254,511=255 \
  --priority 150 --source-name "kepdmx npm peers") || fail "sacn: $answer"
echo "sacn: $answer"
[[ "$answer" == *" slots=512 "* ]] || fail "sacn saw a short frame: $answer"

echo "--- 2. sacn Senders -> E1.31 -> Receive"
peer_start sacn_send.log sacn_send.mjs --universe 2 --iface 127.10.0.1 --levels 0=7,1=8,2=9,511=77 \
  --cid 000102030405060708090a0b0c0d0e0f --source-name "sacn at 100" --seconds 25
FIRST_SENDER=$PEER_PID
answer=$(ask 'expect 0 0=7,1=8,2=9,511=77 6')
echo "Receive universe 0: $answer"
[ "$answer" = match ] || fail "E1.31 from sacn: $answer"
# A second source of higher priority takes over; when it stops, its levels
# stay until it counts as lost (2.5 s), then the first source's come back.
peer_start sacn_send2.log sacn_send.mjs --universe 2 --iface 127.10.0.1 --priority 150 \
  --levels 0=17,1=18,2=19,511=177 --cid 101112131415161718191a1b1c1d1e1f --source-name "sacn at 150"
answer=$(ask 'expect 0 0=17,1=18,2=19,511=177 6')
echo "Receive universe 0, a source at priority 150 too: $answer"
[ "$answer" = match ] || fail "E1.31 from sacn at priority 150: $answer"
netns_stop "$PEER_PID"
answer=$(ask 'expect 0 0=7,1=8,2=9,511=77 8')
echo "Receive universe 0, that source stopped: $answer"
[ "$answer" = match ] || fail "E1.31 from sacn at 100 after the source at 150 stopped: $answer"
# A second source at the same priority merges with the first, the highest
# level of each slot winning.
peer_start sacn_send3.log sacn_send.mjs --universe 2 --iface 127.10.0.1 --levels 0=50,1=3,3=66 \
  --cid 202122232425262728292a2b2c2d2e2f --source-name "sacn at 100 too" --seconds 25
answer=$(ask 'expect 0 0=50,1=8,2=9,3=66,511=77 6')
echo "Receive universe 0, two sources at priority 100 merged: $answer"
[ "$answer" = match ] || fail "HTP merge of two sacn sources at priority 100: $answer"
netns_stop "$PEER_PID"
netns_stop "$FIRST_SENDER"

echo "--- 3. Send -> Art-Net -> dmxnet node"
[ "$(ask 'send 1 0=40,1=50,2=60,511=200')" = ok ] || fail "send refused"
answer=$(peer artnet_receive.mjs --port-address 3 --host 127.0.0.1 --levels 0=40,1=50,2=60,511=200) ||
  fail "dmxnet: $answer"
echo "dmxnet: $answer"

echo "--- 4. dmxnet controller -> Art-Net -> Receive"
[ "$(ask 'send 2 0=0')" = ok ] || fail "send refused"   # Send, then Receive: turns the card round
answer=$(ask 'expect 2 0=0 1')                            # enables receiving
peer_start artnet_send.log artnet_send.mjs --to 127.0.0.2 --host 127.0.0.1 --port-address 4 \
  --levels 0=11,1=12,2=13,511=99
answer=$(ask 'expect 2 0=11,1=12,2=13,511=99 6')
echo "Receive universe 2: $answer"
[ "$answer" = match ] || fail "Art-Net from dmxnet: $answer"
netns_stop "$PEER_PID"

echo "--- 5. synchronization"
# A receiver that applies levels on synchronization packets sees both
# universes of each refresh arrive as one set.
[ "$(ask 'send 0 0=21,1=22')" = ok ] && [ "$(ask 'send 1 0=21,1=22')" = ok ] || fail "send refused"
answer=$(peer sacn_sync_watch.mjs --universes 1,11 --sync 7000 --iface 127.10.0.1 \
  --levels 0=21,1=22) || fail "synchronization: $answer"
echo "synchronization: $answer"

echo "--- figures"
ask 'ticks'
ask 'stats 256 0'
ask 'stats 256 1'
ask 'stats 288 0'

echo "--- 6. tshark"
netns_peer_quit
netns_capture_end
check_our_packets 127.0.0.2 "kepdmx npm peers" 3 1
# tshark 4.0 does not dissect E1.31 synchronization and discovery packets;
# check_our_packets tells them apart by their vectors, and a sender's discovery
# goes out within the first 10 s.
[ "$E131_SYNC" -gt 0 ] || fail "no synchronization packet of ours"
[ "$E131_DISCOVERY" -gt 0 ] || fail "no universe discovery packet of ours"
[ "$ARTSYNC" -gt 0 ] || fail "no ArtSync of ours"
echo "PASS"
