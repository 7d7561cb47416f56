// The crosspoint grid: the sources across (inputs, then the Frame Store and
// the Down Converter), the destinations down (video outputs, monitoring
// outputs, and the inputs of the two processing units). A crosspoint routes
// its column's source to its row's destination.
import { el, lockButton } from './widgets.js';
import { changeable, portName, sameSource, videoSources } from './model.js';

let focusRow = 0;
let focusColumn = 0;

function rows(state) {
  const result = [];
  for (const [kind, list, title] of [['output', state.outputs, 'Video outputs'],
    ['monitoringOutput', state.monitoringOutputs, 'Monitoring outputs'],
    ['processingUnit', state.processingUnits, 'Processing unit inputs']]) {
    result.push({ section: title });
    for (const port of list) result.push({ kind, port, name: portName(state, kind, port.index) });
  }
  return result;
}

export function renderGrid(table, state, actions) {
  const sources = videoSources(state);
  const head = el('thead', {}, el('tr', {},
    el('th', { scope: 'col' }, el('span', { class: 'visually-hidden' }, 'Destination')),
    sources.map((s) => el('th', { scope: 'col', title: s.name }, el('span', {}, s.name)))));
  const body = el('tbody');
  let r = 0;
  for (const row of rows(state)) {
    if (row.section) {
      body.append(el('tr', {}, el('th', { class: 'section', colspan: sources.length + 1, scope: 'rowgroup' }, row.section)));
      continue;
    }
    const { kind, port, name } = row;
    const enabled = changeable(state, port);
    const tr = el('tr', { class: port.lock === 'lockedElsewhere' ? 'locked-elsewhere' : undefined },
      el('th', { scope: 'row' }, el('div', { class: 'rowhead' },
        lockButton(port, kind, name, state.routerPresent, actions), el('span', { class: 'name', title: name }, name))));
    sources.forEach((source, c) => {
      // A processing unit takes only inputs.
      if (kind === 'processingUnit' && source.kind !== 'input') {
        tr.append(el('td', {}, el('span', { 'aria-hidden': 'true' }, '')));
        return;
      }
      const key = `route:${kind}:${port.index}:${source.kind}:${source.index}`;
      const routed = sameSource(port.source, source);
      const cell = el('button', {
        type: 'button', class: 'cell', 'data-key': key, 'data-r': r, 'data-c': c,
        'aria-label': `${source.name} to ${name}`, 'aria-pressed': routed ? 'true' : 'false',
        title: `${source.name} → ${name}`, tabindex: r === focusRow && c === focusColumn ? 0 : -1,
        disabled: !enabled,
      });
      if (actions.pending(key)) cell.classList.add('pending');
      cell.addEventListener('click', () => {
        focusRow = Number(cell.dataset.r);
        focusColumn = Number(cell.dataset.c);
        if (!routed) actions.route({ kind, index: port.index }, { kind: source.kind, index: source.index }, key);
      });
      tr.append(el('td', {}, cell));
    });
    body.append(tr);
    r += 1;
  }
  table.replaceChildren(el('caption', { class: 'visually-hidden' }, 'Crosspoints: sources across, destinations down'), head, body);
}

// Arrow keys, Home and End move between crosspoints; Tab leaves the grid.
export function enableGridKeys(table) {
  table.addEventListener('keydown', (event) => {
    const cell = event.target.closest('.cell');
    if (!cell) return;
    let r = Number(cell.dataset.r);
    let c = Number(cell.dataset.c);
    const moves = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
    if (event.key in moves) {
      [r, c] = [r + moves[event.key][0], c + moves[event.key][1]];
    } else if (event.key === 'Home') {
      c = 0;
    } else if (event.key === 'End') {
      c = 1000;
    } else {
      return;
    }
    const cells = [...table.querySelectorAll('.cell')];
    const target = cells.filter((x) => Number(x.dataset.r) === r)
      .reduce((best, x) => (Math.abs(Number(x.dataset.c) - c) < Math.abs(Number(best?.dataset.c ?? 1e9) - c) ? x : best), null);
    if (!target) return;
    event.preventDefault();
    cell.tabIndex = -1;
    target.tabIndex = 0;
    focusRow = Number(target.dataset.r);
    focusColumn = Number(target.dataset.c);
    target.focus();
  });
}
