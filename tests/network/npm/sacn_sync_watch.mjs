// A receiver that latches E1.31 data packets and applies them on the
// synchronization packet they name, as a synchronized receiver does. It checks
// that the packets of one refresh come as a set: between two synchronization
// packets, one data packet of each universe watched, no more and no fewer.
// npm sacn reads no synchronization packets, so this reads the packets itself.
//
//   sacn_sync_watch.mjs --universes U,U... --sync S --iface ADDRESS
//                       --levels CH=V,... [--ticks N] [--seconds S]
//
// Passes ("synchronized ...", exit 0) after N synchronization packets that each
// applied a full set and the last of which applied the levels to every universe.
import { createSocket } from 'node:dgram';
import { giveUpAfter, mismatch, options, parseLevels } from './peer_args.mjs';

const args = options({
  universes: { type: 'string', required: true },
  sync: { type: 'string', required: true },
  iface: { type: 'string', required: true },
  levels: { type: 'string', required: true },
  ticks: { type: 'string', default: '20' },
  seconds: { type: 'string', default: '10' },
});
const universes = args.universes.split(',').map(Number);
const syncAddress = Number(args.sync);
const levels = parseLevels(args.levels);
const group = (u) => `239.255.${u >> 8}.${u & 255}`;

const latched = new Map(); // universe -> slots waiting for the next synchronization
let applied = new Map();
let syncs = 0;
let good = 0;
let last = 'no synchronization packet';
giveUpAfter(Number(args.seconds), () => `timeout after ${good} full sets: ${last}`);

function fail(message) {
  console.log(message);
  process.exit(1);
}

function onData(packet) {
  const universe = packet.readUInt16BE(113);
  if (!universes.includes(universe) || packet.readUInt16BE(109) !== syncAddress) return;
  if (latched.has(universe) && syncs > 0) {
    fail(`universe ${universe}: two data packets before synchronization ${syncs}`);
  }
  latched.set(universe, packet.subarray(126)); // after the start code
}

function onSync(packet) {
  if (packet.readUInt16BE(45) !== syncAddress) return;
  // The first synchronization may follow a set the watch joined halfway.
  if (syncs > 0 && latched.size !== universes.length) {
    fail(`synchronization ${syncs} applied ${latched.size} of ${universes.length} universes`);
  }
  ++syncs;
  applied = new Map([...applied, ...latched]);
  latched.clear();
  if (syncs === 1) return;
  ++good;
  const wrong = universes
    .map((u) => (applied.has(u) ? mismatch(levels, applied.get(u)) : 'nothing'))
    .find((m) => m !== null);
  last = wrong ? `applied levels: ${wrong}` : 'levels match';
  if (good >= Number(args.ticks) && !wrong) {
    console.log(`synchronized ${good} full sets of ${universes.length} universes`);
    process.exit(0);
  }
}

const socket = createSocket({ type: 'udp4', reuseAddr: true });
socket.on('error', (error) => fail(`error: ${error.message}`));
socket.on('message', (packet) => {
  if (packet.length < 49 || packet.toString('latin1', 4, 13) !== 'ASC-E1.17') return;
  const root = packet.readUInt32BE(18);
  const framing = packet.readUInt32BE(40);
  if (root === 4 && framing === 2 && packet.length >= 126) onData(packet);
  else if (root === 8 && framing === 1) onSync(packet);
});
socket.bind(5568, () => {
  for (const u of [...universes, syncAddress]) socket.addMembership(group(u), args.iface);
});
