// The deck-control connections and the keyer's frame: a serial port is
// offered only the ports of the other direction as partners ("->" for a
// workstation port, "<-" for a deck port), and the frame buffer the frames
// the server has.
import { el, lockButton, routeRow, select } from './widgets.js';
import { NO_IMAGE, changeable, portName, serialPartners } from './model.js';

const DISCONNECT = 'disconnect';

export function renderDecks(container, state, actions) {
  const rows = state.serialPorts.map((port) => {
    const name = portName(state, 'serialPort', port.index);
    const options = serialPartners(state, port.index)
      .map((p) => ({ value: String(p.index), name: portName(state, 'serialPort', p.index) }));
    options.push({ value: DISCONNECT, name: 'Disconnect' });
    const selected = port.connectedTo === null || port.connectedTo === undefined ? DISCONNECT : String(port.connectedTo);
    const key = `route:serialPort:${port.index}`;
    const list = select(options, state.routerPresent ? selected : null, `Deck connection of ${name}`,
      !changeable(state, port), key, (value) => {
        const source = value === DISCONNECT ? null : { kind: 'serialPort', index: Number(value) };
        actions.route({ kind: 'serialPort', index: port.index }, source, key);
      });
    if (actions.pending(key)) list.classList.add('pending');
    return routeRow({
      lock: lockButton(port, 'serialPort', name, state.routerPresent, actions), list,
      arrow: port.direction === 'control' ? '->' : '<-', label: name,
    });
  });
  container.replaceChildren(el('div', { class: 'rows' }, rows));
}

export function renderKeyer(container, state, actions) {
  const buffer = state.frameBuffers[0];
  const options = state.frames.map((name) => ({ value: name, name }));
  let selected = buffer.frame;
  if (buffer.frame === '-1') {
    options.push({ value: NO_IMAGE, name: NO_IMAGE });
    selected = NO_IMAGE;
  }
  const key = 'route:frameBuffer:0';
  const list = select(options, selected, 'Frame shown by the frame store', !changeable(state, buffer), key, (value) => {
    actions.route({ kind: 'frameBuffer', index: 0 }, { kind: 'frame', name: value }, key);
  });
  if (actions.pending(key)) list.classList.add('pending');
  container.replaceChildren(el('div', { class: 'rows' }, routeRow({
    lock: lockButton(buffer, 'frameBuffer', 'Current Image', state.routerPresent, actions), list, label: 'Current Image',
  })));
}
