// Small building blocks the views share: elements, the padlock button and
// the source lists.
import { LOCK_TEXT } from './model.js';

// document.createElement with attributes, properties (keys starting with a
// dot) and children.
export function el(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('.')) element[name.slice(1)] = value;
    else element.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child !== null && child !== undefined) element.append(child);
  }
  return element;
}

const SVG = 'http://www.w3.org/2000/svg';

function padlock(closed) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  const shackle = document.createElementNS(SVG, 'path');
  shackle.setAttribute('d', closed ? 'M4.5 7V5a3.5 3.5 0 0 1 7 0v2' : 'M4.5 7V5a3.5 3.5 0 0 1 6.8-1.2');
  shackle.setAttribute('fill', 'none');
  shackle.setAttribute('stroke', 'currentColor');
  shackle.setAttribute('stroke-width', '1.6');
  const body = document.createElementNS(SVG, 'rect');
  body.setAttribute('x', '2.5'); body.setAttribute('y', '7'); body.setAttribute('width', '11'); body.setAttribute('height', '8');
  body.setAttribute('rx', '1.5'); body.setAttribute('fill', 'currentColor');
  svg.append(shackle, body);
  return svg;
}

// The padlock of a destination, as the control client shows it: open when
// unlocked; closed and pressed when this workstation holds it; closed and
// unusable when another workstation holds it. A click takes a free lock and
// releases a held one.
export function lockButton(port, kind, name, present, actions) {
  const key = `lock:${kind}:${port.index}`;
  const button = el('button', {
    type: 'button', class: 'lock', 'data-key': key,
    'aria-label': `Lock ${name}`, 'aria-pressed': port.lock === 'ownedHere' ? 'true' : 'false',
    title: `${name}: ${LOCK_TEXT[port.lock] || port.lock}`,
    disabled: !present || port.lock === 'lockedElsewhere',
  }, padlock(port.lock !== 'unlocked'));
  if (actions.pending(key)) button.classList.add('pending');
  button.addEventListener('click', () => actions.lock({ kind, index: port.index }, port.lock === 'unlocked', key));
  return button;
}

// A drop-down list of `options` ({value, name}) with `selected` chosen.
export function select(options, selected, label, disabled, key, onChange) {
  const list = el('select', { 'aria-label': label, disabled, 'data-key': key });
  for (const option of options) {
    list.append(el('option', { value: option.value, selected: option.value === selected }, option.name));
  }
  if (selected === undefined || selected === null) list.selectedIndex = -1;
  list.addEventListener('change', () => onChange(list.value));
  return list;
}

// One row "source list -> destination label" with its padlock.
export function routeRow({ lock, list, arrow = '->', label }) {
  return el('div', { class: 'route' }, lock || el('span'), list, el('span', { class: 'arrow', 'aria-hidden': 'true' }, arrow),
    el('span', { class: 'label' }, label));
}
