// The gateway's HTTP/1.1 server: accepts connections (plain, or TLS when a
// certificate is configured), reads each request within the size limits,
// hands it to the gateway's handler and writes the answer, which may come
// later (a change waits for the router server) or never end (a stream of
// server-sent events). A WebSocket upgrade that the handler allows is
// handed to Qt's WebSocket server untouched.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocketServer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "web/http_request.h"

namespace vexaport::web {

class HttpConnection;

// The answer to one request. It may be kept and used later: once the
// connection is gone, writing does nothing.
class Responder {
 public:
  explicit Responder(HttpConnection* connection) : connection_(connection) {}

  // Writes a whole response. `headers` are name/value pairs added to the
  // server's own (Content-Length, Connection and the security headers).
  void Respond(int status, const std::string& contentType, const std::string& body,
               const std::map<std::string, std::string>& headers = {});
  void RespondJson(int status, const std::string& json, const std::map<std::string, std::string>& headers = {});
  void RespondError(int status, const std::string& message, const std::map<std::string, std::string>& headers = {});

  // Starts an unending text/event-stream response; write events with
  // WriteEvent. The connection is not read any further.
  void StartEventStream();
  // One event; false once the connection is gone.
  bool WriteEvent(const std::string& event, const std::string& data);
  // A comment line that keeps proxies from closing an idle stream.
  bool WriteKeepAlive();
  bool Connected() const { return !connection_.isNull(); }

  // Hands the connection to `webSockets` for the WebSocket handshake.
  void UpgradeToWebSocket(QWebSocketServer& webSockets);

  // The peer's address, as text.
  std::string PeerAddress() const;

 private:
  QPointer<HttpConnection> connection_;
};

using RequestHandler = std::function<void(const HttpRequest&, Responder)>;

class HttpConnection : public QObject {
  Q_OBJECT

 public:
  // A connection that sends no complete request for this long is closed.
  static constexpr int kIdleTimeoutMs = 60000;

  HttpConnection(QTcpSocket* socket, const RequestHandler& handler, bool secure, QObject* parent);

  QTcpSocket* Socket() const { return socket_; }
  void Write(int status, const std::string& contentType, const std::string& body,
             const std::map<std::string, std::string>& headers);
  void StartStream();
  bool WriteRaw(const std::string& bytes);
  void Detach();  // the socket now belongs to someone else

 private:
  void OnReadyRead();
  void Close();

  QTcpSocket* socket_;
  const RequestHandler& handler_;
  const bool secure_;
  QTimer idle_;
  bool busy_ = false;       // a request is being answered
  bool keepAlive_ = true;   // of the request being answered
  bool streaming_ = false;  // an event stream runs; nothing more is read
  bool closing_ = false;    // the last answer is written; nothing more is read
};

class HttpServer : public QObject {
  Q_OBJECT

 public:
  // Open HTTP connections at most (WebSockets, once upgraded, are the
  // sessions' and count there).
  static constexpr int kMaxConnections = 256;

  explicit HttpServer(RequestHandler handler, QObject* parent = nullptr);

  // Loads the certificate and key for HTTPS; false with `error` when they
  // cannot be read.
  bool UseTls(const std::string& certificateFile, const std::string& keyFile, std::string* error);
  // Starts listening; false with `error` (naming the address) on failure.
  bool Listen(const std::string& address, uint16_t port, std::string* error);
  uint16_t Port() const;

 private:
  void OnNewConnection();

  RequestHandler handler_;
  std::unique_ptr<QTcpServer> server_;
  std::optional<QSslConfiguration> tls_;
  int connections_ = 0;
};

}  // namespace vexaport::web
