// An E1.31 source (npm sacn) sending levels to a universe's multicast group
// ten times a second for SECONDS, then ending.
//
//   sacn_send.mjs --universe U --iface ADDRESS --levels CH=V,...
//                 [--priority P] [--source-name NAME] [--cid HEX32] [--seconds S]
//
// Senders that run at once need CIDs of their own: the library's default is one
// fixed CID.
import sacn from 'sacn';
import { options, parseLevels, usage } from './peer_args.mjs';

const args = options({
  universe: { type: 'string', required: true },
  iface: { type: 'string', required: true },
  levels: { type: 'string', required: true },
  priority: { type: 'string', default: '100' },
  'source-name': { type: 'string', default: 'npm sacn peer' },
  cid: { type: 'string' },
  seconds: { type: 'string', default: '10' },
});
if (args.cid !== undefined && !/^[0-9a-f]{32}$/i.test(args.cid)) usage('--cid takes 32 hex digits');
// The library counts channels from 1.
const payload = {};
for (const [channel, level] of parseLevels(args.levels)) payload[channel + 1] = level;

// reuseAddr: naming the interface binds port 5568, which the control shares.
const sender = new sacn.Sender({
  universe: Number(args.universe),
  iface: args.iface,
  reuseAddr: true,
  minRefreshRate: 10,
  defaultPacketOptions: {
    sourceName: args['source-name'],
    priority: Number(args.priority),
    ...(args.cid && { cid: Buffer.from(args.cid, 'hex') }),
    useRawDmxValues: true,
  },
});
sender.on('error', (error) => {
  console.error(`error: ${error.message}`);
  process.exit(1);
});
// The socket binds first; the first packet waits for it.
setTimeout(() => {
  sender.send({ payload }).catch((error) => {
    console.error(`error: ${error.message}`);
    process.exit(1);
  });
}, 100);
setTimeout(() => {
  sender.close();
  process.exit(0);
}, Number(args.seconds) * 1000);
