#!/usr/bin/env bash
# Our cards against an independent implementation: olad (OLA) with its E1.31
# and Art-Net plugins, in a network namespace of this test's own, and the
# control driving the cards through Send and Receive.
#
#   ola_interop.sh PEER_PROGRAM     (as root; skips with 77 otherwise)
#
# Checks:
#   1. Send on a dual card's first universe arrives in OLA as E1.31 (multicast).
#   2. Send on its second universe arrives in OLA as Art-Net (unicast).
#   3. Levels OLA sends as E1.31 arrive through Receive (dual card receive area).
#   4. Levels OLA sends as Art-Net arrive through Receive (16 MHz card turned to
#      receive); OLA sends only to nodes that announced their port.
#   5. tshark decodes every packet we sent as E1.31 or Art-Net without a
#      malformed-packet or warning mark, and sees three stream-terminated
#      packets when the library unloads.
# Addresses: the namespace's lo (127.0.0.1 OLA's Art-Net, 127.0.0.2 ours) and
# a veth pair dmx0 (127.10.0.1, OLA's E1.31) / dmx1 inside it; nothing leaves it.
set -euo pipefail
PEER_PROGRAM=${1:?usage: ola_interop.sh PEER_PROGRAM}
PY=/usr/bin/python3
. "$(dirname "$0")/netns_lib.sh"

[ "$(id -u)" = 0 ] || skip "needs root (network namespace, olad under its own user)"
need_tools olad ola_dev_info ola_patch ola_set_dmx tshark ip setpriv timeout
id olad >/dev/null 2>&1 || skip "no user olad"
"$PY" -c 'import ola.ClientWrapper' 2>/dev/null || skip "OLA's Python client is not installed"

# 1. The namespace: lo, and a veth pair, since OLA's E1.31 skips loopback
#    interfaces.
netns_begin ola
FAIL_LOGS=(olad.log)

# 2. olad: its own configuration directory, every plugin off but E1.31 and Art-Net.
CFG=$WORK/olad
mkdir -p "$CFG"
for p in dummy espnet ftdidmx gpio karate kinet milinst opendmx openpixelcontrol osc pathport \
         renard sandnet shownet spi stageprofi uartdmx usbdmx usbserial; do
  echo "enabled = false" > "$CFG/ola-$p.conf"
done
printf 'enabled = true\nip = 127.10.0.1\ninput_ports = 2\noutput_ports = 2\ndraft_discovery = false\nignore_preview = true\nprepend_hostname = false\nrevision = 0.46\ndscp = 0\n' \
  > "$CFG/ola-e131.conf"
printf 'enabled = true\nip = 127.0.0.1\nuse_loopback = true\nalways_broadcast = false\nuse_limited_broadcast = false\nnet = 0\nsubnet = 0\noutput_ports = 2\nshort_name = OLA test\nlong_name = OLA test node\n' \
  > "$CFG/ola-artnet.conf"
chown -R olad "$CFG"

# 3. tshark first, so that it sees everything from the first packet on.
netns_capture
netns_capture_wait

# 4. olad under its own user (it refuses root); ip netns exec and setpriv exec,
#    so $! is timeout, which hands its signals on to olad.
$X timeout 120 setpriv --reuid=olad --regid=olad --init-groups olad -c "$CFG" -l 3 --no-http \
  --no-register-with-dns-sd > "$WORK/olad.log" 2>&1 &
netns_track $!
for i in $(seq 200); do $X bash -c 'exec 3<>/dev/tcp/127.0.0.1/9010' 2>/dev/null && break; sleep 0.05; done
for i in $(seq 100); do $X ola_dev_info 2>/dev/null | grep -q 'E1.31' && break; sleep 0.05; done
$X ola_dev_info > "$WORK/devices.txt" 2>&1 || fail "olad does not answer"
ARTNET_DEV=$(sed -n 's/^Device \([0-9]*\): ArtNet.*/\1/p' "$WORK/devices.txt" | head -1)
E131_DEV=$(sed -n 's/^Device \([0-9]*\): E1.31.*/\1/p' "$WORK/devices.txt" | head -1)
[ -n "$ARTNET_DEV" ] && [ -n "$E131_DEV" ] || fail "olad lacks a device: $(cat "$WORK/devices.txt")"
# OLA universe n is E1.31 universe n and Art-Net port-address n on its ports.
$X ola_patch -d "$E131_DEV" -p 0 -i -u 1      # E1.31 in  <- our dual card, universe 0
$X ola_patch -d "$E131_DEV" -p 0 -u 2         # E1.31 out -> our dual card's receive area 0
$X ola_patch -d "$ARTNET_DEV" -p 0 -i -u 3    # Art-Net in  <- our dual card, universe 1
$X ola_patch -d "$ARTNET_DEV" -p 0 -u 4       # Art-Net out -> our 16 MHz card

# 5. Our side: a dual card at 256 (universes 0, 1) and a 16 MHz card at 288
#    (universe 2), found and initialised by Autoinit.
cat > "$WORK/rig.toml" <<TOML
[network]
interface = "127.10.0.1"    # E1.31 multicast out where OLA listens
input_interface = "dmx1"    # OLA's E1.31 multicast comes in here
address = "127.0.0.2"       # our Art-Net node and the source of what we send
source_name = "kepdmx interop"
share_ports = true          # olad listens on 5568 and 6454 in this namespace too

[[card]]
address = 256
type = "D2"
  [[card.output]]
  universe = 0
  e131 = 1
  [[card.output]]
  universe = 1
  artnet = 3
  artnet_unicast = ["127.0.0.1"]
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

fetch() {  # fetch UNIVERSE N: OLA's first N levels of the universe, comma-separated
  $X "$PY" - "$1" "$2" <<'PYEOF'
import sys
from ola.ClientWrapper import ClientWrapper
universe, n = int(sys.argv[1]), int(sys.argv[2])
wrapper = ClientWrapper()
def done(status, uni, data):
    print(",".join(str(b) for b in list(data)[:n]) if status.Succeeded() else "error")
    wrapper.Stop()
wrapper.Client().FetchDmx(universe, done)
wrapper.AddEvent(2000, wrapper.Stop)
wrapper.Run()
PYEOF
}
wait_fetch() {  # wait_fetch UNIVERSE N WANT: up to 10 s
  local got= i
  for i in $(seq 50); do
    got=$(fetch "$1" "$2")
    [ "$got" = "$3" ] && { echo "OLA universe $1: $got"; return 0; }
    sleep 0.2
  done
  fail "OLA universe $1 holds '$got', expected '$3'"
}

echo "--- 1. Send -> E1.31 -> OLA"
[ "$(ask 'send 0 0=10,1=20,2=30,511=255')" = ok ] || fail "send refused"
wait_fetch 1 3 "10,20,30"
[ "$(fetch 1 512 | cut -d, -f512)" = 255 ] || fail "OLA universe 1 lacks slot 512"

echo "--- 2. Send -> Art-Net -> OLA"
[ "$(ask 'send 1 0=40,1=50,2=60')" = ok ] || fail "send refused"
wait_fetch 3 3 "40,50,60"

echo "--- 3. OLA -> E1.31 -> Receive"
$X ola_set_dmx -u 2 -d 7,8,9
answer=$(ask 'expect 0 0=7,1=8,2=9 10')
echo "Receive universe 0: $answer"
[ "$answer" = match ] || fail "E1.31 from OLA: $answer"

echo "--- 4. OLA -> Art-Net -> Receive"
[ "$(ask 'send 2 0=0')" = ok ] || fail "send refused"   # Send, then Receive: turns the card round
answer=$(ask 'expect 2 0=0 1')                            # enables receiving
for i in $(seq 10); do
  $X ola_set_dmx -u 4 -d 11,12,13
  answer=$(ask 'expect 2 0=11,1=12,2=13 1')
  [ "$answer" = match ] && break
done
echo "Receive universe 2: $answer"
[ "$answer" = match ] || fail "Art-Net from OLA: $answer"

echo "--- figures"
ask 'ticks'
ask 'stats 256 0'
ask 'stats 256 1'
ask 'stats 288 0'

echo "--- 5. tshark"
netns_peer_quit
netns_capture_end
check_our_packets 127.0.0.2 "kepdmx interop" 3 1
echo "PASS"
