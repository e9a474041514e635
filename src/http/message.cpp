#include "http/message.hpp"

#include "http/url.hpp"
#include "platform/files.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vt::http {

std::optional<std::uint64_t> declaredLength(const Headers& headers) {
    const std::string value = headers.get("Content-Length");
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return n;
}

std::string Headers::get(std::string_view name) const {
    for (const auto& [k, v] : fields_)
        if (text::equalFold(k, name)) return v;
    return {};
}

bool Headers::has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const auto& f) { return text::equalFold(f.first, name); });
}

void Headers::set(std::string_view name, std::string_view value) {
    del(name);
    add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
    fields_.emplace_back(name, value);
}

void Headers::del(std::string_view name) {
    std::erase_if(fields_, [&](const auto& f) { return text::equalFold(f.first, name); });
}

std::optional<std::size_t> StringBodyReader::read(char* out, std::size_t size) {
    std::size_t n = std::min(size, body_.size() - pos_);
    std::memcpy(out, body_.data() + pos_, n);
    pos_ += n;
    return n;
}

std::string Request::query(std::string_view key) const {
    return queryValue(rawQuery, key).value_or("");
}

bool Request::hasQuery(std::string_view key) const {
    return queryValue(rawQuery, key).has_value();
}

std::optional<std::string> Request::readBody(std::size_t limit) {
    std::string out;
    char buf[16384];
    while (out.size() < limit) {
        auto n = body->read(buf, std::min(sizeof buf, limit - out.size()));
        if (!n) return std::nullopt;
        if (*n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

bool acceptsMediaType(const Request& r, std::string_view type) {
    const std::string accept = r.headers.get("Accept");
    for (std::size_t start = 0; start <= accept.size();) {
        std::size_t end = accept.find(',', start);
        if (end == std::string::npos) end = accept.size();
        std::string_view item = std::string_view(accept).substr(start, end - start);
        item = item.substr(0, item.find(';'));
        if (text::equalFold(text::trimChars(item, " \t"), type)) return true;
        start = end + 1;
    }
    return false;
}

Request makeRequest(std::string method, std::string_view target, std::string body) {
    Request r;
    r.method = std::move(method);
    r.target = std::string(target);
    auto q = target.find('?');
    r.rawPath = std::string(target.substr(0, q));
    if (q != std::string_view::npos) r.rawQuery = std::string(target.substr(q + 1));
    r.path = percentDecode(r.rawPath, false).value_or(r.rawPath);
    r.ownedBody = std::make_shared<StringBodyReader>(std::move(body));
    r.body = r.ownedBody.get();
    r.remoteAddr = "127.0.0.1:0";
    return r;
}

std::string_view statusText(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Request Entity Too Large";
    case 416:
        return "Requested Range Not Satisfiable";
    case 421:
        return "Misdirected Request";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "";
    }
}

bool ResponseWriter::writeFile(platform::File& file, std::uint64_t offset, std::uint64_t length) {
    constexpr std::size_t pieceSize = 64 * 1024;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, pieceSize)));
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, pieceSize));
        auto n = file.readAt(offset, buffer.data(), want);
        if (!n || *n == 0) return false; // a read error, or the file shrank: the reply ends short
        if (!write(std::string_view(buffer.data(), *n))) return false;
        offset += *n;
        length -= *n;
    }
    return true;
}

void writeError(ResponseWriter& w, std::string_view text, int status) {
    w.header().del("Content-Length");
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(status);
    std::string body(text);
    body.push_back('\n');
    w.write(body);
}

void writeRedirect(ResponseWriter& w, const Request& r, std::string_view location, int status) {
    w.header().set("Location", location);
    if (r.method == "GET" || r.method == "HEAD") {
        w.header().set("Content-Type", "text/html; charset=utf-8");
        w.writeHeader(status);
        if (r.method == "GET") {
            std::string body = "<a href=\"";
            for (char c : location) {
                switch (c) {
                case '&':
                    body += "&amp;";
                    break;
                case '<':
                    body += "&lt;";
                    break;
                case '>':
                    body += "&gt;";
                    break;
                case '"':
                    body += "&#34;";
                    break;
                case '\'':
                    body += "&#39;";
                    break;
                default:
                    body += c;
                }
            }
            body += "\">";
            body += statusText(status);
            body += "</a>.\n\n";
            w.write(body);
        }
        return;
    }
    w.writeHeader(status);
}

void RecordingWriter::writeHeader(int status) {
    if (sent_) return;
    sent_ = true;
    status_ = status;
    sentHeaders_ = headers_;
}

bool RecordingWriter::write(std::string_view data) {
    if (!sent_) writeHeader(200);
    if (aborted_) return false;
    body_.append(data);
    return true;
}

bool RecordingWriter::flush() {
    if (!sent_) writeHeader(200);
    ++flushes_;
    return true;
}

} // namespace vt::http
