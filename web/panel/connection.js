// The panel's link to the gateway: JSON requests to the API, and the live
// updates over a WebSocket that reconnects by itself.

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// Sends a request to /api/v1/<path>; the parsed JSON answer, or an ApiError.
export async function api(path, body) {
  const options = body === undefined
    ? { method: 'GET' }
    : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
  options.credentials = 'same-origin';
  const response = await fetch(`api/v1/${path}`, options);
  const text = await response.text();
  const data = text ? JSON.parse(text) : null;
  if (!response.ok) throw new ApiError(response.status, (data && data.error) || response.statusText);
  return data;
}

// Live updates. `onMessage` gets every message: {change, connection, state}
// with the whole state, or {change, connection, update} with the members of
// the state that changed. `onLink` gets true when the WebSocket is open and
// false when it is lost. Reconnects after a loss, waiting a little longer
// each time (at most 5 s).
export class LiveConnection {
  constructor(onMessage, onLink, onRefused) {
    this.onMessage = onMessage;
    this.onLink = onLink;
    this.onRefused = onRefused;
    this.delay = 250;
    this.stopped = false;
    this.socket = null;
  }

  start() {
    this.stopped = false;
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const base = location.pathname.replace(/[^/]*$/, '');
    const socket = new WebSocket(`${scheme}//${location.host}${base}api/v1/ws`);
    this.socket = socket;
    let opened = false;
    socket.onopen = () => {
      opened = true;
      this.delay = 250;
      this.onLink(true);
      this.ping = setInterval(() => socket.readyState === WebSocket.OPEN && socket.send('ping'), 20000);
    };
    socket.onmessage = (event) => {
      const received = performance.timeOrigin + performance.now();
      const message = JSON.parse(event.data);
      if (message.state || message.update) this.onMessage(message, received);
    };
    socket.onclose = async () => {
      clearInterval(this.ping);
      if (this.socket !== socket || this.stopped) return;
      this.onLink(false);
      // A refused upgrade may mean the session is gone: ask before retrying.
      if (!opened) {
        try {
          const session = await api('session');
          if (!session.authenticated) { this.onRefused(); return; }
        } catch (_) { /* the gateway is away: retry below */ }
      }
      setTimeout(() => !this.stopped && this.start(), this.delay);
      this.delay = Math.min(this.delay * 2, 5000);
    };
  }

  stop() {
    this.stopped = true;
    if (this.socket) this.socket.close();
    this.socket = null;
  }
}
