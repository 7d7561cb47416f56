/*
 * Parses one HTTP/1.0 or HTTP/1.1 request from a byte buffer that may hold only part of it, and
 * pulls a named value out of a Cookie header. ParseHttpRequest waits for the blank line that ends
 * the header, then checks the request line. It folds header names to lower case so that
 * HttpRequest::Header can look them up, and then waits until the whole Content-Length body is
 * present. On success it reports how many bytes it used. An error outcome carries the HTTP status
 * to answer with and a message.
 */
#include "web/http_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vexaport::web {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // Goes through unsigned char so that tolower gets a value it accepts for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True for a non-empty run of HTTP token characters (letters, digits and the listed symbols); it
// is used for the method and for header names.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

ParseOutcome Error(int status, std::string text) {
  ParseOutcome outcome;
  outcome.status = ParseStatus::Error;
  outcome.errorStatus = status;
  outcome.errorText = std::move(text);
  return outcome;
}

}  // namespace

// Keys are stored in lower case, so the name must be given in lower case. A missing header and an
// empty one both give an empty string.
std::string HttpRequest::Header(const std::string& lowerCaseName) const {
  const auto it = headers.find(lowerCaseName);
  return it == headers.end() ? std::string() : it->second;
}

ParseOutcome ParseHttpRequest(std::string_view bytes) {
  // Nothing is parsed until the blank line ends the header; until then only the size is checked. A
  // client that never ends its header is therefore cut off with 431 at kMaxHeaderBytes.
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (bytes.size() > kMaxHeaderBytes) return Error(431, "the request header is too large");
    // The default outcome stands for incomplete input, here and again below when the body has not
    // fully arrived.
    return {};
  }
  // The limit counts the header together with its closing blank line.
  if (end + 4 > kMaxHeaderBytes) return Error(431, "the request header is too large");

  ParseOutcome outcome;
  HttpRequest& request = outcome.request;
  std::string_view head = bytes.substr(0, end);
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  head = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);

  // Splitting at the first and last blanks turns "GET /api/v1/state?x=1 HTTP/1.1" into method GET,
  // target /api/v1/state?x=1 and the version. A blank inside the target would land in the target
  // and be rejected below.
  const std::size_t firstBlank = requestLine.find(' ');
  const std::size_t lastBlank = requestLine.rfind(' ');
  if (firstBlank == std::string_view::npos || lastBlank == firstBlank) return Error(400, "malformed request line");
  request.method = std::string(requestLine.substr(0, firstBlank));
  const std::string_view target = requestLine.substr(firstBlank + 1, lastBlank - firstBlank - 1);
  const std::string_view version = requestLine.substr(lastBlank + 1);
  if (!IsToken(request.method)) return Error(400, "malformed request method");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return Error(400, "unsupported HTTP version");
  if (target.empty() || target.front() != '/' || target.find(' ') != std::string_view::npos) {
    return Error(400, "malformed request target");
  }
  // The target /api/v1/state?x=1 gives path /api/v1/state and query x=1; without a ? the whole
  // target is the path and query is not set.
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  // HTTP/1.1 keeps the connection open by default and HTTP/1.0 closes it, unless the Connection
  // header says otherwise below.
  request.keepAlive = version == "HTTP/1.1";

  while (!head.empty()) {
    const std::size_t next = head.find("\r\n");
    const std::string_view line = head.substr(0, next);
    head = next == std::string_view::npos ? std::string_view() : head.substr(next + 2);
    const std::size_t colon = line.find(':');
    // Every field must be name:value with a token name; a single line without a colon fails the
    // whole request.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return Error(400, "malformed header field");
    const std::string name = Lower(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (value.find_first_of("\r\n") != std::string_view::npos) return Error(400, "malformed header field");
    auto [it, added] = request.headers.emplace(name, std::string(value));
    // A repeated field is joined with a comma: Accept: a followed by Accept: b gives "a, b". A
    // second Content-Length or Host is refused, since its two values could disagree.
    if (!added) {
      if (name == "content-length" || name == "host") return Error(400, "repeated " + name + " header");
      it->second += ", ";
      it->second += value;
    }
  }
  if (version == "HTTP/1.1" && request.headers.count("host") == 0) return Error(400, "missing Host header");
  const std::string connection = Lower(request.Header("connection"));
  // These are substring tests on the lower-cased value; when both words appear, keep-alive wins
  // because it is tested last.
  if (connection.find("close") != std::string::npos) request.keepAlive = false;
  if (connection.find("keep-alive") != std::string::npos) request.keepAlive = true;

  // Any Transfer-Encoding header, chunked or otherwise, gets 411.
  if (request.headers.count("transfer-encoding") != 0) return Error(411, "send the body with a Content-Length");
  std::size_t length = 0;
  const std::string lengthText = request.Header("content-length");
  if (!lengthText.empty()) {
    // The whole trimmed value must be decimal digits: "12" gives 12, "+12" or "12a" is malformed,
    // and a number too big for size_t counts as too large. A missing Content-Length means no body.
    const auto [rest, ec] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    if (ec == std::errc::result_out_of_range) return Error(413, "the request body is too large");
    if (ec != std::errc() || rest != lengthText.data() + lengthText.size()) return Error(400, "malformed Content-Length");
  }
  if (length > kMaxBodyBytes) return Error(413, "the request body is too large");
  const std::size_t bodyStart = end + 4;
  if (bytes.size() < bodyStart + length) return {};
  request.body = std::string(bytes.substr(bodyStart, length));
  outcome.status = ParseStatus::Complete;
  // consumed leaves out any bytes after the body, so they can be parsed as the next request.
  outcome.consumed = bodyStart + length;
  return outcome;
}

// Pairs are split on semicolons and trimmed, and the first pair whose name matches exactly
// (case-sensitive) gives its value: "a=1; vexaport_session=xyz" gives xyz. Pairs without = are
// skipped, and no match gives an empty string, the same as an empty value.
std::string CookieValue(const std::string& cookieHeader, std::string_view name) {
  std::string_view rest = cookieHeader;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view pair = Trim(rest.substr(0, semicolon));
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return std::string(pair.substr(equals + 1));
    }
  }
  return {};
}

}  // namespace vexaport::web
