// The list view, like the control client's Main Router: a row per
// destination reading "source list -> destination", with its padlock. It
// suits narrow screens.
import { el, lockButton, routeRow, select } from './widgets.js';
import { changeable, inputSources, portName, videoSources } from './model.js';

function sourceValue(source) {
  return source ? `${source.kind}:${source.index}` : null;
}

function destinationRows(state, kind, ports, sources, actions, captionOf) {
  const options = sources.map((s) => ({ value: `${s.kind}:${s.index}`, name: s.name }));
  return ports.map((port) => {
    const name = captionOf(port);
    const key = `route:${kind}:${port.index}`;
    const list = select(options, sourceValue(port.source), `Source for ${name}`, !changeable(state, port), key, (value) => {
      const [sourceKind, index] = value.split(':');
      actions.route({ kind, index: port.index }, { kind: sourceKind, index: Number(index) }, key);
    });
    if (actions.pending(key)) list.classList.add('pending');
    return routeRow({ lock: lockButton(port, kind, name, state.routerPresent, actions), list, label: name });
  });
}

export function renderList(container, state, actions) {
  const video = videoSources(state);
  const inputs = inputSources(state);
  container.replaceChildren(
    el('section', { 'aria-labelledby': 'to-destination' }, el('h3', { id: 'to-destination' }, 'To Destination'),
      el('div', { class: 'rows' }, destinationRows(state, 'output', state.outputs, video, actions,
        (p) => portName(state, 'output', p.index)))),
    el('section', { 'aria-labelledby': 'to-monitoring' }, el('h3', { id: 'to-monitoring' }, 'To Monitoring'),
      el('div', { class: 'rows' }, destinationRows(state, 'monitoringOutput', state.monitoringOutputs, video, actions,
        (p) => portName(state, 'monitoringOutput', p.index)))),
    el('section', { 'aria-labelledby': 'down-converter' }, el('h3', { id: 'down-converter' }, 'Real Time Down Converter'),
      el('div', { class: 'rows' }, destinationRows(state, 'processingUnit', [state.processingUnits[1]], inputs, actions,
        () => 'Down Converter'))),
    el('section', { 'aria-labelledby': 'keyer-input' }, el('h3', { id: 'keyer-input' }, 'Keying Frame Store'),
      el('div', { class: 'rows' }, destinationRows(state, 'processingUnit', [state.processingUnits[0]], inputs, actions,
        () => 'Video Input'))),
  );
}
