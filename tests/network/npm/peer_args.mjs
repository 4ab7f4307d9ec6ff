// What the peer scripts share: their options, levels as the shell writes them
// ("0=10,1=20,511=255", channels from 0 as the control counts them) and the
// wait for a condition with a limit.
import { parseArgs } from 'node:util';

export function options(wanted) {
  const { values } = parseArgs({ options: wanted, strict: true });
  for (const [name, { required }] of Object.entries(wanted)) {
    if (required && values[name] === undefined) usage(`--${name} is required`);
  }
  return values;
}

export function usage(message) {
  console.error(message);
  process.exit(2);
}

export function parseLevels(text) {
  return text.split(',').map((item) => {
    const [channel, level] = item.split('=').map(Number);
    if (!(channel >= 0 && channel < 512 && level >= 0 && level < 256)) {
      usage(`bad level ${item}`);
    }
    return [channel, level];
  });
}

// The first channel whose level differs, as "CH got X want V"; null when all match.
export function mismatch(levels, slots) {
  for (const [channel, level] of levels) {
    const got = slots[channel];
    if (got !== level) return `${channel} got ${got} want ${level}`;
  }
  return null;
}

// Ends the process with a message and an exit code after SECONDS.
export function giveUpAfter(seconds, message) {
  return setTimeout(() => {
    console.log(message());
    process.exit(1);
  }, seconds * 1000);
}
