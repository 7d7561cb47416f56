/*
 * Runs the web gateway: an HTTP front that serves the panel files from resources and dispatches
 * /api/v1/ paths, with Session objects that each own a RouterLink to the router server. A request
 * passes Handle, then HandleApi's method, origin and content-type checks, then a session lookup
 * from its cookie. Changes are parsed, wait in WhenSynced until the link is connected, and are
 * sent one after another, each verdict gathered into one answer. Each Session batches model
 * changes into pushes for its event streams and WebSockets, and the Gateway expires idle sessions
 * once a minute. When no password is required, requests without a valid cookie share one session
 * with an empty token.
 */
#include "web/gateway.h"

#include <QFile>

#include <algorithm>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>

#include "client/core/local_address.h"
#include "client/core/state_json.h"
#include "web/state_document.h"

namespace vexaport::web {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kApiPrefix[] = "/api/v1/";
// A quiet event stream gets a comment line this often.
constexpr int kKeepAliveMs = 15000;

struct StaticFile {
  const char* path;
  const char* resource;
  const char* type;
};

// The panel: plain files from the program's resources.
constexpr StaticFile kPanelFiles[] = {
    {"/", ":/panel/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/panel/index.html", "text/html; charset=utf-8"},
    {"/panel/panel.css", ":/panel/panel.css", "text/css; charset=utf-8"},
    {"/panel/app.js", ":/panel/app.js", "text/javascript; charset=utf-8"},
    {"/panel/connection.js", ":/panel/connection.js", "text/javascript; charset=utf-8"},
    {"/panel/model.js", ":/panel/model.js", "text/javascript; charset=utf-8"},
    {"/panel/widgets.js", ":/panel/widgets.js", "text/javascript; charset=utf-8"},
    {"/panel/grid_view.js", ":/panel/grid_view.js", "text/javascript; charset=utf-8"},
    {"/panel/list_view.js", ":/panel/list_view.js", "text/javascript; charset=utf-8"},
    {"/panel/deck_view.js", ":/panel/deck_view.js", "text/javascript; charset=utf-8"},
    {"/panel/labels_view.js", ":/panel/labels_view.js", "text/javascript; charset=utf-8"},
    {"/panel/icon.svg", ":/panel/icon.svg", "image/svg+xml"},
    {"/api/v1/openapi.json", ":/openapi.json", "application/json"},
    {"/api/v1/state-json.schema.json", ":/state-json.schema.json", "application/json"},
};

// A prefix test, so "application/json; charset=utf-8" also passes.
bool IsJson(const HttpRequest& request) {
  const std::string type = request.Header("content-type");
  return type.rfind("application/json", 0) == 0;
}

}  // namespace

Session::Session(std::string token, const LinkTarget& target, QObject* parent)
    : QObject(parent), token_(std::move(token)), link_(target, this), lastUsed_(Clock::now()) {
  // Model changes are batched through SchedulePush rather than sent one by one.
  connect(&link_, &RouterLink::ModelChanged, this, [this](int code) {
    SchedulePush(ChangeName(static_cast<ChangeCode>(code)), ChangedMembers(static_cast<ChangeCode>(code)));
  });
  // What the server sent in one go goes out at once, as one message.
  connect(&link_, &RouterLink::BlocksApplied, this, &Session::Push);
  connect(&link_, &RouterLink::StateChanged, this, [this] {
    SchedulePush("connection", kAllStateMembers);
    // Requests queued by WhenSynced run as soon as the link reaches Connected.
    if (link_.State() == LinkState::Connected) RunWaiting();
  });
  keepAlive_.setInterval(kKeepAliveMs);
  // Only event streams get keep-alive lines; WebSockets are left alone.
  connect(&keepAlive_, &QTimer::timeout, this, [this] {
    for (Responder& stream : streams_) stream.WriteKeepAlive();
  });
  keepAlive_.start();
  link_.Start();
}

// QPointer skips sockets already deleted after a disconnect.
Session::~Session() {
  for (auto& socket : sockets_) {
    if (socket) socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("session ended"));
  }
}

bool Session::Watched() const {
  // A session counts as watched while an event stream is connected or a WebSocket still exists;
  // idle expiry and eviction in NewSession spare such sessions.
  const bool stream = std::any_of(streams_.begin(), streams_.end(), [](const Responder& r) { return r.Connected(); });
  return stream || std::any_of(sockets_.begin(), sockets_.end(), [](const QPointer<QWebSocket>& s) { return !s.isNull(); });
}

// Both conditions must hold, so a panel left open keeps its session however long it is unused.
bool Session::Idle(Clock::time_point now) const { return !Watched() && now - lastUsed_ > kSessionIdleLimit; }

bool Session::AddEventStream(Responder stream) {
  // Dead streams are pruned first so they do not count against kMaxWatchersPerSession, which
  // streams and sockets share.
  std::erase_if(streams_, [](const Responder& r) { return !r.Connected(); });
  if (streams_.size() + sockets_.size() >= kMaxWatchersPerSession) return false;
  stream.StartEventStream();
  // A new stream starts with the whole state, before any batched push.
  stream.WriteEvent("state", JsonText(LiveMessage(link_, "all")));
  streams_.push_back(stream);
  return true;
}

bool Session::AddWebSocket(QWebSocket* socket) {
  std::erase_if(sockets_, [](const QPointer<QWebSocket>& s) { return s.isNull(); });
  if (streams_.size() + sockets_.size() >= kMaxWatchersPerSession) return false;
  // The session takes ownership, so the socket goes with the session; a disconnect deletes it
  // earlier and its QPointer turns null.
  socket->setParent(this);
  socket->setMaxAllowedIncomingMessageSize(kMaxWebSocketMessageBytes);
  socket->setMaxAllowedIncomingFrameSize(kMaxWebSocketMessageBytes);
  connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  // The panel sends only "ping" to see that the gateway is there.
  connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& message) {
    Touch();
    if (message == QStringLiteral("ping")) socket->sendTextMessage(QStringLiteral("{\"pong\":true}"));
  });
  sockets_.emplace_back(socket);
  // Like an event stream, a new socket begins with the whole state.
  const std::string first = JsonText(LiveMessage(link_, "all"));
  socket->sendTextMessage(QString::fromStdString(first));
  return true;
}

// Runs ready at once when connected; otherwise queues it and arms a kSyncWaitMs timer. When any
// such timer fires, RunWaiting runs every queued callback whether or not the link connected, so
// callbacks check the state themselves through Synced.
void Session::WhenSynced(std::function<void()> ready) {
  if (link_.State() == LinkState::Connected) {
    ready();
    return;
  }
  waitingForSync_.push_back(std::move(ready));
  QTimer::singleShot(kSyncWaitMs, this, [this] { RunWaiting(); });
}

void Session::RunWaiting() {
  // Moved out first so that a callback calling WhenSynced again queues into a fresh list, not the
  // one being walked.
  auto waiting = std::move(waitingForSync_);
  waitingForSync_.clear();
  for (auto& ready : waiting) ready();
}

void Session::SchedulePush(const char* change, uint32_t members) {
  // Changes that arrive together (the server's lists after one accepted
  // block) go out as one message: after the bytes read in one go, or once
  // the event loop is idle for a change from elsewhere.
  const bool due = !pendingChange_.empty();
  // Two different change names before a flush become "several"; the member masks are ORed.
  pendingChange_ = due && pendingChange_ != change ? "several" : change;
  pendingMembers_ |= members;
  // Only the first change of a batch arms the zero timer; later ones join it.
  if (!due) QTimer::singleShot(0, this, &Session::Push);
}

void Session::Push() {
  // Empty when BlocksApplied has already flushed the batch before the zero timer fires, or the
  // other way round.
  if (pendingChange_.empty()) return;
  const std::string change = std::move(pendingChange_);
  const uint32_t members = pendingMembers_;
  pendingChange_.clear();
  pendingMembers_ = 0;
  // Event streams get the whole state each time; the panel's WebSockets
  // only the members that changed, unless that is all of them.
  std::erase_if(streams_, [](const Responder& r) { return !r.Connected(); });
  std::erase_if(sockets_, [](const QPointer<QWebSocket>& s) { return s.isNull(); });
  std::string whole;
  // The whole state is built only if someone will get it: any event stream, or sockets when every
  // member changed.
  if (!streams_.empty() || (!sockets_.empty() && members == kAllStateMembers)) {
    whole = JsonText(LiveMessage(link_, change));
  }
  for (Responder& stream : streams_) stream.WriteEvent("state", whole);
  if (sockets_.empty()) return;
  // Sockets get either the whole state or just the changed members, never both.
  const QString text =
      QString::fromStdString(members == kAllStateMembers ? whole : JsonText(LiveUpdate(link_, change, members)));
  for (auto& socket : sockets_) socket->sendTextMessage(text);
}

namespace {

// What a request that waited for the server's state gets when there is none
// to work on: a 503, and false.
bool Synced(const QPointer<Session>& session, Responder& responder) {
  // The session may be deleted while a request waits; the QPointer is then null.
  if (!session) {
    responder.RespondError(503, "the session ended");
    return false;
  }
  if (session->Link().State() != LinkState::Connected) {
    responder.RespondError(503, "the gateway is not connected to the router server");
    return false;
  }
  return true;
}

}  // namespace

Gateway::Gateway(GatewayConfig config, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      http_([this](const HttpRequest& request, Responder responder) { Handle(request, std::move(responder)); }, this),
      webSockets_(QStringLiteral("VexaportWeb"), QWebSocketServer::NonSecureMode, this) {
  target_.serverHost = QString::fromStdString(config_.serverHost);
  target_.serverPort = config_.serverPort;
  // Never 127.0.0.1 by default: the server lets that address override
  // every lock.
  target_.localAddress = config_.localAddress.empty() ? QString::fromStdU16String(LocalAddress())
                                                      : QString::fromStdString(config_.localAddress);
  // A local-host address is cleared, so Start refuses to run instead of connecting from it.
  if (target_.localAddress == QString::fromUtf16(kLocalHostName)) target_.localAddress.clear();
  // A WebSocket handshake that does not complete in 10 s is dropped.
  webSockets_.setHandshakeTimeout(10000);
  connect(&webSockets_, &QWebSocketServer::newConnection, this, &Gateway::AcceptWebSocket);
  // Idle sessions are swept once a minute, and again whenever a login makes a new session.
  expiry_.setInterval(60000);
  connect(&expiry_, &QTimer::timeout, this, &Gateway::ExpireSessions);
  expiry_.start();
}

Gateway::~Gateway() = default;

bool Gateway::Start(std::string* error) {
  // Without an address of its own the connections would come from
  // 127.0.0.1, and web users could override every lock.
  if (target_.localAddress.isEmpty()) {
    *error = "this computer has no IPv4 address but the loopback address: set \"localAddress\" in the configuration";
    return false;
  }
  // TLS set-up must succeed before listening; its error passes through to the caller.
  if (config_.UsesTls() && !http_.UseTls(config_.tlsCertificate, config_.tlsKey, error)) return false;
  return http_.Listen(config_.listenAddress, config_.listenPort, error);
}

std::string Gateway::SessionCookie(const std::string& token, bool clear) const {
  // HttpOnly keeps the token from page scripts and SameSite=Strict keeps it off cross-site
  // requests; Secure is added only with TLS.
  std::string cookie = std::string(kSessionCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
  if (config_.UsesTls()) cookie += "; Secure";
  // Max-Age=0 makes the browser drop the cookie at once.
  if (clear) cookie += "; Max-Age=0";
  return cookie;
}

Session* Gateway::SessionOf(const HttpRequest& request) {
  const std::string token = CookieValue(request.Header("cookie"), kSessionCookie);
  if (!token.empty()) {
    const auto it = sessions_.find(token);
    // The map lookup compares whole tokens; compare once more in constant
    // time so that no timing tells how much of a guess was right.
    if (it != sessions_.end() && SameToken(it->first, token)) {
      it->second->Touch();
      return it->second;
    }
  }
  // With a password required, no valid cookie means no session and a 401 for protected paths.
  if (config_.requirePassword) return nullptr;
  // Made on first use with an empty token, and never stored in sessions_.
  if (shared_ == nullptr) shared_ = new Session("", target_, this);
  shared_->Touch();
  return shared_;
}

Session* Gateway::NewSession() {
  // Expiring idle sessions first may make room without evicting anyone.
  ExpireSessions();
  if (sessions_.size() >= kMaxSessions) {
    // The session unused the longest makes room, unless every session has
    // a live update open (a panel on screen).
    auto stalest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (!it->second->Watched() && (stalest == sessions_.end() || it->second->LastUsed() < stalest->second->LastUsed())) {
        stalest = it;
      }
    }
    // Every session is watched, so there is no room; the caller answers 503.
    if (stalest == sessions_.end()) return nullptr;
    // Deleted later, as the session may still be inside one of its own callbacks.
    stalest->second->deleteLater();
    sessions_.erase(stalest);
  }
  Session* session = new Session(NewSessionToken(), target_, this);
  sessions_.emplace(session->Token(), session);
  return session;
}

void Gateway::ExpireSessions() {
  const auto now = Clock::now();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second->Idle(now)) {
      it->second->deleteLater();
      // erase returns the next element, so the loop continues without an invalid iterator.
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Gateway::OriginAllowed(const HttpRequest& request) const {
  const std::string origin = request.Header("origin");
  // A request without an Origin header passes; the check guards only requests that carry one.
  if (origin.empty()) return true;
  const std::string own = std::string(config_.UsesTls() ? "https://" : "http://") + request.Header("host");
  if (origin == own) return true;
  for (const std::string& allowed : config_.allowedOrigins) {
    if (origin == allowed) return true;
  }
  return false;
}

void Gateway::Handle(const HttpRequest& request, Responder responder) {
  const bool isFile = std::any_of(std::begin(kPanelFiles), std::end(kPanelFiles),
                                  [&request](const StaticFile& file) { return request.path == file.path; });
  // Panel files under /api/v1/, the OpenAPI and schema documents, are served as files rather than
  // API routes.
  if (!isFile && request.path.rfind(kApiPrefix, 0) == 0) {
    // sizeof counts the terminating zero, so subtracting 1 gives the prefix length and
    // "/api/v1/state" becomes "state".
    HandleApi(request, responder, request.path.substr(sizeof kApiPrefix - 1));
    return;
  }
  ServeStatic(request, responder);
}

void Gateway::ServeStatic(const HttpRequest& request, Responder& responder) {
  for (const StaticFile& file : kPanelFiles) {
    if (request.path != file.path) continue;
    if (request.method != "GET") {
      responder.RespondError(405, "only GET is allowed here", {{"Allow", "GET"}});
      return;
    }
    QFile resource(QString::fromLatin1(file.resource));
    // A resource that cannot be opened falls through to the 404.
    if (!resource.open(QIODevice::ReadOnly)) break;
    responder.Respond(200, file.type, resource.readAll().toStdString(), {{"Cache-Control", "no-cache"}});
    return;
  }
  responder.RespondError(404, "no such page: " + request.path);
}

void Gateway::HandleApi(const HttpRequest& request, Responder& responder, const std::string& route) {
  // Each API path with the one method it takes; paths not listed get 404 before any other check.
  static const std::map<std::string, std::string> kMethods = {
      {"session", "GET"}, {"login", "POST"},     {"logout", "POST"}, {"state", "GET"}, {"events", "GET"},
      {"ws", "GET"},      {"route", "POST"},     {"label", "POST"},  {"direction", "POST"},
      {"lock", "POST"},   {"salvo", "POST"}};
  const auto method = kMethods.find(route);
  if (method == kMethods.end()) {
    responder.RespondError(404, "no such API path: " + request.path);
    return;
  }
  if (request.method != method->second) {
    responder.RespondError(405, route + " takes " + method->second, {{"Allow", method->second}});
    return;
  }
  // A page of another site may not use a browser's session here.
  if (!OriginAllowed(request)) {
    responder.RespondError(403, "requests from this origin are not allowed");
    return;
  }
  // An empty body passes without a content type; any other POST body must be declared JSON.
  if (request.method == "POST" && !request.body.empty() && !IsJson(request)) {
    responder.RespondError(415, "send the body as application/json");
    return;
  }
  // Login comes before the session lookup, as it is the way to get a session.
  if (route == "login") {
    HandleLogin(request, responder);
    return;
  }
  Session* session = SessionOf(request);
  if (route == "session") {
    responder.RespondJson(200, JsonText(json{{"authenticated", session != nullptr},
                                             {"passwordRequired", config_.requirePassword}}));
    return;
  }
  if (route == "logout") {
    // The shared session is never deleted; every logout clears the cookie.
    if (session != nullptr && session != shared_) {
      sessions_.erase(session->Token());
      session->deleteLater();
    }
    responder.Respond(204, "application/json", "", {{"Set-Cookie", SessionCookie("", true)}});
    return;
  }
  if (session == nullptr) {
    responder.RespondError(401, "log in first");
    return;
  }
  if (route == "state") {
    QPointer<Session> guard(session);
    // The guard lets the callback notice a session deleted while it waited; the responder is
    // captured by copy for the later answer.
    session->WhenSynced([guard, responder]() mutable {
      if (!Synced(guard, responder)) return;
      responder.RespondJson(200, JsonText(StateToJson(guard->Link().Model())));
    });
    return;
  }
  if (route == "events") {
    // On success the responder now belongs to the session as an event stream.
    if (!session->AddEventStream(responder)) responder.RespondError(503, "too many live updates open for this session");
    return;
  }
  if (route == "ws") {
    if (request.Header("upgrade").find("websocket") == std::string::npos) {
      responder.RespondError(400, "this path takes WebSocket connections only");
      return;
    }
    // WebSocket handshakes carry no Content-Type; a browser always sends
    // the Origin, so a cross-site page is refused above.
    responder.UpgradeToWebSocket(webSockets_);
    return;
  }
  // Only route, label, direction, lock and salvo remain here.
  HandleChange(request, responder, *session, route);
}

void Gateway::HandleLogin(const HttpRequest& request, Responder& responder) {
  const std::string address = responder.PeerAddress();
  const auto now = Clock::now();
  // The limiter is asked before the body is read, so a refused address costs no hashing.
  const auto wait = loginLimiter_.RetryAfter(address, now);
  if (wait.count() > 0) {
    responder.RespondError(429, "too many failed logins; try again later", {{"Retry-After", std::to_string(wait.count())}});
    return;
  }
  // Parsed without exceptions; a discarded value is no object, so hasPassword is false.
  const json body = json::parse(request.body, nullptr, false);
  const bool hasPassword = body.is_object() && body.contains("password") && body["password"].is_string();
  // Without a required password any body, even none, gets a session.
  if (config_.requirePassword && !hasPassword) {
    responder.RespondError(400, "send {\"password\": \"...\"}");
    return;
  }
  if (config_.requirePassword && !VerifyPassword(config_.passwordHash, body["password"].get<std::string>())) {
    loginLimiter_.RecordFailure(address, now);
    responder.RespondError(401, "wrong password");
    return;
  }
  // Reached also when no password is required, clearing any record for the address.
  loginLimiter_.RecordSuccess(address);
  Session* session = NewSession();
  if (session == nullptr) {
    responder.RespondError(503, "too many sessions; log out elsewhere or try again later");
    return;
  }
  responder.RespondJson(200, JsonText(json{{"authenticated", true}}), {{"Set-Cookie", SessionCookie(session->Token())}});
}

void Gateway::HandleChange(const HttpRequest& request, Responder& responder, Session& session,
                           const std::string& route) {
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) {
    responder.RespondError(400, "the body is not JSON");
    return;
  }
  std::string error;
  std::optional<std::vector<Change>> changes;
  if (route == "salvo") {
    changes = ParseSalvo(body, &error);
  } else {
    // route is one of the four change names here, so value() always finds a type.
    if (auto change = ParseChange(ChangeTypeFromName(route).value(), body, &error)) {
      changes = std::vector<Change>{std::move(*change)};
    }
  }
  if (!changes) {
    responder.RespondError(400, error);
    return;
  }
  QPointer<Session> guard(&session);
  session.WhenSynced([guard, responder, changes = std::move(*changes)]() mutable {
    if (!Synced(guard, responder)) return;
    // Each change is planned when its turn comes, against the state the
    // previous ones left, and judged as soon as its answers are in.
    struct Progress {
      std::vector<Change> changes;
      json results = json::array();
      std::size_t accepted = 0;
    };
    // Shared by every step and every block callback of this request.
    auto progress = std::make_shared<Progress>();
    progress->changes = std::move(changes);
    // Each step is kept alive by the callback of the block it waits for.
    auto next = std::make_shared<std::function<void()>>();
    // The step keeps only a weak reference to itself, so the function does not own itself; the
    // pending Send callback holds the strong reference that keeps it alive between steps.
    std::weak_ptr<std::function<void()>> self = next;
    *next = [guard, responder, progress, self]() mutable {
      if (!guard) return responder.RespondError(503, "the session ended");
      // Results so far give the index of the next change; when all are in, the answer goes out.
      const std::size_t i = progress->results.size();
      if (i == progress->changes.size()) {
        const json answer = {{"accepted", progress->accepted},
                             {"refused", progress->changes.size() - progress->accepted},
                             {"results", progress->results}};
        responder.RespondJson(200, JsonText(answer));
        return;
      }
      const Change& change = progress->changes[i];
      // Planned now, against the model the previous changes left.
      guard->Link().Send(PlanChange(change, guard->Link().Model()),
                         [guard, progress, next = self.lock(), i](std::vector<BlockAnswer> answers) {
                           if (!guard) return;
                           // Judged from the answers and the model as it stands right after them.
                           const Verdict verdict = JudgeChange(progress->changes[i], answers, guard->Link().Model());
                           progress->accepted += verdict.accepted ? 1 : 0;
                           progress->results.push_back(VerdictJson(progress->changes[i], verdict));
                           (*next)();
                         });
    };
    (*next)();
  });
}

void Gateway::AcceptWebSocket() {
  while (QWebSocket* socket = webSockets_.nextPendingConnection()) {
    HttpRequest request;
    // Only the cookie is copied into a bare request so that SessionOf can find the session, or the
    // shared one when no password is required.
    request.headers["cookie"] = socket->request().rawHeader("Cookie").toStdString();
    Session* session = SessionOf(request);
    if (session == nullptr || !session->AddWebSocket(socket)) {
      // A socket without a session, or over the session's watcher limit, is closed and deleted.
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no session"));
      socket->deleteLater();
    }
  }
}

}  // namespace vexaport::web
