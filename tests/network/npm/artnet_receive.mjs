// An Art-Net node (npm dmxnet) that waits for an ArtDmx to a port-address
// carrying the levels asked for.
//
//   artnet_receive.mjs --port-address N --host ADDRESS --levels CH=V,... [--seconds S]
//
// Prints "received ..." and exits 0, or says what it saw last and exits 1.
import dmxlib from 'dmxnet';
import { giveUpAfter, mismatch, options, parseLevels } from './peer_args.mjs';

const args = options({
  'port-address': { type: 'string', required: true },
  host: { type: 'string', required: true },
  levels: { type: 'string', required: true },
  seconds: { type: 'string', default: '10' },
});
const portAddress = Number(args['port-address']);
const levels = parseLevels(args.levels);
let last = 'no ArtDmx';

// hosts: the node announces itself from this address only.
const node = new dmxlib.dmxnet({ log: { level: 'error' }, hosts: [args.host], sName: 'dmxnet peer' });
const receiver = node.newReceiver({
  net: portAddress >> 8,
  subnet: (portAddress >> 4) & 15,
  universe: portAddress & 15,
});
giveUpAfter(Number(args.seconds), () => `timeout: ${last}`);
receiver.on('data', (slots) => {
  const wrong = mismatch(levels, slots);
  last = `port-address ${portAddress} ${wrong ? `mismatch ${wrong}` : 'levels match'}`;
  if (wrong) return;
  console.log(`received port-address=${portAddress} slots=${slots.length}`);
  process.exit(0);
});
