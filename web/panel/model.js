// Reading the state document (docs/state-json.md) the gateway sends: names
// of ports and sources as the control client shows them.

export const PROCESSING_UNIT_NAMES = ['Frame Store', 'Down Converter'];
export const NO_IMAGE = 'No Image';

// The state's member holding each kind of port that has a label.
const MEMBERS = {
  input: 'inputs', output: 'outputs', monitoringOutput: 'monitoringOutputs', serialPort: 'serialPorts',
};

// The text of a port's label, or its default caption when it has none.
export function portName(state, kind, index) {
  if (kind === 'processingUnit') return PROCESSING_UNIT_NAMES[index];
  const list = state[MEMBERS[kind]];
  const port = list && (list[index] && list[index].index === index ? list[index] : list.find((p) => p.index === index));
  if (port && port.label) return port.label;
  const base = kind === 'monitoringOutput' ? 13 : 1;
  return `Device ${index + base}`;
}

// The sources a video or monitoring output takes: the inputs, then the two
// processing units.
export function videoSources(state) {
  return [
    ...inputSources(state),
    ...PROCESSING_UNIT_NAMES.map((name, index) => ({ kind: 'processingUnit', index, name })),
  ];
}

export function inputSources(state) {
  return state.inputs.map((p) => ({ kind: 'input', index: p.index, name: portName(state, 'input', p.index) }));
}

export function sameSource(a, b) {
  return !!a && !!b && a.kind === b.kind && a.index === b.index;
}

// The partners a serial port may be connected to: the ports of the other
// direction (a workstation port drives a deck port and back).
export function serialPartners(state, index) {
  const own = state.serialPorts[index];
  return state.serialPorts.filter((p) => p.direction !== own.direction);
}

// Whether this workstation may change a port: not while another one holds
// its lock, nor while the router is absent.
export function changeable(state, port) {
  return state.routerPresent && port.lock !== 'lockedElsewhere';
}

export const LOCK_TEXT = {
  unlocked: 'unlocked',
  ownedHere: 'locked by this workstation',
  lockedElsewhere: 'locked by another workstation',
};

// The state after a live update: the members it holds replace the old ones.
// An input's label also shows in the sources that take that input, which
// the update does not repeat.
export function applyUpdate(state, update) {
  const next = { ...state, ...update };
  if (!update.inputs) return next;
  for (const member of ['outputs', 'monitoringOutputs', 'processingUnits']) {
    if (update[member] || !next[member]) continue;
    next[member] = next[member].map((port) => (port.source && port.source.kind === 'input'
      ? { ...port, source: { ...port.source, label: next.inputs[port.source.index].label } } : port));
  }
  return next;
}
