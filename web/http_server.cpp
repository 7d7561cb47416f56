/*
 * Serves HTTP/1.1 over Qt sockets. HttpServer accepts each socket, plain or after a TLS handshake,
 * and wraps it in an HttpConnection. The connection peeks at the bytes that arrived, parses one
 * request and passes it with a Responder to the shared handler. While busy_ is set no further
 * request is parsed, so answers go out in request order even when the handler replies later; Write
 * clears busy_ and resumes reading. Responder reaches the connection through a QPointer, so
 * writing after the connection is deleted does nothing.
 */
#include "web/http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <nlohmann/json.hpp>

#include "web/json_text.h"

namespace vexaport::web {
namespace {

// Bytes of one request that may wait in a socket: the largest request and
// some room for the next one's start.
constexpr qint64 kReadBufferBytes = static_cast<qint64>(kMaxHeaderBytes + kMaxBodyBytes + 4096);

// The panel's scripts and styles come from this server only, and it may
// not be framed by another site.
constexpr const char* kSecurityHeaders =
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'self'\r\n";

// The reason phrase of a status code ("Not Found").
std::string StatusText(int status) {
  // Codes not listed still go out, with "Unknown" as their phrase, as in "HTTP/1.1 302 Unknown".
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

}  // namespace

void Responder::Respond(int status, const std::string& contentType, const std::string& body,
                        const std::map<std::string, std::string>& headers) {
  // connection_ becomes null once the HttpConnection is deleted, so a Responder kept by a slow
  // handler writes nothing after the client has gone.
  if (connection_) connection_->Write(status, contentType, body, headers);
}

void Responder::RespondJson(int status, const std::string& json, const std::map<std::string, std::string>& headers) {
  Respond(status, "application/json", json, headers);
}

void Responder::RespondError(int status, const std::string& message, const std::map<std::string, std::string>& headers) {
  // The message may quote the request, which need not be UTF-8.
  RespondJson(status, JsonText(nlohmann::json{{"error", message}}), headers);
}

void Responder::StartEventStream() {
  if (connection_) connection_->StartStream();
}

bool Responder::WriteEvent(const std::string& event, const std::string& data) {
  // One server-sent event is an event line, a data line and an empty line that ends it. This
  // returns false when the connection is gone or the socket write fails.
  return connection_ && connection_->WriteRaw("event: " + event + "\ndata: " + data + "\n\n");
}

// A line starting with ':' is a comment in the event-stream format, so the browser ignores it
// while the bytes still flow.
bool Responder::WriteKeepAlive() { return connection_ && connection_->WriteRaw(": keep-alive\n\n"); }

void Responder::UpgradeToWebSocket(QWebSocketServer& webSockets) {
  if (!connection_) return;
  // The socket is taken before Detach, which clears socket_, unparents the socket so that deleting
  // the connection leaves it alive, and schedules the connection's deletion.
  QTcpSocket* socket = connection_->Socket();
  connection_->Detach();
  webSockets.handleConnection(socket);
  // The handshake is already waiting in the socket: have it read now.
  if (socket->bytesAvailable() > 0) QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
}

std::string Responder::PeerAddress() const {
  if (!connection_) return {};
  QHostAddress address = connection_->Socket()->peerAddress();
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped) address = QHostAddress(v4);
  return address.toString().toStdString();
}

HttpConnection::HttpConnection(QTcpSocket* socket, const RequestHandler& handler, bool secure, QObject* parent)
    : QObject(parent), socket_(socket), handler_(handler), secure_(secure) {
  // Parenting the socket to the connection deletes it with the connection. The read buffer cap
  // stops Qt from taking more than kReadBufferBytes from the peer until bytes are read out.
  socket_->setParent(this);
  socket_->setReadBufferSize(kReadBufferBytes);
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::OnReadyRead);
  connect(socket_, &QTcpSocket::disconnected, this, &HttpConnection::Close);
  idle_.setSingleShot(true);
  idle_.setInterval(kIdleTimeoutMs);
  connect(&idle_, &QTimer::timeout, this, [this] {
    // The timer restarts after each answer, so a kept-alive connection gets kIdleTimeoutMs per
    // request. It never closes a connection that is being answered or streamed.
    if (!busy_ && !streaming_) socket_->disconnectFromHost();
  });
  idle_.start();
}

void HttpConnection::OnReadyRead() {
  // Loops so that pipelined requests in one read are all handled when the handler answers at once.
  // An answer given later leaves busy_ set and ends the loop, and Write queues the next pass.
  while (!busy_ && !streaming_ && !closing_ && socket_ != nullptr) {
    // Peek rather than read, so that a WebSocket upgrade reaches the
    // WebSocket server with its handshake still in the socket.
    const QByteArray bytes = socket_->peek(socket_->bytesAvailable());
    if (bytes.isEmpty()) return;
    ParseOutcome outcome = ParseHttpRequest(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (outcome.status == ParseStatus::NeedMore) {
      // The buffer is full and still holds no whole request, and Qt reads no more until bytes are
      // taken out, so waiting could never complete. The answer therefore closes the connection.
      if (socket_->bytesAvailable() >= kReadBufferBytes) {
        keepAlive_ = false;
        busy_ = true;
        Responder(this).RespondError(413, "the request is too large");
      }
      return;
    }
    if (outcome.status == ParseStatus::Error) {
      keepAlive_ = false;
      busy_ = true;
      Responder(this).RespondError(outcome.errorStatus, outcome.errorText);
      return;
    }
    busy_ = true;
    idle_.stop();
    // An upgrade stays in the socket for the WebSocket server; one that the
    // handler refuses ends the connection with its answer.
    const bool upgrade = !outcome.request.Header("upgrade").empty();
    // Keep-alive is off for an upgrade, so that if the handler answers instead of upgrading, that
    // answer closes the connection with the handshake left unread.
    keepAlive_ = outcome.request.keepAlive && !upgrade;
    // Only now are the request's bytes taken out of the socket; anything after them stays for the
    // next pass.
    if (!upgrade) socket_->read(static_cast<qint64>(outcome.consumed));
    handler_(outcome.request, Responder(this));
  }
}

void HttpConnection::Write(int status, const std::string& contentType, const std::string& body,
                           const std::map<std::string, std::string>& headers) {
  // Ignored once streaming, since the stream's head is already sent. For a 404 with a 9-byte body,
  // the head starts "HTTP/1.1 404 Not Found" and "Content-Length: 9".
  if (socket_ == nullptr || streaming_) return;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  head += "Content-Type: " + contentType + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += keepAlive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  head += kSecurityHeaders;
  // Sent only over TLS; 31536000 seconds is 365 days.
  if (secure_) head += "Strict-Transport-Security: max-age=31536000\r\n";
  bool cacheSet = false;
  for (const auto& [name, value] : headers) {
    head += name + ": " + value + "\r\n";
    // The match is exact and case-sensitive: only a caller's "Cache-Control" replaces the default
    // no-store.
    cacheSet = cacheSet || name == "Cache-Control";
  }
  if (!cacheSet) head += "Cache-Control: no-store\r\n";
  head += "\r\n";
  socket_->write(head.data(), static_cast<qint64>(head.size()));
  socket_->write(body.data(), static_cast<qint64>(body.size()));
  busy_ = false;
  if (!keepAlive_) {
    // closing_ keeps OnReadyRead from parsing bytes that arrive before the disconnection
    // completes.
    closing_ = true;
    socket_->disconnectFromHost();
    return;
  }
  idle_.start();
  // A request that arrived meanwhile is waiting.
  if (socket_->bytesAvailable() > 0) QMetaObject::invokeMethod(this, &HttpConnection::OnReadyRead, Qt::QueuedConnection);
}

// The head has no Content-Length, so the body runs until the connection closes. The idle timer
// stops so that a quiet stream is not cut.
void HttpConnection::StartStream() {
  if (socket_ == nullptr || streaming_) return;
  streaming_ = true;
  idle_.stop();
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: keep-alive\r\n";
  head += kSecurityHeaders;
  head += "\r\n";
  socket_->write(head.data(), static_cast<qint64>(head.size()));
}

bool HttpConnection::WriteRaw(const std::string& bytes) {
  if (socket_ == nullptr) return false;
  // A reader that does not keep up is dropped rather than buffered for ever.
  constexpr qint64 kMaxUnsentBytes = 4 * 1024 * 1024;
  // Past 4 MiB still queued in Qt's write buffer, the socket is aborted, dropping what was queued,
  // and this write reports false.
  if (socket_->bytesToWrite() > kMaxUnsentBytes) {
    socket_->abort();
    return false;
  }
  return socket_->write(bytes.data(), static_cast<qint64>(bytes.size())) >= 0;
}

void HttpConnection::Detach() {
  idle_.stop();
  // Cutting every signal from the socket to this connection keeps OnReadyRead and Close away from
  // WebSocket traffic. A read buffer size of 0 removes the HTTP limit. Close runs after socket_ is
  // null, so it leaves the handed-over socket alone.
  socket_->disconnect(this);
  socket_->setParent(nullptr);
  socket_->setReadBufferSize(0);
  socket_ = nullptr;
  Close();
}

void HttpConnection::Close() {
  if (socket_ != nullptr) socket_->disconnect(this);
  // Uses deleteLater because Close is reached from the socket's own disconnected signal. The
  // socket, still a child, is deleted with the connection, and the destroyed signal lowers the
  // server's count.
  deleteLater();
}

HttpServer::HttpServer(RequestHandler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

// Must run before Listen, which reads tls_. The key is tried as RSA, then as EC. VerifyNone asks
// browsers for no certificate.
bool HttpServer::UseTls(const std::string& certificateFile, const std::string& keyFile, std::string* error) {
  QFile certificate(QString::fromStdString(certificateFile));
  QFile key(QString::fromStdString(keyFile));
  if (!certificate.open(QIODevice::ReadOnly)) {
    *error = "cannot read the certificate " + certificateFile;
    return false;
  }
  if (!key.open(QIODevice::ReadOnly)) {
    *error = "cannot read the key " + keyFile;
    return false;
  }
  const QList<QSslCertificate> chain = QSslCertificate::fromData(certificate.readAll(), QSsl::Pem);
  const QByteArray keyBytes = key.readAll();
  QSslKey privateKey(keyBytes, QSsl::Rsa, QSsl::Pem);
  if (privateKey.isNull()) privateKey = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
  if (chain.isEmpty() || privateKey.isNull()) {
    *error = "the certificate or key is not PEM, or they do not go together";
    return false;
  }
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificateChain(chain);
  configuration.setPrivateKey(privateKey);
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  tls_ = configuration;
  return true;
}

bool HttpServer::Listen(const std::string& address, uint16_t port, std::string* error) {
  if (tls_) {
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(*tls_);
    // A handshake not finished within 10000 ms (10 s) fails.
    server->setHandshakeTimeout(10000);
    server_ = std::move(server);
  } else {
    server_ = std::make_unique<QTcpServer>();
  }
  const QHostAddress host(QString::fromStdString(address));
  if (host.isNull()) {
    *error = "\"" + address + "\" is not an IP address";
    return false;
  }
  if (!server_->listen(host, port)) {
    *error = "cannot listen on " + address + " port " + std::to_string(port) + ": " +
             server_->errorString().toStdString();
    return false;
  }
  connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpServer::OnNewConnection);
  return true;
}

// Zero before Listen; after listening on port 0, it gives the port the system chose.
uint16_t HttpServer::Port() const { return server_ ? server_->serverPort() : 0; }

void HttpServer::OnNewConnection() {
  // Drains every waiting socket in one call. connections_ rises here and falls when a connection
  // object is destroyed, whether it closed or was upgraded.
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    // Beyond the limit a connection is closed at once, so that the
    // gateway keeps descriptors for its sessions' server connections.
    if (connections_ >= kMaxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++connections_;
    // The connection keeps a reference to handler_; this server is its parent and outlives it.
    auto* connection = new HttpConnection(socket, handler_, tls_.has_value(), this);
    connect(connection, &QObject::destroyed, this, [this] { --connections_; });
  }
}

}  // namespace vexaport::web
