// The list view, like the control client's Main Router: a row per
// destination reading "source list -> destination", with its padlock. It
// suits narrow screens.
import { el, routeRow, text, updateRouteRow } from './widgets.js';
import { inputSources, portName, videoSources } from './model.js';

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
      const row = routeRow(kind, index);
      rows.push({ kind, member, index, caption, ...row });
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
    updateRouteRow(row, state, port, name, row.kind === 'processingUnit' ? inputs : video, value(port.source),
      `Source for ${name}`, pending);
  }
}
