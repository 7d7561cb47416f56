// The deck-control connections and the keyer's frame: a serial port is
// offered only the ports of the other direction as partners ("->" for a
// workstation port, "<-" for a deck port), and the frame buffer the frames
// the server has.
import { el, routeRow, text, updateRouteRow } from './widgets.js';
import { NO_IMAGE, portName, serialPartners } from './model.js';

export const DISCONNECT = 'disconnect';

let decks = null;
let keyer = null;

export function renderDecks(container, state, pending) {
  if (!decks || decks.container !== container) {
    const rows = state.serialPorts.map((port) => routeRow('serialPort', port.index));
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
    updateRouteRow(row, state, port, name, options, state.routerPresent ? selected : null, `Deck connection of ${name}`,
      pending);
  });
}

export function renderKeyer(container, state, pending) {
  if (!keyer || keyer.container !== container) {
    const row = routeRow('frameBuffer', 0);
    text(row.label, 'Current Image');
    container.replaceChildren(el('div', { class: 'rows' }, row.row));
    keyer = { container, row };
  }
  const buffer = state.frameBuffers[0];
  const options = state.frames.map((name) => ({ value: name, name }));
  let selected = buffer.frame;
  if (buffer.frame === '-1') {
    options.push({ value: NO_IMAGE, name: NO_IMAGE });
    selected = NO_IMAGE;
  }
  updateRouteRow(keyer.row, state, buffer, 'Current Image', options, selected, 'Frame shown by the frame store',
    pending);
}
