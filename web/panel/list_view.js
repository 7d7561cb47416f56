// The list view, like the control client's Main Router: a row per
// destination reading "source list -> destination", with its padlock. It
// suits narrow screens.
import { el, lockButton, routeRow, routeSelect, text, updateLock, updateSelect } from './widgets.js';
import { changeable, inputSources, portName, videoSources } from './model.js';

const GROUPS = [
  ['To Destination', 'output', 'outputs', [...Array(12).keys()], null],
  ['To Monitoring', 'monitoringOutput', 'monitoringOutputs', [...Array(12).keys()], null],
  ['Real Time Down Converter', 'processingUnit', 'processingUnits', [1], 'Down Converter'],
  ['Keying Frame Store', 'processingUnit', 'processingUnits', [0], 'Video Input'],
];

let built = null;

function build(container) {
  const rows = [];
  const sections = GROUPS.map(([title, kind, member, indices, caption], g) => {
    const parts = indices.map((index) => {
      const lock = lockButton(kind, index);
      const list = routeSelect(kind, index);
      const row = routeRow(lock, list);
      rows.push({ kind, member, index, caption, lock, list, label: row.label });
      return row.row;
    });
    return el('section', { 'aria-labelledby': `list-group-${g}` }, el('h3', { id: `list-group-${g}` }, title),
      el('div', { class: 'rows' }, parts));
  });
  container.replaceChildren(...sections);
  return { container, rows };
}

export function renderList(container, state, pending) {
  if (!built || built.container !== container) built = build(container);
  const value = (s) => (s ? `${s.kind}:${s.index}` : null);
  const video = videoSources(state).map((s) => ({ value: value(s), name: s.name }));
  const inputs = inputSources(state).map((s) => ({ value: value(s), name: s.name }));
  for (const row of built.rows) {
    const port = state[row.member][row.index];
    const name = row.caption || portName(state, row.kind, row.index);
    text(row.label, name);
    updateLock(row.lock, port, name, state.routerPresent, pending.has(row.lock.dataset.key));
    updateSelect(row.list, row.kind === 'processingUnit' ? inputs : video, value(port.source), `Source for ${name}`,
      !changeable(state, port), pending.has(row.list.dataset.key));
  }
}
