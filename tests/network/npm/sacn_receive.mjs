// An E1.31 receiver (npm sacn) that waits for a data packet carrying the levels
// asked for, then checks its priority and source name.
//
//   sacn_receive.mjs --universe U --iface ADDRESS --levels CH=V,...
//                    --priority P --source-name NAME [--seconds S]
//
// Prints "received ..." and exits 0, or says what it saw last and exits 1.
import sacn from 'sacn';
import { giveUpAfter, mismatch, options, parseLevels } from './peer_args.mjs';

const args = options({
  universe: { type: 'string', required: true },
  iface: { type: 'string', required: true },
  levels: { type: 'string', required: true },
  priority: { type: 'string', required: true },
  'source-name': { type: 'string', required: true },
  seconds: { type: 'string', default: '10' },
});
const universe = Number(args.universe);
const levels = parseLevels(args.levels);
let last = 'no packet';

// reuseAddr: the control's inputs hold port 5568 in the same namespace.
const receiver = new sacn.Receiver({ universes: [universe], iface: args.iface, reuseAddr: true });
giveUpAfter(Number(args.seconds), () => `timeout: ${last}`);
receiver.on('error', (error) => {
  console.log(`error: ${error.message}`);
  process.exit(1);
});
receiver.on('PacketCorruption', (error) => {
  console.log(`corrupt packet: ${error.message}`);
  process.exit(1);
});
receiver.on('packet', (packet) => {
  const slots = packet.payloadAsBuffer;
  const wrong = mismatch(levels, slots);
  last = `universe ${packet.universe} ${wrong ? `mismatch ${wrong}` : 'levels match'}`;
  if (wrong) return;
  const described =
    `universe=${packet.universe} slots=${slots.length} priority=${packet.priority} ` +
    `source=${packet.sourceName} from=${packet.sourceAddress}`;
  if (packet.priority !== Number(args.priority) || packet.sourceName !== args['source-name']) {
    console.log(`wrong packet: ${described}`);
    process.exit(1);
  }
  console.log(`received ${described}`);
  process.exit(0);
});
