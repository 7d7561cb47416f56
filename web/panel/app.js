// The panel: logs in, opens the live updates and draws the router's state
// with every view. The page keeps no state of its own beyond what the
// gateway sent last and the changes it is waiting for.
import { api, ApiError, LiveConnection } from './connection.js';
import { enableGridKeys, renderGrid } from './grid_view.js';
import { renderList } from './list_view.js';
import { renderDecks, renderKeyer } from './deck_view.js';
import { fillLabels, labelChanges } from './labels_view.js';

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

async function change(path, body, key) {
  pending.set(key, body);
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

const actions = {
  pending: (key) => pending.has(key),
  route: (destination, source, key) => change('route', { destination, source }, key),
  lock: (port, locked, key) => change('lock', { port, locked }, key),
};

function drawStatus() {
  const up = linkUp && connection === 'connected';
  $('link-status').dataset.state = up ? 'connected' : 'lost';
  $('link-status').textContent = up ? 'Connected' : linkUp ? 'Reconnecting to the router server…' : 'Reconnecting…';
  const present = up && state && state.routerPresent;
  $('router-status').dataset.state = present ? 'present' : 'absent';
  $('router-status').textContent = present ? 'Router present' : 'Router absent';
  $('lost').hidden = up || !live;
  document.body.classList.toggle('absent', !present);
  document.body.dataset.link = up ? 'up' : 'down';
  document.body.dataset.router = present ? 'present' : 'absent';
}

function draw() {
  drawStatus();
  if (!state) return;
  const shown = up() ? state : { ...state, routerPresent: false };
  const focused = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.key : null;
  if (!$('grid-view').hidden) renderGrid($('grid'), shown, actions);
  if (!$('list-view').hidden) renderList($('list'), shown, actions);
  renderDecks($('deck'), shown, actions);
  renderKeyer($('keyer'), shown, actions);
  if (focused) {
    const again = document.querySelector(`[data-key="${CSS.escape(focused)}"]`);
    if (again && !again.disabled) again.focus();
  }
}

function up() { return linkUp && connection === 'connected'; }

function onMessage(message) {
  state = message.state;
  connection = message.connection;
  draw();
  // For the tests and the benchmark: when the page last showed a state.
  window.vexaportShown = { at: performance.timeOrigin + performance.now(), change: message.change };
  document.body.dataset.ready = '1';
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
$('labels-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const changes = labelChanges($('labels-fields'), state);
  $('labels-dialog').close();
  if (!changes.length) return;
  try {
    report(await api('salvo', { changes }));
  } catch (error) {
    say(`Not changed: ${error.message}`, true);
  }
});

enableGridKeys($('grid'));

(async () => {
  try {
    const session = await api('session');
    if (session.authenticated) showPanel(); else showLogin();
  } catch (_) {
    showLogin();
  }
})();
