// The dmxhost web console: reads and changes the session through the JSON API
// and follows the live levels and status through /api/events.
'use strict';

const SLOTS = 512;
const levels = new Map();  // "universe/direction" -> Uint8Array(512)
const cells = [];
let selected = 1;
let shownMessage = null;

const $ = (id) => document.getElementById(id);

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  let data = {};
  try { data = await response.json(); } catch (e) { data = {}; }
  if (!response.ok) {
    const number = data.error ? 'error ' + data.error + ': ' : '';
    throw new Error(number + (data.message || response.statusText));
  }
  return data;
}

function viewKey() {
  return $('universe').value + '/' + $('direction').value;
}

function buildGrid() {
  const grid = $('grid');
  for (let s = 1; s <= SLOTS; ++s) {
    const cell = document.createElement('button');
    cell.type = 'button';
    cell.className = 'cell';
    cell.dataset.slot = s;
    cell.setAttribute('aria-selected', s === selected ? 'true' : 'false');
    cell.innerHTML = '<span class="n">' + s + '</span><span class="v">0</span>';
    cell.addEventListener('click', () => select(s));
    grid.appendChild(cell);
    cells.push(cell);
  }
}

// A bank of 16 faders, for the 16 slots around the selected one (1-16, 17-32, ...).
const BANK = 16;
const strips = [];
function buildBank() {
  const faders = $('faders');
  for (let i = 0; i < BANK; ++i) {
    const strip = document.createElement('div');
    strip.className = 'strip';
    const input = document.createElement('input');
    input.type = 'range';
    input.min = 0;
    input.max = 255;
    input.id = 'bank-' + i;
    const label = document.createElement('label');
    label.htmlFor = input.id;
    const value = document.createElement('span');
    input.addEventListener('input', () => {
      const slot = bankFirst() + i;
      value.textContent = input.value;
      sendLevel(slot, Number(input.value));
    });
    strip.append(value, input, label);
    faders.appendChild(strip);
    strips.push({ input, label, value });
  }
}
function bankFirst() {
  return Math.floor((selected - 1) / BANK) * BANK + 1;
}
// The faders set the output: they show it whichever direction the grid shows.
function showStrip(slot, level) {
  const strip = strips[slot - bankFirst()];
  if (strip && document.activeElement !== strip.input) {
    strip.input.value = level;
    strip.value.textContent = level;
  }
}
function showBank() {
  const first = bankFirst();
  const values = levels.get($('universe').value + '/out') || new Uint8Array(SLOTS);
  $('bank-legend').textContent = 'Faders, slots ' + first + '-' + (first + BANK - 1);
  strips.forEach((s, i) => {
    const slot = first + i;
    s.label.textContent = slot;
    s.input.setAttribute('aria-label', 'slot ' + slot);
    showStrip(slot, values[slot - 1]);
  });
}

function showLevel(slot, level) {
  const cell = cells[slot - 1];
  cell.querySelector('.v').textContent = level;
  cell.classList.toggle('on', level > 0);
  cell.style.setProperty('--l', (level / 255).toFixed(3));
  cell.setAttribute('aria-label', 'slot ' + slot + ': ' + level);
  if (slot === selected && document.activeElement !== $('fader') &&
      document.activeElement !== $('level')) {
    $('fader').value = level;
    $('level').value = level;
  }
}

function showAll() {
  const values = levels.get(viewKey()) || new Uint8Array(SLOTS);
  for (let s = 1; s <= SLOTS; ++s) showLevel(s, values[s - 1]);
  showBank();
}

function select(slot) {
  if (!(slot >= 1 && slot <= SLOTS)) return;
  const bankBefore = bankFirst();
  cells[selected - 1].setAttribute('aria-selected', 'false');
  selected = slot;
  cells[slot - 1].setAttribute('aria-selected', 'true');
  $('slot').value = slot;
  const values = levels.get(viewKey()) || new Uint8Array(SLOTS);
  $('fader').value = values[slot - 1];
  $('level').value = values[slot - 1];
  if (bankFirst() !== bankBefore) showBank();
}

// Faders send at most one request at a time, with the latest level of each
// slot moved meanwhile.
let pending = {};
let sending = false;
async function sendLevel(slot, level) {
  pending[slot] = level;
  if (sending) return;
  sending = true;
  while (Object.keys(pending).length) {
    const slots = pending;
    pending = {};
    try {
      await api('POST', '/api/levels/' + $('universe').value, { slots });
      $('levels-error').textContent = '';
    } catch (e) {
      $('levels-error').textContent = e.message;
    }
  }
  sending = false;
}

function onLevels(data) {
  const key = data.universe + '/' + data.direction;
  let values = levels.get(key);
  if (!values) { values = new Uint8Array(SLOTS); levels.set(key, values); }
  const shown = key === viewKey();
  const faders = key === $('universe').value + '/out';
  if (data.levels) {
    values.set(data.levels);
    if (shown) showAll();
    if (faders) showBank();
  } else {
    for (const [slot, level] of Object.entries(data.slots)) {
      values[slot - 1] = level;
      if (shown) showLevel(Number(slot), level);
      if (faders) showStrip(Number(slot), level);
    }
  }
}

let universeCards = [];  // [{universe, card: {address, universe}}]
function fillUniverses(list) {
  universeCards = list;
  const select = $('universe');
  const current = select.value;
  const label = (u) => u.universe + (u.card ? ' (card ' + u.card.address + '/' + u.card.universe + ')' : '');
  const wanted = list.map(label);
  const have = Array.from(select.options).map((o) => o.textContent);
  if (wanted.join() === have.join()) return;
  select.innerHTML = '';
  for (const u of list) {
    const option = document.createElement('option');
    option.value = u.universe;
    option.textContent = label(u);
    select.appendChild(option);
  }
  if (list.some((u) => String(u.universe) === current)) select.value = current;
  showAll();
}

function cardUniverses(cards) {
  // Each card's own universes (0, and 1 on a dual card) with their frames.
  return cards.map((c) => c.universes.map((u) => u.universe + ': ' + u.frames + ' frames').join(', '));
}

function showCards(cards) {
  const body = $('cards').querySelector('tbody');
  const rows = cardUniverses(cards);
  body.innerHTML = '';
  cards.forEach((c, i) => {
    const tr = document.createElement('tr');
    for (const text of [c.address, c.type, c.state, rows[i]]) {
      const td = document.createElement('td');
      td.textContent = text;
      tr.appendChild(td);
    }
    body.appendChild(tr);
  });
}

// The network figures of the card universe behind the universe shown.
let lastCards = [];
function showNet(cards) {
  lastCards = cards;
  const shown = universeCards.find((u) => String(u.universe) === $('universe').value);
  let text = 'Network: universe ' + $('universe').value + ' has no card';
  if (shown && shown.card) {
    const card = cards.find((c) => c.address === shown.card.address);
    const u = card && card.universes.find((x) => x.universe === shown.card.universe);
    const parts = [];
    if (u) parts.push(u.frames + ' frames');
    const out = u && u.net && u.net.out;
    const inp = u && u.net && u.net.in;
    if (out) parts.push('out to ' + out.destinations + ': ' + out.packets_sent + ' packets, ' + out.send_errors + ' send errors');
    if (inp) parts.push('in ' + inp.protocol + ' ' + inp.universe + ': ' + inp.packets_received + ' packets, ' +
                        inp.active_sources + ' sources' + (inp.source_lost ? ', source lost' : '') +
                        (inp.merging > 1 ? ', merging ' + inp.merging + ' ' + inp.merge_mode : ''));
    if (!out && !inp) parts.push('no network output or input');
    text = 'Card ' + shown.card.address + '/' + shown.card.universe + ': ' + parts.join('; ');
  }
  $('net').textContent = text;
}

// "1-4, 7" for ascending universes 1, 2, 3, 4 and 7.
function universeRanges(list) {
  const parts = [];
  for (let i = 0; i < list.length;) {
    let last = i;
    while (last + 1 < list.length && list[last + 1] === list[last] + 1) last++;
    parts.push(last > i ? list[i] + '-' + list[last] : String(list[i]));
    i = last + 1;
  }
  return parts.length ? parts.join(', ') : 'none';
}

// The sources that E1.31 universe discovery found; null: the library cannot tell.
function showSources(discovery) {
  const list = $('sources');
  list.innerHTML = '';
  const line = (text) => {
    const li = document.createElement('li');
    li.textContent = text;
    list.appendChild(li);
  };
  if (!discovery || (!discovery.announcing && !discovery.listening)) {
    line('universe discovery is off');
  } else if (!discovery.listening) {
    line('not listening');
  } else if (!discovery.sources.length) {
    line('none heard yet');
  }
  for (const s of (discovery && discovery.sources) || []) {
    line(s.name + (s.this_library ? ' (this library)' : '') + ', CID ' + s.cid + ', from ' + s.address +
         ': universes ' + (s.complete ? universeRanges(s.universes) : 'not all heard yet'));
  }
}

function buildProperties(list) {
  const form = $('properties');
  form.innerHTML = '';
  for (const p of list) {
    const id = 'prop-' + p.name;
    const label = document.createElement('label');
    label.htmlFor = id;
    label.textContent = p.name;
    label.title = p.help_en || p.help || '';
    const input = document.createElement('input');
    input.id = id;
    input.name = p.name;
    if (p.type === 'boolean') {
      input.type = 'checkbox';
      input.checked = !!p.value;
      input.addEventListener('change', () => setProperty(p.name, input.checked));
    } else {
      input.type = 'number';
      input.value = p.value;
      input.addEventListener('change', () => setProperty(p.name, Number(input.value)));
    }
    form.append(label, input);
  }
  const error = document.createElement('p');
  error.id = 'property-error';
  error.className = 'error';
  error.setAttribute('role', 'alert');
  form.appendChild(error);
}

function showProperties(list) {
  if (!$('properties').elements.length) { buildProperties(list); return; }
  for (const p of list) {
    const input = $('prop-' + p.name);
    if (!input || document.activeElement === input) continue;
    if (input.type === 'checkbox') input.checked = !!p.value; else input.value = p.value;
  }
}

async function setProperty(name, value) {
  try {
    await api('PUT', '/api/properties/' + name, { value });
    $('property-error').textContent = '';
  } catch (e) {
    $('property-error').textContent = name + ': ' + e.message;
    showProperties((await api('GET', '/api/properties')).properties);
  }
}

function showWindow(window) {
  const dialog = $('window-dialog');
  if (!window) {
    if (dialog.open) dialog.close();
    return;
  }
  $('window-caption').textContent = window.caption;
  const lines = $('window-lines');
  lines.innerHTML = '';
  for (const line of window.lines) {
    const p = document.createElement('p');
    p.textContent = line;
    lines.appendChild(p);
  }
  $('window-ok').hidden = !window.ok;
  $('window-ok').disabled = !window.ok_enabled;
  if (!dialog.open && !$('message-dialog').open) dialog.showModal();
}

function showMessages(messages) {
  const dialog = $('message-dialog');
  const first = messages[0];
  if (!first) {
    shownMessage = null;
    if (dialog.open) dialog.close();
    return;
  }
  if (shownMessage === first.id && dialog.open) return;
  shownMessage = first.id;
  $('message-title').textContent = first.title;
  $('message-prompt').textContent = first.prompt;
  if ($('window-dialog').open) $('window-dialog').close();
  if (!dialog.open) dialog.showModal();
}

function onStatus(status) {
  $('face').textContent = status.instance ? status.instance + ' ' + (status.face || '') : 'no instance';
  if (status.universes) fillUniverses(status.universes);
  if (status.cards) {
    showCards(status.cards);
    showNet(status.cards);
  }
  if ('discovery' in status) showSources(status.discovery);
  if (status.refresh) {
    const r = status.refresh;
    $('ticks').textContent = r.ticks + ' ticks, ' + r.errors + ' errors' +
      (r.last_error ? ' (last: error ' + r.last_error + ')' : '') + ', ' +
      r.busy_cards_skipped + ' busy cards skipped, ' + r.universes_in_flux + ' universes in flux';
  }
  if (status.properties) showProperties(status.properties);
  showMessages(status.messages || []);
  showWindow(status.window);
}

async function action(name) {
  $('action-error').textContent = '';
  try {
    await api('POST', '/api/actions/' + name, name === 'InitCard' ? { universe: Number($('universe').value || 0) } : {});
  } catch (e) {
    $('action-error').textContent = name + ': ' + e.message;
  }
}

function connect() {
  const events = new EventSource('/api/events');
  events.addEventListener('open', () => { $('link').textContent = 'live'; });
  events.addEventListener('error', () => { $('link').textContent = 'reconnecting…'; });
  events.addEventListener('levels', (e) => onLevels(JSON.parse(e.data)));
  events.addEventListener('status', (e) => onStatus(JSON.parse(e.data)));
}

async function start() {
  buildGrid();
  buildBank();
  showBank();
  for (const name of ['Autoinit', 'FindCards', 'InitCard']) {
    $('act-' + name).addEventListener('click', () => action(name));
  }
  $('universe').addEventListener('change', () => { showAll(); showNet(lastCards); select(selected); });
  $('direction').addEventListener('change', () => { showAll(); select(selected); });
  $('slot').addEventListener('change', () => select(Number($('slot').value)));
  $('fader').addEventListener('input', () => {
    $('level').value = $('fader').value;
    sendLevel(selected, Number($('fader').value));
  });
  $('level').addEventListener('change', () => {
    const level = Math.max(0, Math.min(255, Number($('level').value) || 0));
    $('fader').value = level;
    sendLevel(selected, level);
  });
  $('range-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    try {
      await api('POST', '/api/levels/' + $('universe').value, { set: $('range').value });
      $('levels-error').textContent = '';
    } catch (err) {
      $('levels-error').textContent = err.message;
    }
  });
  $('window-ok').addEventListener('click', async () => {
    try { await api('POST', '/api/window/ok', {}); } catch (e) { $('action-error').textContent = e.message; }
  });
  $('window-dialog').addEventListener('cancel', (e) => e.preventDefault());
  $('message-ok').addEventListener('click', async () => {
    const id = shownMessage;
    $('message-dialog').close();
    if (id !== null) {
      try { await api('POST', '/api/messages/' + id + '/ack', {}); } catch (e) { /* already gone */ }
    }
  });
  try {
    const [universes, properties] = await Promise.all([api('GET', '/api/universes'), api('GET', '/api/properties')]);
    fillUniverses(universes.universes);
    buildProperties(properties.properties);
    const window = await api('GET', '/api/window');
    showWindow(window.window);
  } catch (e) {
    $('action-error').textContent = e.message;
  }
  connect();
}

start();
