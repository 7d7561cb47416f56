// Small building blocks the views share: elements, the padlock button and
// the drop-down lists. Views build their elements once and then only
// update what differs, so that a change shows without redrawing the page.
import { LOCK_TEXT, changeable } from './model.js';

// document.createElement with attributes and children.
export function el(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    element.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child !== null && child !== undefined) element.append(child);
  }
  return element;
}

// What the views last set on each element, so that an update compares
// with it instead of reading the page back.
const shownValues = new WeakMap();

function unchanged(element, name, value) {
  let values = shownValues.get(element);
  if (!values) shownValues.set(element, (values = new Map()));
  if (values.has(name) && values.get(name) === value) return true;
  values.set(name, value);
  return false;
}

// Sets an attribute (null or false removes it) only when it differs.
export function attr(element, name, value) {
  const text = value === null || value === undefined || value === false ? null : value === true ? '' : String(value);
  if (unchanged(element, name, text)) return;
  if (text === null) element.removeAttribute(name); else element.setAttribute(name, text);
}

export function text(element, value) {
  if (!unchanged(element, '#text', value)) element.textContent = value;
}

// Sets a property (disabled, selectedIndex) only when it differs.
export function prop(element, name, value) {
  if (!unchanged(element, `.${name}`, value)) element[name] = value;
}

// Adds or removes a class only when that differs.
export function flag(element, name, on) {
  if (!unchanged(element, `class:${name}`, on)) element.classList.toggle(name, on);
}

const SVG = 'http://www.w3.org/2000/svg';
const OPEN = 'M4.5 7V5a3.5 3.5 0 0 1 6.8-1.2';
const CLOSED = 'M4.5 7V5a3.5 3.5 0 0 1 7 0v2';

// A padlock button for the port (kind, index); `updateLock` shows its state.
export function lockButton(kind, index) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  const shackle = document.createElementNS(SVG, 'path');
  shackle.setAttribute('fill', 'none');
  shackle.setAttribute('stroke', 'currentColor');
  shackle.setAttribute('stroke-width', '1.6');
  const body = document.createElementNS(SVG, 'rect');
  for (const [name, value] of Object.entries({ x: 2.5, y: 7, width: 11, height: 8, rx: 1.5, fill: 'currentColor' })) {
    body.setAttribute(name, value);
  }
  svg.append(shackle, body);
  return el('button', { type: 'button', class: 'lock', 'data-key': `lock:${kind}:${index}`, 'data-lock': `${kind}:${index}` }, svg);
}

// The padlock as the control client shows it: open when unlocked; closed
// and pressed when this workstation holds it; closed and unusable when
// another workstation holds it. A click takes a free lock and releases a
// held one.
export function updateLock(button, port, name, present, pending) {
  attr(button, 'aria-label', `Lock ${name}`);
  attr(button, 'aria-pressed', port.lock === 'ownedHere' ? 'true' : 'false');
  attr(button, 'title', `${name}: ${LOCK_TEXT[port.lock] || port.lock}`);
  attr(button, 'data-state', port.lock);
  prop(button, 'disabled', !present || port.lock === 'lockedElsewhere');
  flag(button, 'pending', pending);
  attr(button.querySelector('path'), 'd', port.lock === 'unlocked' ? OPEN : CLOSED);
}

// Shows `options` ({value, name}) with `selected` chosen (none for null).
function updateSelect(list, options, selected, label, disabled, pending) {
  const signature = options.map((o) => `${o.value}\u0001${o.name}`).join('\u0002');
  if (!unchanged(list, '#options', signature)) {
    list.replaceChildren(...options.map((o) => el('option', { value: o.value }, o.name)));
  }
  // Keep the user's pick on screen while the change is on its way.
  if (!pending) {
    const index = selected === null || selected === undefined ? -1 : options.findIndex((o) => o.value === selected);
    if (list.selectedIndex !== index) list.selectedIndex = index;
  }
  attr(list, 'aria-label', label);
  prop(list, 'disabled', disabled);
  flag(list, 'pending', pending);
}

// One row "source list -> destination label" for the port (kind, index),
// with its padlock; the list's changes route to the port (see app.js).
export function routeRow(kind, index) {
  const lock = lockButton(kind, index);
  const list = el('select', { 'data-key': `route:${kind}:${index}`, 'data-route': `${kind}:${index}` });
  const arrow = el('span', { class: 'arrow', 'aria-hidden': 'true' }, '->');
  const label = el('span', { class: 'label' });
  return { row: el('div', { class: 'route' }, lock, list, arrow, label), lock, list, arrow, label };
}

// Shows the port `name` of a route row: its padlock, and its list with
// `options` and `selected` as updateSelect takes them.
export function updateRouteRow(row, state, port, name, options, selected, listLabel, pending) {
  updateLock(row.lock, port, name, state.routerPresent, pending.has(row.lock.dataset.key));
  updateSelect(row.list, options, selected, listLabel, !changeable(state, port), pending.has(row.list.dataset.key));
}
