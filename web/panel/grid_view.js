// The crosspoint grid: the sources across (inputs, then the Frame Store and
// the Down Converter), the destinations down (video outputs, monitoring
// outputs, and the inputs of the two processing units). A crosspoint routes
// its column's source to its row's destination. Built once; each state only
// updates what differs. A crosspoint's name ("Camera 1 to Device 3") is made
// from its column's and row's headers, so a renamed port changes one header.
import { attr, el, flag, lockButton, prop, text, updateLock } from './widgets.js';
import { changeable, portName, sameSource, videoSources } from './model.js';

const SECTIONS = [['output', 'outputs', 'Video outputs', 12], ['monitoringOutput', 'monitoringOutputs', 'Monitoring outputs', 12],
  ['processingUnit', 'processingUnits', 'Processing unit inputs', 2]];
const SOURCES = [...Array.from({ length: 12 }, (_, i) => ({ kind: 'input', index: i })),
  { kind: 'processingUnit', index: 0 }, { kind: 'processingUnit', index: 1 }];

let built = null;

function build(table) {
  const headers = SOURCES.map((_, c) => el('th', { scope: 'col' }, el('span', { id: `grid-source-${c}` })));
  const rows = [];
  const body = el('tbody');
  let r = 0;
  for (const [kind, member, title, count] of SECTIONS) {
    body.append(el('tr', {}, el('th', { class: 'section', colspan: SOURCES.length + 1, scope: 'rowgroup' }, title)));
    for (let index = 0; index < count; index += 1) {
      const lock = lockButton(kind, index);
      lock.vexKey = lock.dataset.key;
      const name = el('span', { class: 'name', id: `grid-destination-${r}` });
      const tr = el('tr', {}, el('th', { scope: 'row' }, el('div', { class: 'rowhead' }, lock, name)));
      const cells = SOURCES.map((source, c) => {
        // A processing unit takes only inputs.
        if (kind === 'processingUnit' && source.kind !== 'input') {
          tr.append(el('td'));
          return null;
        }
        const cell = el('button', {
          type: 'button', class: 'cell', 'data-key': `route:${kind}:${index}:${source.kind}:${source.index}`,
          'data-cell': `${kind}:${index}:${source.kind}:${source.index}`, 'data-r': r, 'data-c': c,
          'aria-labelledby': `grid-source-${c} grid-to grid-destination-${r}`, tabindex: r === 0 && c === 0 ? 0 : -1,
        });
        cell.vexKey = cell.dataset.key;
        tr.append(el('td', {}, cell));
        return cell;
      });
      body.append(tr);
      rows.push({ kind, member, index, tr, lock, name, cells });
      r += 1;
    }
  }
  table.replaceChildren(el('caption', { class: 'visually-hidden' }, 'Crosspoints: sources across, destinations down'),
    el('thead', {}, el('tr', {}, el('th', { scope: 'col' }, el('span', { class: 'visually-hidden' }, 'Destination'),
      el('span', { id: 'grid-to', hidden: true }, 'to')), headers)),
    body);
  // The tooltip is made when the pointer comes to a crosspoint.
  table.addEventListener('pointerover', (event) => {
    const cell = event.target.closest('.cell');
    if (!cell) return;
    const [source, , destination] = cell.getAttribute('aria-labelledby').split(' ').map((id) => document.getElementById(id));
    cell.title = `${source.textContent} → ${destination.textContent}`;
  });
  return { table, headers, rows };
}

// What a row shows: when it is the same as last time, the row is left alone.
function rowSignature(row, state, port, name, enabled, pending) {
  let pendingCells = '';
  if (pending.size) {
    if (pending.has(row.lock.vexKey)) pendingCells = 'L';
    row.cells.forEach((cell, c) => { if (cell && pending.has(cell.vexKey)) pendingCells += `,${c}`; });
  }
  const source = port.source ? `${port.source.kind}:${port.source.index}` : '';
  return `${name}\u0001${port.lock}\u0001${enabled}\u0001${state.routerPresent}\u0001${source}\u0001${pendingCells}`;
}

// `pending` holds the keys (data-key) of the controls whose change is on its way.
export function renderGrid(table, state, pending) {
  if (!built || built.table !== table) built = build(table);
  videoSources(state).forEach((source, c) => {
    text(built.headers[c].firstChild, source.name);
    attr(built.headers[c], 'title', source.name);
  });
  for (const row of built.rows) {
    const port = state[row.member][row.index];
    const name = portName(state, row.kind, row.index);
    const enabled = changeable(state, port);
    const signature = rowSignature(row, state, port, name, enabled, pending);
    if (signature === row.signature) continue;
    row.signature = signature;
    text(row.name, name);
    attr(row.name, 'title', name);
    flag(row.tr, 'locked-elsewhere', port.lock === 'lockedElsewhere');
    updateLock(row.lock, port, name, state.routerPresent, pending.has(row.lock.vexKey));
    row.cells.forEach((cell, c) => {
      if (!cell) return;
      attr(cell, 'aria-pressed', sameSource(port.source, SOURCES[c]) ? 'true' : 'false');
      prop(cell, 'disabled', !enabled);
      flag(cell, 'pending', pending.has(cell.vexKey));
    });
  }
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
      c = SOURCES.length - 1;
    } else {
      return;
    }
    const row = [...table.querySelectorAll(`.cell[data-r="${r}"]`)];
    if (!row.length) return;
    const target = row.reduce((best, x) => (Math.abs(Number(x.dataset.c) - c) < Math.abs(Number(best.dataset.c) - c) ? x : best));
    event.preventDefault();
    for (const other of table.querySelectorAll('.cell[tabindex="0"]')) other.tabIndex = -1;
    target.tabIndex = 0;
    target.focus();
  });
  table.addEventListener('click', (event) => {
    const cell = event.target.closest('.cell');
    if (!cell) return;
    for (const other of table.querySelectorAll('.cell[tabindex="0"]')) other.tabIndex = -1;
    cell.tabIndex = 0;
  });
}
