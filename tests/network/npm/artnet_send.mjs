// An Art-Net controller (npm dmxnet) sending ArtDmx with levels to a node's
// address, again every 200 ms, for SECONDS, then ending.
//
//   artnet_send.mjs --to ADDRESS --host ADDRESS --port-address N --levels CH=V,...
//                   [--seconds S]
import dmxlib from 'dmxnet';
import { options, parseLevels } from './peer_args.mjs';

const args = options({
  to: { type: 'string', required: true },
  host: { type: 'string', required: true },
  'port-address': { type: 'string', required: true },
  levels: { type: 'string', required: true },
  seconds: { type: 'string', default: '10' },
});
const portAddress = Number(args['port-address']);

const node = new dmxlib.dmxnet({ log: { level: 'error' }, hosts: [args.host], sName: 'dmxnet peer' });
const sender = node.newSender({
  ip: args.to,
  net: portAddress >> 8,
  subnet: (portAddress >> 4) & 15,
  universe: portAddress & 15,
  base_refresh_interval: 200,
});
for (const [channel, level] of parseLevels(args.levels)) sender.prepChannel(channel, level);
sender.transmit();
setTimeout(() => {
  sender.stop();
  process.exit(0);
}, Number(args.seconds) * 1000);
