#pragma once
// Our own request and response types: handlers take and give these, so tests can call a handler
// without a socket, and the bridge, the reference service and the tests share one shape.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::platform {
class File;
}

namespace vt::http {

// Header fields in arrival order; names match in any letter case.
class Headers {
  public:
    // First value of the field, or empty when absent.
    std::string get(std::string_view name) const;
    bool has(std::string_view name) const;
    // Replaces every value of the field with one.
    void set(std::string_view name, std::string_view value);
    void add(std::string_view name, std::string_view value);
    void del(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// The body length the fields state, when Content-Length is one plain decimal number (no sign, no space);
// std::nullopt otherwise.
std::optional<std::uint64_t> declaredLength(const Headers& headers);

// Pulls the request body piece by piece, so a large body is never held whole.
class BodyReader {
  public:
    virtual ~BodyReader() = default;
    // Reads up to `size` bytes into `out`; gives the count, 0 at the end of the body.
    // Gives std::nullopt when the body cannot be read (the peer went away, a malformed chunk).
    virtual std::optional<std::size_t> read(char* out, std::size_t size) = 0;
};

// A body held in memory, for requests made in tests and by in-process callers.
class StringBodyReader : public BodyReader {
  public:
    explicit StringBodyReader(std::string body) : body_(std::move(body)) {}
    std::optional<std::size_t> read(char* out, std::size_t size) override;

  private:
    std::string body_;
    std::size_t pos_ = 0;
};

struct Request {
    std::string method;   // as sent, case-sensitive
    std::string target;   // the request-target as sent
    std::string path;     // percent-decoded path
    std::string rawPath;  // path as sent, before decoding
    std::string rawQuery; // what follows "?", as sent ("" when none)
    Headers headers;
    BodyReader* body = nullptr;            // never null when a handler runs
    std::shared_ptr<BodyReader> ownedBody; // set when the request owns its reader (makeRequest)
    std::string remoteAddr;

    // First value of the query key, percent-decoded ("+" as space); empty when absent.
    std::string query(std::string_view key) const;
    bool hasQuery(std::string_view key) const;
    // Reads the body up to `limit` bytes; std::nullopt when reading fails.
    std::optional<std::string> readBody(std::size_t limit);
};

// The request's Accept header names this media type among its items (parameters and case ignored).
bool acceptsMediaType(const Request& r, std::string_view type);

// Builds a request for in-process use; the target may carry a query.
Request makeRequest(std::string method, std::string_view target, std::string body = {});

// Writes one reply. Headers may change until the status goes out (writeHeader, or the first write).
// Writes are buffered; flush sends what is buffered at once. A reply that is never flushed is sent with
// Content-Length when the handler returns, else with chunked transfer coding (unless the handler set
// Content-Length itself).
class ResponseWriter {
  public:
    virtual ~ResponseWriter() = default;
    virtual Headers& header() = 0;
    virtual void writeHeader(int status) = 0;
    // False once the peer is gone; later writes are ignored.
    virtual bool write(std::string_view data) = 0;
    virtual bool flush() = 0;
    // Writes `length` bytes of the open file from `offset` as body; false to stop (the peer is gone, or
    // the file ended before them: it shrank). Read and written piece by piece here; the server's writer has
    // the kernel send the file where it can.
    virtual bool writeFile(platform::File& file, std::uint64_t offset, std::uint64_t length);
    // The status sent, or 0 before writeHeader.
    virtual int status() const = 0;
    // Ends the reply as a failure, for a handler whose source broke after the head was settled: what is
    // buffered still goes out, then the connection closes short of the body's end (no final chunk, fewer
    // bytes than declared), so the client sees a broken reply instead of a whole one. Later writes are
    // ignored.
    virtual void abort() = 0;
    // True once the client has closed the connection or it has broken, so a handler at work on a long
    // reply can give up; asks the socket without waiting. Always false where no socket is behind the reply.
    virtual bool peerClosed() { return false; }
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// The reason phrase of a status code ("Not Found"), empty for unknown codes.
std::string_view statusText(int status);

// Plain-text error in the server's usual form: the text and a line feed, text/plain, nosniff.
void writeError(ResponseWriter& w, std::string_view text, int status);

// Redirect with the Location given; a short HTML body for GET and HEAD.
void writeRedirect(ResponseWriter& w, const Request& r, std::string_view location, int status);

// Collects a reply in memory: for handlers called without a socket.
class RecordingWriter : public ResponseWriter {
  public:
    Headers& header() override { return headers_; }
    void writeHeader(int status) override;
    bool write(std::string_view data) override;
    bool flush() override;
    int status() const override { return status_; }
    void abort() override { aborted_ = true; }

    int code() const { return status_ == 0 ? 200 : status_; }
    const std::string& body() const { return body_; }
    const Headers& headers() const { return sent_ ? sentHeaders_ : headers_; }
    int flushes() const { return flushes_; }
    bool aborted() const { return aborted_; }

  private:
    Headers headers_;
    Headers sentHeaders_;
    bool sent_ = false;
    int status_ = 0;
    std::string body_;
    int flushes_ = 0;
    bool aborted_ = false;
};

} // namespace vt::http
