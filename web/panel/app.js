// The panel: logs in, opens the live updates and draws the router's state
// with every view. The page keeps no state of its own beyond what the
// gateway sent last and the changes it is waiting for.
import { api, ApiError, LiveConnection } from './connection.js';
import { enableGridKeys, renderGrid } from './grid_view.js';
import { renderList } from './list_view.js';
import { DISCONNECT, renderDecks, renderKeyer } from './deck_view.js';
import { fillLabels, labelChanges } from './labels_view.js';
import { applyUpdate } from './model.js';
import { attr, flag, prop, text } from './widgets.js';

const $ = (id) => document.getElementById(id);

let state = null;
let connection = 'connecting';
let linkUp = false;
let live = null;
const pending = new Map();  // control key -> the change being made there

function say(text, bad = false) {
  $('message').textContent = text;
  $('message').classList.toggle('bad', bad);
  clearTimeout(say.timer);
  if (text) say.timer = setTimeout(() => { $('message').textContent = ''; }, 6000);
}

function report(result) {
  const refused = result.results.filter((r) => !r.accepted);
  if (refused.length) say(`Refused: ${refused.map((r) => r.detail).join('; ')}`, true);
  else say('');
}

// Sends a change; `key` names the control that shows it pending, if any.
async function change(path, body, key) {
  if (key !== undefined) pending.set(key, body);
  draw();
  try {
    report(await api(path, body));
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) { showLogin(); return; }
    say(`Not changed: ${error.message}`, true);
  } finally {
    pending.delete(key);
    draw();
  }
}

// One listener for every control: what a click or a choice asks for is read
// from the control's data and the state it shows.
function portOf(text) {
  const [kind, index] = text.split(':');
  return { kind, index: Number(index) };
}

document.addEventListener('click', (event) => {
  const lock = event.target.closest('button[data-lock]');
  if (lock && !lock.disabled && state) {
    change('lock', { port: portOf(lock.dataset.lock), locked: lock.dataset.state === 'unlocked' }, lock.dataset.key);
    return;
  }
  const cell = event.target.closest('button[data-cell]');
  if (cell && !cell.disabled && cell.getAttribute('aria-pressed') !== 'true') {
    const [kind, index, sourceKind, sourceIndex] = cell.dataset.cell.split(':');
    change('route', { destination: { kind, index: Number(index) }, source: { kind: sourceKind, index: Number(sourceIndex) } },
      cell.dataset.key);
  }
});

document.addEventListener('change', (event) => {
  const list = event.target.closest('select[data-route]');
  if (!list) return;
  const destination = portOf(list.dataset.route);
  let source;
  if (destination.kind === 'frameBuffer') source = { kind: 'frame', name: list.value };
  else if (destination.kind === 'serialPort') source = list.value === DISCONNECT ? null : { kind: 'serialPort', index: Number(list.value) };
  else source = portOf(list.value);
  change('route', { destination, source }, list.dataset.key);
});

function drawStatus() {
  const linked = up();
  attr($('link-status'), 'data-state', linked ? 'connected' : 'lost');
  text($('link-status'), linked ? 'Connected' : linkUp ? 'Reconnecting to the router server…' : 'Reconnecting…');
  const present = linked && state && state.routerPresent;
  attr($('router-status'), 'data-state', present ? 'present' : 'absent');
  text($('router-status'), present ? 'Router present' : 'Router absent');
  prop($('lost'), 'hidden', linked || !live);
  flag(document.body, 'absent', !present);
}

// Redraws the parts of the page that show the state members a live
// `update` holds; without one (a whole state, or a redraw of the page's
// own) every part.
function draw(update) {
  drawStatus();
  if (!state) return;
  const shown = up() ? state : { ...state, routerPresent: false };
  const changed = (...members) => !update || members.some((member) => member in update);
  if (changed('inputs', 'outputs', 'monitoringOutputs', 'processingUnits')) {
    if (!$('grid-view').hidden) renderGrid($('grid'), shown, pending);
    if (!$('list-view').hidden) renderList($('list'), shown, pending);
  }
  if (changed('serialPorts')) renderDecks($('deck'), shown, pending);
  if (changed('frames', 'frameBuffers')) renderKeyer($('keyer'), shown, pending);
}

function up() { return linkUp && connection === 'connected'; }

function onMessage(message, received = performance.timeOrigin + performance.now()) {
  if (message.state) state = message.state;
  else if (state) state = applyUpdate(state, message.update);
  else return;  // the first message is always whole
  connection = message.connection;
  draw(message.update);
  // For the tests and the benchmark: when the page last received and
  // showed a state.
  window.vexaportShown = { received, at: performance.timeOrigin + performance.now() };
  attr(document.body, 'data-ready', '1');
}

function onLink(isUp) {
  linkUp = isUp;
  draw();
}

function setView(grid) {
  $('grid-view').hidden = !grid;
  $('list-view').hidden = grid;
  $('show-grid').setAttribute('aria-pressed', String(grid));
  $('show-list').setAttribute('aria-pressed', String(!grid));
  localStorage.setItem('vexaport-view', grid ? 'grid' : 'list');
  draw();
}

function showLogin() {
  if (live) live.stop();
  live = null;
  state = null;
  $('panel').hidden = true;
  $('actions').hidden = true;
  $('login').hidden = false;
  drawStatus();
  $('password').focus();
}

function showPanel() {
  $('login').hidden = true;
  $('panel').hidden = false;
  $('actions').hidden = false;
  const saved = localStorage.getItem('vexaport-view');
  setView(saved ? saved === 'grid' : window.matchMedia('(min-width: 721px)').matches);
  live = new LiveConnection(onMessage, onLink, showLogin);
  live.start();
}

$('login-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  $('login-error').textContent = '';
  try {
    await api('login', { password: $('password').value });
    $('password').value = '';
    showPanel();
  } catch (error) {
    $('login-error').textContent = error.status === 401 ? 'Wrong password.' : error.message;
  }
});

$('show-grid').addEventListener('click', () => setView(true));
$('show-list').addEventListener('click', () => setView(false));
$('logout').addEventListener('click', async () => {
  try { await api('logout', {}); } finally { showLogin(); }
});
$('edit-labels').addEventListener('click', () => {
  if (!state) return;
  fillLabels($('labels-fields'), state);
  $('labels-dialog').showModal();
});
$('labels-cancel').addEventListener('click', () => $('labels-dialog').close());
$('labels-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const changes = labelChanges($('labels-fields'), state);
  $('labels-dialog').close();
  if (changes.length) change('salvo', { changes });
});

enableGridKeys($('grid'));

(async () => {
  // A saved snapshot (?snapshot=file.json holding one live message) is
  // drawn as it is, without a gateway: for demonstrations and for measuring
  // the page against a plain file server.
  const snapshot = new URLSearchParams(location.search).get('snapshot');
  if (snapshot && /^[\w.-]+\.json$/.test(snapshot)) {
    $('login').hidden = true;
    $('panel').hidden = false;
    setView(true);
    linkUp = true;
    onMessage(await (await fetch(snapshot)).json());
    return;
  }
  try {
    const session = await api('session');
    if (session.authenticated) showPanel(); else showLogin();
  } catch (_) {
    showLogin();
  }
})();
