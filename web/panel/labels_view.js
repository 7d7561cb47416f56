// Editing labels and serial directions, as the control client's
// preferences do: the fields start from the state when the dialog opens,
// and Save sends only what differs, as one salvo.
import { el } from './widgets.js';

const DIRECTIONS = [['control', 'Remote In (Workstation)'], ['slave', 'Remote Out (Deck)']];

const GROUPS = [
  ['input', 'inputs', 'Source (Router Input) Labels', (i) => `Source ${i + 1}`],
  ['output', 'outputs', 'Destination (Router Output) Labels', (i) => `Destination ${i + 1}`],
  ['monitoringOutput', 'monitoringOutputs', 'Monitor Destination (Router Output) Labels', (i) => `Destination ${i + 13}`],
  ['serialPort', 'serialPorts', 'Serial Control Port Labels and Directions', (i) => `Device ${i + 1}`],
];

export function fillLabels(container, state) {
  container.replaceChildren(...GROUPS.map(([kind, member, title, caption]) => el('fieldset', {},
    el('legend', {}, title),
    state[member].map((port) => {
      const id = `label-${kind}-${port.index}`;
      const rows = [el('label', { for: id }, caption(port.index),
        el('input', { id, type: 'text', maxlength: 255, value: port.label, 'data-kind': kind, 'data-index': port.index }))];
      if (kind === 'serialPort') {
        const directionId = `direction-${port.index}`;
        const list = el('select', { id: directionId, 'data-direction': port.index });
        for (const [value, name] of DIRECTIONS) list.append(el('option', { value, selected: value === port.direction }, name));
        rows.push(el('label', { for: directionId }, `Direction ${port.index + 1}`, list));
      }
      return rows;
    }))));
}

// The changes the dialog's fields ask for, compared with `state`.
export function labelChanges(container, state) {
  const changes = [];
  for (const input of container.querySelectorAll('input[data-kind]')) {
    const kind = input.dataset.kind;
    const index = Number(input.dataset.index);
    const member = GROUPS.find((g) => g[0] === kind)[1];
    const text = input.value.trim();
    if (text && text !== state[member][index].label) changes.push({ type: 'label', port: { kind, index }, label: text });
  }
  for (const list of container.querySelectorAll('select[data-direction]')) {
    const index = Number(list.dataset.direction);
    if (list.value !== state.serialPorts[index].direction) {
      changes.push({ type: 'direction', port: { kind: 'serialPort', index }, direction: list.value });
    }
  }
  return changes;
}
