// The deck-control connections and the keyer's frame: a serial port is
// offered only the ports of the other direction as partners ("->" for a
// workstation port, "<-" for a deck port), and the frame buffer the frames
// the server has.
import { el, lockButton, routeRow, routeSelect, text, updateLock, updateSelect } from './widgets.js';
import { NO_IMAGE, changeable, portName, serialPartners } from './model.js';

export const DISCONNECT = 'disconnect';

let decks = null;
let keyer = null;

export function renderDecks(container, state, pending) {
  if (!decks || decks.container !== container) {
    const rows = state.serialPorts.map((port) => {
      const lock = lockButton('serialPort', port.index);
      const list = routeSelect('serialPort', port.index);
      return { lock, list, ...routeRow(lock, list) };
    });
    container.replaceChildren(el('div', { class: 'rows' }, rows.map((r) => r.row)));
    decks = { container, rows };
  }
  state.serialPorts.forEach((port, i) => {
    const row = decks.rows[i];
    const name = portName(state, 'serialPort', port.index);
    const options = serialPartners(state, port.index)
      .map((p) => ({ value: String(p.index), name: portName(state, 'serialPort', p.index) }));
    options.push({ value: DISCONNECT, name: 'Disconnect' });
    const selected = port.connectedTo === null || port.connectedTo === undefined ? DISCONNECT : String(port.connectedTo);
    text(row.label, name);
    text(row.arrow, port.direction === 'control' ? '->' : '<-');
    updateLock(row.lock, port, name, state.routerPresent, pending.has(row.lock.dataset.key));
    updateSelect(row.list, options, state.routerPresent ? selected : null, `Deck connection of ${name}`,
      !changeable(state, port), pending.has(row.list.dataset.key));
  });
}

export function renderKeyer(container, state, pending) {
  if (!keyer || keyer.container !== container) {
    const lock = lockButton('frameBuffer', 0);
    const list = routeSelect('frameBuffer', 0);
    const row = routeRow(lock, list);
    text(row.label, 'Current Image');
    container.replaceChildren(el('div', { class: 'rows' }, row.row));
    keyer = { container, lock, list };
  }
  const buffer = state.frameBuffers[0];
  const options = state.frames.map((name) => ({ value: name, name }));
  let selected = buffer.frame;
  if (buffer.frame === '-1') {
    options.push({ value: NO_IMAGE, name: NO_IMAGE });
    selected = NO_IMAGE;
  }
  updateLock(keyer.lock, buffer, 'Current Image', state.routerPresent, pending.has(keyer.lock.dataset.key));
  updateSelect(keyer.list, options, selected, 'Frame shown by the frame store', !changeable(state, buffer),
    pending.has(keyer.list.dataset.key));
}
