/*
 * Serves HTTP/1.1 requests on one socket as a chain of asynchronous steps: the head is read and
 * judged, the path picks an answer, and a finished answer leads back to reading the next head or
 * to closing. A POST to /messages runs a JSON-RPC method whose result travels through the session
 * to a different connection, the client's event stream, while the POST itself gets a bare 202. The
 * steps run on the socket's strand, and callbacks that may come from elsewhere are posted to it,
 * so the connection's fields need no lock.
 */
#include "mcp/server/connection.hpp"

#include <optional>
#include <string>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "mcp/auth.hpp"
#include "mcp/protocol/request.hpp"
#include "mcp/server.hpp"
#include "platform/shell/shell.hpp"

namespace quorvel::mcp::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;
// Bytes read but not yet parsed. The body's limit counts chunk data only: a chunk line or a
// trailer that never ends stays in this buffer, which must not grow without bound.
constexpr std::size_t kReadBufferLimit = 2 * kHeaderLimit;

std::optional<std::string_view> header(const http::request<http::string_body>& req, http::field field) {
  auto it = req.find(field);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Pending operations hold a shared_ptr to the connection through their handlers, while ServerCore
// keeps a weak one. The object therefore lives as long as something is still outstanding on it,
// and goes, lowering the open count, when the last handler is done.
class HttpConnection final : public Connection, public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, std::shared_ptr<ServerCore> core)
      : stream_(std::move(socket)), core_(std::move(core)) {
    ++core_->open_connections;
  }
  ~HttpConnection() override { --core_->open_connections; }

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

  // Called from outside the strand, hence the post. A busy connection just sees stopping_, which
  // makes reply() announce the close; an event stream is left alone here, since Listener::stop
  // closes the sessions separately.
  void stop() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (self->phase_ == Phase::Idle) self->close();
    });
  }

 private:
  // Idle waits for a request head, Busy lasts from a parsed head until its answer is written,
  // Stream belongs to an accepted GET /sse, and Closed is final.
  enum class Phase { Idle, Busy, Stream, Closed };

  // --- Requests ------------------------------------------------------------------------------

  void read_header() {
    if (stopping_) return close();
    phase_ = Phase::Idle;
    // A Beast parser takes a single message, so each request gets a new one. buffer_ is kept,
    // because it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kMaxRequestBody);
    body_too_large_ = false;
    // A client that connects and sends nothing, or dribbles its head, is cut off.
    stream_.expires_after(core_->request_time);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(error_code ec) {
    // A declared length above the limit fails the header read with its fields already parsed;
    // the POST answers it once the query and the content type have been judged.
    if (ec == http::error::body_limit) {
      body_too_large_ = true;
      ec = {};
    }
    if (ec) {
      // A client that closes between requests, or stays silent too long, ends the connection;
      // garbage gets a 400.
      if (ec != http::error::end_of_stream && ec != net::error::eof && ec != net::error::operation_aborted &&
          ec != net::error::connection_reset && ec != beast::error::timeout && phase_ != Phase::Closed)
        return reply_and_close(http::status::bad_request, "Malformed HTTP request");
      return close();
    }
    phase_ = Phase::Busy;
    auto& req = parser_->get();
    // An unread body would stay in the connection and be taken for the next request head.
    // Keep-alive is therefore off for a request with a body, say GET /health with Content-Length:
    // 5, until begin_post() is about to read the body.
    keep_alive_ = req.keep_alive() && !has_body(req) && !body_too_large_;
    // The server answers only under its own loopback name, and never to a web page elsewhere.
    if (!auth::host_allowed(header(req, http::field::host), core_->port))
      return reply_and_close(http::status::forbidden, "Invalid Host header");
    if (!auth::origin_allowed(header(req, http::field::origin), core_->port))
      return reply_and_close(http::status::forbidden, "Invalid Origin header");
    // A missing or wrong token does not refuse the request: it goes on marked read-only, and the
    // method learns of it through MessageContext.
    read_only_ = !auth::presents_valid_token(header(req, http::field::authorization), core_->token);

    std::string_view target(req.target().data(), req.target().size());
    std::size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    query_ = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));

    if (path == "/health") {
      if (req.method() != http::verb::get) return reply_method_not_allowed("GET");
      return reply(http::status::ok, R"({"status":"ok","version":"0.1.0"})", "application/json");
    }
    if (path == "/sse") {
      if (req.method() != http::verb::get) return reply_method_not_allowed("GET");
      return open_stream();
    }
    if (path == "/messages") {
      if (req.method() != http::verb::post) return reply_method_not_allowed("POST");
      return begin_post();
    }
    reply(http::status::not_found, "Not Found");
  }

  static bool has_body(const http::request<http::string_body>& req) {
    return req.has_content_length() ? req[http::field::content_length] != "0" : req.chunked();
  }

  // --- POST /messages ------------------------------------------------------------------------

  void begin_post() {
    auto& req = parser_->get();
    auto session_id = protocol::decode_messages_query(query_);
    if (!session_id) return reply_and_close(static_cast<http::status>(session_id.error().status), session_id.error().reason);
    session_id_ = std::move(*session_id);
    auto content_type = header(req, http::field::content_type);
    if (!content_type || !protocol::is_json_content_type(*content_type))
      return reply_and_close(http::status::unsupported_media_type,
                             "Expected request with `Content-Type: application/json`");
    if (body_too_large_) return reply_and_close(http::status::payload_too_large, "Payload Too Large");
    // The body is going to be read to its end from here on, so the client's own keep-alive wish
    // can stand again.
    keep_alive_ = req.keep_alive();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(error_code ec) {
    // body_limit here comes from chunked data that outgrew kMaxRequestBody, as a declared length
    // was judged earlier; buffer_overflow means that buffer_ reached its 128 KiB. Other failures,
    // such as a hang-up or a timeout, close without an answer.
    if (ec == http::error::body_limit || ec == http::error::buffer_overflow)
      return reply_and_close(http::status::payload_too_large, "Payload Too Large");
    if (ec) return close();
    // The call may wait for the builder for as long as it takes.
    stream_.expires_never();
    auto request = protocol::decode_request(parser_->get().body());
    if (!request) return reply(static_cast<http::status>(request.error().status), request.error().reason);
    auto app = core_->app.lock();
    if (!app) return reply_and_close(http::status::service_unavailable, "The application is shutting down");

    // The agent flag is read once; the method then runs without touching the registry.
    auto session = core_->sessions.find(session_id_);
    // One CallCancel is shared by the session, the method and the peer watch. An unknown session
    // does not stop the call: it runs as a non-agent one, and its result is dropped in
    // on_answered().
    cancel_ = std::make_shared<tools::CallCancel>();
    if (session) session->track(cancel_);
    protocol::MessageContext context{std::move(app), session && session->agent(), read_only_, cancel_,
                                     core_->find_route};
    waiting_ = true;
    watch_peer();
    protocol::handle_message(std::move(context), std::move(*request),
                             [self = shared_from_this()](std::optional<protocol::JsonRpcResponse> response) {
                               net::post(self->stream_.get_executor(), [self, response = std::move(response)] {
                                 self->on_answered(response);
                               });
                             });
  }

  // While the method runs, a client that hangs up abandons the call.
  void watch_peer() {
    // Waiting for readability takes no bytes from the socket, whereas a read would swallow part of
    // the next request. The generation is copied now to tell this wait from later ones.
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), gen = watch_gen_](error_code ec) {
      self->on_peer_readable(ec, gen);
    });
  }

  void on_peer_readable(error_code ec, std::uint64_t gen) {
    // cancel() cannot recall a handler that is already queued. A wait begun at generation 0 finds
    // 1 once the answer has come, and is ignored even if the next POST has set waiting_ again.
    if (!waiting_ || gen != watch_gen_ || ec == net::error::operation_aborted) return;
    if (!ec) {
      char byte;
      error_code peek;
      stream_.socket().non_blocking(true, peek);
      // Peeking one byte tells the cases apart without consuming it: data, a false wake-up
      // (would_block), or the end of the stream. Non-blocking mode keeps the call from holding up
      // the thread in the false case.
      std::size_t n = stream_.socket().receive(net::buffer(&byte, 1), tcp::socket::message_peek, peek);
      error_code ignored;
      stream_.socket().non_blocking(false, ignored);
      if (n > 0) return;  // the next request, sent early: it waits its turn in the socket
      if (peek == net::error::would_block || peek == net::error::try_again) return watch_peer();
    }
    peer_gone_ = true;
    cancel_->cancel();
  }

  void on_answered(const std::optional<protocol::JsonRpcResponse>& response) {
    waiting_ = false;
    ++watch_gen_;
    error_code ignored;
    stream_.socket().cancel(ignored);  // ends the watch
    if (peer_gone_) return close();
    if (!response) return accepted();
    auto session = core_->sessions.find(session_id_);
    if (!session) return accepted();
    // The 202 waits for this callback, whose flag is ignored. The callback may run off this
    // strand, hence the post.
    session->deliver(response->to_wire(), [self = shared_from_this()](bool) {
      net::post(self->stream_.get_executor(), [self] { self->accepted(); });
    });
  }

  void accepted() {
    if (phase_ == Phase::Closed) return;
    reply(http::status::accepted, "", "");
  }

  // --- GET /sse ------------------------------------------------------------------------------

  void open_stream() {
    auto role = protocol::decode_sse_query(query_);
    if (!role) return reply_and_close(static_cast<http::status>(role.error().status), role.error().reason);
    phase_ = Phase::Stream;
    stream_.expires_never();  // an agent's stream lasts as long as its session
    session_ = core_->sessions.open(*role && **role == "agent");
    // The connection owns session_, so a strong pointer in the session's callback would be a cycle
    // that keeps both alive.
    std::weak_ptr<HttpConnection> weak = shared_from_this();
    session_->set_on_close([weak] {
      if (auto self = weak.lock()) net::post(self->stream_.get_executor(), [self] { self->close(); });
    });

    stream_response_.emplace(http::status::ok, 11);
    stream_response_->set(http::field::content_type, "text/event-stream");
    stream_response_->set(http::field::cache_control, "no-cache");
    stream_response_->chunked(true);
    stream_header_.emplace(*stream_response_);
    http::async_write_header(stream_, *stream_header_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->end_stream();
      self->write_event("endpoint", "http://127.0.0.1:" + std::to_string(self->core_->port) +
                                        "/messages?sessionId=" + self->session_->id());
      self->listen_for_hangup();
    });
  }

  // event_ is a member because the write reads from it until it completes; a second call before
  // then would overwrite it, so pump() checks writing_. The data must be a single line: a line
  // break inside it would end the data field early.
  void write_event(std::string_view name, std::string_view data) {
    writing_ = true;
    event_.assign("event: ").append(name).append("\ndata: ").append(data).append("\n\n");
    net::async_write(stream_, http::make_chunk(net::buffer(event_)),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       self->writing_ = false;
                       if (ec) return self->end_stream();
                       // The wake callback is set after the endpoint event has gone out, so no
                       // message can overtake it. Messages already waiting in the session by then
                       // are fetched by the pump() below.
                       if (!self->wake_set_) {
                         self->wake_set_ = true;
                         std::weak_ptr<HttpConnection> weak = self;
                         self->session_->set_wake([weak] {
                           if (auto s = weak.lock()) net::post(s->stream_.get_executor(), [s] { s->pump(); });
                         });
                       }
                       self->pump();
                     });
  }

  // Sends one message and is called again when that write ends, which drains the session line by
  // line. A wake that arrives during a write can return at once for the same reason.
  void pump() {
    if (writing_ || phase_ != Phase::Stream) return;
    auto line = session_->take();
    if (!line) return;
    write_event("message", *line);
  }

  // The client sends nothing on its stream; a read that ends means it hung up.
  void listen_for_hangup() {
    stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->end_stream();
      self->listen_for_hangup();
    });
  }

  void end_stream() {
    if (session_) core_->sessions.close(session_->id());
    close();
  }

  // --- Answers -------------------------------------------------------------------------------

  void reply(http::status status, std::string body, std::string_view content_type = "text/plain; charset=utf-8") {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    if (!content_type.empty()) res->set(http::field::content_type, content_type);
    if (!allow_.empty()) res->set(http::field::allow, allow_);
    res->body() = std::move(body);
    res->keep_alive(keep_alive_ && !stopping_);
    res->prepare_payload();
    // The value belongs to this answer alone; left set, it would appear on the next one too.
    allow_.clear();
    stream_.expires_after(core_->request_time);  // a client that never reads its answer is cut off too
    http::async_write(stream_, *res, [self = shared_from_this(), res](error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) return self->close();
      self->read_header();
    });
  }

  void reply_and_close(http::status status, std::string body) {
    keep_alive_ = false;
    reply(status, std::move(body));
  }

  void reply_method_not_allowed(std::string allow) {
    allow_ = std::move(allow);
    reply(http::status::method_not_allowed, "Method Not Allowed");
  }

  void close() {
    if (phase_ == Phase::Closed) return;
    Phase was = phase_;
    // Set before the session is closed, so a close() posted by the session's callback finds Closed
    // and returns. The old phase is kept in `was` because it decides whether there is a session to
    // end.
    phase_ = Phase::Closed;
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    if (was == Phase::Stream && session_) core_->sessions.close(session_->id());
  }

  beast::tcp_stream stream_;
  std::shared_ptr<ServerCore> core_;
  beast::flat_buffer buffer_{kReadBufferLimit};
  std::optional<http::request_parser<http::string_body>> parser_;
  Phase phase_ = Phase::Idle;
  bool keep_alive_ = false;
  bool read_only_ = true;
  bool stopping_ = false;
  bool body_too_large_ = false;
  std::string query_;
  std::string allow_;

  // A POST in progress.
  std::string session_id_;
  std::shared_ptr<tools::CallCancel> cancel_;
  bool waiting_ = false;
  bool peer_gone_ = false;
  std::uint64_t watch_gen_ = 0;

  // The event stream.
  std::shared_ptr<protocol::SseSession> session_;
  std::optional<http::response<http::empty_body>> stream_response_;
  std::optional<http::response_serializer<http::empty_body>> stream_header_;
  std::string event_;
  bool writing_ = false;
  bool wake_set_ = false;
  char scratch_[256];
};

}  // namespace

void serve_connection(tcp::socket socket, const std::shared_ptr<ServerCore>& core) {
  auto connection = std::make_shared<HttpConnection>(std::move(socket), core);
  // Registered so that stop_connections() can reach it. The core's pointer is weak, so after this
  // function returns the handlers begun by start() are what keeps the connection alive.
  core->add_connection(connection);
  connection->start();
}

}  // namespace quorvel::mcp::server
