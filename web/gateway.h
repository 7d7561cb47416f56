// VexaportWeb's request handling: the browser sessions, each with its own
// connection to the router server, access control (password, session
// cookie, login rate limit, Origin check), the JSON API under /api/v1, the
// live updates (server-sent events and WebSocket) and the panel's files.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "web/access_control.h"
#include "web/change_plan.h"
#include "web/gateway_config.h"
#include "web/http_server.h"
#include "web/router_link.h"

namespace vexaport::web {

inline constexpr char kSessionCookie[] = "vexaport_session";
// Sessions at most; each holds one connection to the router server. A new
// login beyond it ends the session unused the longest that no panel watches.
inline constexpr std::size_t kMaxSessions = 64;
// A session that nobody used (and that has no live update open) for this
// long ends.
inline constexpr std::chrono::hours kSessionIdleLimit{12};
// Live update streams of one session at most.
inline constexpr std::size_t kMaxWatchersPerSession = 8;
// A WebSocket message from the panel is small; larger ones close it.
inline constexpr qint64 kMaxWebSocketMessageBytes = 4096;
// How long a request waits for a fresh session's first state.
inline constexpr int kSyncWaitMs = 3000;

// One browser session, or the API's shared session when the password is off.
class Session : public QObject {
  Q_OBJECT

 public:
  Session(std::string token, const LinkTarget& target, QObject* parent);
  ~Session() override;

  const std::string& Token() const { return token_; }
  RouterLink& Link() { return link_; }
  void Touch() { lastUsed_ = std::chrono::steady_clock::now(); }
  std::chrono::steady_clock::time_point LastUsed() const { return lastUsed_; }
  // A live update (event stream or WebSocket) is open.
  bool Watched() const;
  // Unwatched and unused for kSessionIdleLimit.
  bool Idle(std::chrono::steady_clock::time_point now) const;
  bool AddEventStream(Responder stream);
  bool AddWebSocket(QWebSocket* socket);
  // Runs `ready` once the link holds the server's state, or after kSyncWaitMs.
  void WhenSynced(std::function<void()> ready);

 private:
  void SchedulePush(const char* change, uint32_t members);
  void Push();
  // Runs and forgets what waits in waitingForSync_.
  void RunWaiting();

  const std::string token_;
  RouterLink link_;
  std::chrono::steady_clock::time_point lastUsed_;
  std::vector<Responder> streams_;
  std::vector<QPointer<QWebSocket>> sockets_;
  std::string pendingChange_;  // what changed since the last push; empty: nothing due
  uint32_t pendingMembers_ = 0;  // the state document's members it touched (StateMember bits)
  QTimer keepAlive_;
  std::vector<std::function<void()>> waitingForSync_;
};

class Gateway : public QObject {
  Q_OBJECT

 public:
  Gateway(GatewayConfig config, QObject* parent = nullptr);
  ~Gateway() override;

  // Starts listening; false with `error` when the port or TLS files fail.
  bool Start(std::string* error);
  uint16_t Port() const { return http_.Port(); }

 private:
  void Handle(const HttpRequest& request, Responder responder);
  void HandleApi(const HttpRequest& request, Responder& responder, const std::string& route);
  void HandleLogin(const HttpRequest& request, Responder& responder);
  void HandleChange(const HttpRequest& request, Responder& responder, Session& session, const std::string& route);
  void ServeStatic(const HttpRequest& request, Responder& responder);
  void AcceptWebSocket();

  // The session the request's cookie names; the shared one for a request
  // without a cookie when no password is required; null otherwise.
  Session* SessionOf(const HttpRequest& request);
  Session* NewSession();
  void ExpireSessions();
  // The Origin is the gateway's own (as the Host header names it) or one
  // the configuration allows; a request without Origin passes.
  bool OriginAllowed(const HttpRequest& request) const;
  std::string SessionCookie(const std::string& token, bool clear = false) const;

  const GatewayConfig config_;
  LinkTarget target_;
  HttpServer http_;
  QWebSocketServer webSockets_;
  std::map<std::string, Session*> sessions_;  // by token; owned through Qt parenting
  Session* shared_ = nullptr;
  LoginRateLimiter loginLimiter_;
  QTimer expiry_;
};

}  // namespace vexaport::web
