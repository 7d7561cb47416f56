// Reading one HTTP/1.1 request from the bytes a browser or an API client
// sent: the request line, the header fields and a body of Content-Length
// bytes, each within its limit. No I/O: the server hands in what arrived.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace vexaport::web {

// The request line and header fields together.
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// A request body (a change, a salvo, a login).
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

struct HttpRequest {
  std::string method;
  std::string path;   // the target up to '?', percent-encoding left as sent
  std::string query;  // after '?', without it
  std::map<std::string, std::string> headers;  // names in lower case; repeated fields joined with ", "
  std::string body;
  bool keepAlive = true;

  // The field's value, or empty.
  std::string Header(const std::string& lowerCaseName) const;
};

enum class ParseStatus {
  NeedMore,  // the request is not complete yet
  Complete,  // `request` holds it and `consumed` bytes belong to it
  Error,     // `errorStatus` and `errorText` say what to answer; the connection then closes
};

struct ParseOutcome {
  ParseStatus status = ParseStatus::NeedMore;
  std::size_t consumed = 0;
  HttpRequest request;
  int errorStatus = 0;
  std::string errorText;
};

// Reads the request at the start of `bytes`. A header section over
// kMaxHeaderBytes is 431, a body over kMaxBodyBytes 413 (found from
// Content-Length, before the body arrives), a chunked body 411, and any
// other malformed request 400.
ParseOutcome ParseHttpRequest(std::string_view bytes);

// The value of cookie `name` in a Cookie header, or empty.
std::string CookieValue(const std::string& cookieHeader, std::string_view name);

}  // namespace vexaport::web
