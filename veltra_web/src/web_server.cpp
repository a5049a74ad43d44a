/*
 * Serves files held in memory over HTTP and keeps WebSocket links to the open pages, with the
 * sessions run by one I/O thread. An accepted socket starts as an HttpSession; an upgrade request
 * that passes refuseUpgrade and the page limit moves it to a WebSocketSession, which registers
 * itself after the handshake. Page messages go to the on_message handler on the I/O thread.
 * broadcast() and send() post their work to that thread, so the page map and the sessions need no
 * locks. stop() joins the thread before the I/O context is destroyed.
 */
#include "veltra_web/web_server.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <deque>
#include <unordered_map>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "veltra_web/protocol.hpp"

namespace veltra_web
{
namespace
{

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Messages above kMaxClientMessageBytes still get an error reply up to this size; beyond
// it the WebSocket is closed with "message too big", unread.
constexpr std::size_t kMaxFrameBytes = 64 * 1024;
// A page whose replies pile up beyond this is not read from until it takes them: a page
// that floods the server is slowed down by its own connection, not served from memory.
constexpr std::size_t kMaxPendingReplies = 64;
// Set anew for each request read and each response written, so a kept-alive connection that stays
// idle is dropped after this time.
constexpr auto kHttpTimeout = std::chrono::seconds(15);
// Channel values index arrays of this size, so each must stay below it; a further channel needs a
// larger number here.
constexpr std::size_t kChannels = 3;

std::string lower(std::string text)
{
  // The character is taken as unsigned because std::tolower is undefined for the negative values a
  // plain char can have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
      return static_cast<char>(std::tolower(c));
    });
  return text;
}

// The host name of a Host header, without its port.
std::string hostName(const std::string & host)
{
  // An IPv6 address has colons of its own, so it is cut after the bracket: "[::1]:8080" gives
  // "[::1]".
  if (!host.empty() && host.front() == '[') {
    const auto end = host.find(']');
    return end == std::string::npos ? host : host.substr(0, end + 1);
  }
  return host.substr(0, host.find(':'));
}

// Finds the first "key=value" pair with this key after the '?'. For "/ws?a=1&token=xy" and "token"
// it skips "a=1" and returns "xy". The value is returned as written, without percent-decoding, and
// a key without '=' does not count as found.
std::optional<std::string> queryValue(const std::string & target, const std::string & key)
{
  const auto question = target.find('?');
  if (question == std::string::npos) {
    return std::nullopt;
  }
  std::size_t start = question + 1;
  // When start equals the size, as after a trailing '&', substr gives an empty pair and the next
  // step ends the loop.
  while (start <= target.size()) {
    std::size_t end = target.find('&', start);
    if (end == std::string::npos) {
      end = target.size();
    }
    const std::string pair = target.substr(start, end - start);
    const auto equals = pair.find('=');
    if (equals != std::string::npos && pair.substr(0, equals) == key) {
      return pair.substr(equals + 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Equal in time independent of where they differ, so that the token cannot be guessed one
// character at a time from response times.
bool sameSecret(const std::string & given, const std::string & expected)
{
  // A difference in length is recorded here, since the loop covers just the expected length:
  // "abcd" against "abc" matches in all three characters and fails through this flag.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char other = i < given.size() ? given[i] : '\0';
    // Differences are gathered with OR and the loop has no early exit, so a wrong first character
    // takes as many steps as a wrong last one.
    difference |= static_cast<unsigned char>(other ^ expected[i]);
  }
  return difference == 0;
}

std::string pathOf(const std::string & target)
{
  // Without a '?', find returns npos and substr keeps the whole target.
  return target.substr(0, target.find('?'));
}

}  // namespace

std::optional<bool> isLoopbackAddress(const std::string & address)
{
  boost::system::error_code error;
  const auto parsed = net::ip::make_address(address, error);
  if (error) {
    return std::nullopt;
  }
  return parsed.is_loopback();
}

// Returns the reason to refuse a WebSocket upgrade, or an empty string to accept it. The path,
// Host and Origin are checked in every case; after that a configured token decides, and without
// one the host name does.
std::string refuseUpgrade(
  const std::string & origin, const std::string & host, const std::string & target,
  const std::optional<std::string> & token)
{
  if (pathOf(target) != "/ws") {
    return "no WebSocket at this path";
  }
  if (host.empty()) {
    return "no Host header";
  }
  // Browsers always send Origin with a WebSocket; a page of another site has its own.
  if (origin.empty()) {
    return "no Origin header";
  }
  // Host keeps its port here, so a page served from another port of the same machine is another
  // origin too. An https origin does not match either.
  if (lower(origin) != "http://" + lower(host)) {
    return "WebSocket from another origin (" + origin + ")";
  }
  // With a token set, the host name is not restricted, so the page can also be used under a
  // network address or name.
  if (token) {
    const auto given = queryValue(target, "token");
    if (!given || !sameSecret(*given, *token)) {
      return "missing or wrong token";
    }
    return {};
  }
  // Without a token only a loopback name is accepted, so that a foreign site whose name
  // is made to resolve to 127.0.0.1 (DNS rebinding) is still another origin.
  const std::string name = lower(hostName(host));
  // The brackets of an IPv6 host are removed because make_address does not take them: "[::1]" is
  // checked as "::1".
  const auto loopback = isLoopbackAddress(
    name.size() > 2 && name.front() == '[' ? name.substr(1, name.size() - 2) : name);
  if (name != "localhost" && !(loopback && *loopback)) {
    return "host '" + hostName(host) + "' is not a loopback address";
  }
  return {};
}

class WebSocketSession;

// What the sessions share. Held apart from the I/O context, so that the sessions still
// alive when the context is destroyed can unregister from it.
struct Registry
{
  Registry(ServerOptions options, WebServer::MessageHandler on_message)
  : options(std::move(options)), on_message(std::move(on_message)) {}

  void registerPage(const std::shared_ptr<WebSocketSession> & session, std::uint64_t id);
  void unregisterPage(std::uint64_t id)
  {
    pages.erase(id);
    // Kept equal to the size of the map after each change, because WebServer::pages() reads the
    // count without touching the map.
    page_count = static_cast<int>(pages.size());
  }
  void broadcast(Channel channel, const std::shared_ptr<const std::string> & message);
  void send(std::uint64_t page, const std::shared_ptr<const std::string> & message);

  ServerOptions options;
  WebServer::MessageHandler on_message;
  // Weak, because a session is kept alive by its own pending handlers; an owning pointer here
  // would stop its destructor, and so unregisterPage, from ever running.
  std::unordered_map<std::uint64_t, std::weak_ptr<WebSocketSession>> pages;
  // The last message broadcast on each channel, kept for pages that connect later; null until the
  // first one.
  std::array<std::shared_ptr<const std::string>, kChannels> latest{};
  std::atomic<int> page_count{0};
  // Starts at 1 because a session uses 0 for "not registered".
  std::uint64_t next_page = 1;
  // Counts HTTP and WebSocket connections together, while pages holds just the registered
  // WebSocket sessions.
  std::size_t connections = 0;
};

class WebServer::Impl
{
public:
  Impl(ServerOptions options, MessageHandler on_message)
  : registry_(std::make_shared<Registry>(std::move(options), std::move(on_message))),
    acceptor_(io_)
  {}

  // Opens the port and queues the first accept; returns an empty string on success. Each step runs
  // only if the one before it succeeded, so the message reports the first failure.
  std::string listen()
  {
    const auto & options = registry_->options;
    boost::system::error_code error;
    const auto address = net::ip::make_address(options.address, error);
    if (error) {
      return "'" + options.address + "' is not an IP address";
    }
    const tcp::endpoint endpoint(address, options.port);
    acceptor_.open(endpoint.protocol(), error);
    if (!error) {
      // This has to be set between open and bind to have an effect on the bind.
      acceptor_.set_option(net::socket_base::reuse_address(true), error);
    }
    if (!error) {
      acceptor_.bind(endpoint, error);
    }
    if (!error) {
      acceptor_.listen(net::socket_base::max_listen_connections, error);
    }
    if (error) {
      return "cannot listen on " + options.address + ":" + std::to_string(options.port) +
             ": " + error.message();
    }
    // Asked from the socket, because with a configured port of 0 the system picks the number.
    port_ = acceptor_.local_endpoint().port();
    accept();
    return {};
  }

  void accept();
  void serve(tcp::socket socket);

  std::shared_ptr<Registry> registry_;
  // Members are destroyed in reverse order: the context drops its pending handlers, and the
  // sessions they hold, while registry_ still exists. Posted work relies on this too, as it
  // carries a plain Registry pointer.
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
};

// Keeps the connection count right however a connection ends.
class ConnectionSlot
{
public:
  explicit ConnectionSlot(std::shared_ptr<Registry> registry)
  : registry_(std::move(registry)) {++registry_->connections;}
  ~ConnectionSlot() {--registry_->connections;}
  // A copy would lower the count a second time when destroyed.
  ConnectionSlot(const ConnectionSlot &) = delete;
  ConnectionSlot & operator=(const ConnectionSlot &) = delete;
  Registry & server() {return *registry_;}

private:
  std::shared_ptr<Registry> registry_;
};

// One page's WebSocket. At most one read and one write are in flight, tracked by reading_ and
// writing_. Each pending operation holds a shared pointer to the session, so it is destroyed once
// none is left, for example after a read error with no write under way.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession>
{
public:
  WebSocketSession(tcp::socket socket, std::unique_ptr<ConnectionSlot> slot)
  : ws_(std::move(socket)), slot_(std::move(slot)) {}

  ~WebSocketSession()
  {
    // A session whose handshake failed still has id 0 and was never in the map.
    if (id_ != 0) {
      slot_->server().unregisterPage(id_);
    }
  }

  void run(http::request<http::string_body> request)
  {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(10);
    // A page that vanished without closing (a cable pulled, a laptop shut) is noticed by
    // the pings going unanswered, and its connection freed.
    timeouts.idle_timeout = std::chrono::seconds(20);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMaxFrameBytes);
    ws_.async_accept(
      request, [self = shared_from_this()](beast::error_code error) {self->onAccept(error);});
  }

  void enqueueReply(const std::shared_ptr<const std::string> & message)
  {
    replies_.push_back(message);
    write();
  }

  void enqueueLatest(Channel channel, const std::shared_ptr<const std::string> & message)
  {
    // Replaces a message still waiting on this channel. If three states arrive during one slow
    // write, the page gets the third and not the two before it, so a slow page uses no growing
    // memory.
    latest_[static_cast<std::size_t>(channel)] = message;
    write();
  }

private:
  void onAccept(beast::error_code error)
  {
    if (error) {
      return;
    }
    auto & server = slot_->server();
    id_ = server.next_page++;
    // Registering may start a write at once, but its completion handler cannot run before this
    // function returns; by then read() has set reading_, so no second read is started.
    server.registerPage(shared_from_this(), id_);
    read();
  }

  void read()
  {
    reading_ = true;
    ws_.async_read(
      buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->onRead(error);
      });
  }

  void onRead(beast::error_code error)
  {
    reading_ = false;
    if (error) {
      // Stops write() from starting anything more; with no new operation pending, the session can
      // end.
      closed_ = true;
      return;
    }
    std::optional<std::string> reply;
    if (!ws_.got_text()) {
      // Neither this message nor an overlong one is parsed, so no id is known and the reply
      // carries null.
      reply = errorReply(std::nullopt, "binary messages are not accepted");
    } else if (buffer_.size() > kMaxClientMessageBytes) {
      reply = errorReply(std::nullopt, "message too long");
    } else {
      // Runs on the I/O thread, so a slow handler holds up all pages. A returned reply goes to
      // this page; a later answer can use WebServer::send with the same id.
      reply = slot_->server().on_message(id_, beast::buffers_to_string(buffer_.data()));
    }
    // async_read appends to the buffer, so the message must be removed before the next read.
    buffer_.consume(buffer_.size());
    if (reply) {
      replies_.push_back(std::make_shared<const std::string>(std::move(*reply)));
    }
    write();
    // With the queue full, no read is started here. A write is then in flight, and its completion
    // handler resumes reading once there is room.
    if (replies_.size() < kMaxPendingReplies) {
      read();
    }
  }

  // Starts the next write if none is running. Replies go first, in order, then the waiting channel
  // messages from the lowest index up. The completion handler calls this again until nothing is
  // left.
  void write()
  {
    if (writing_ || closed_) {
      return;
    }
    std::shared_ptr<const std::string> next;
    if (!replies_.empty()) {
      next = replies_.front();
      replies_.pop_front();
    } else {
      for (auto & slot : latest_) {
        if (slot) {
          next = std::move(slot);
          slot.reset();
          break;
        }
      }
    }
    if (!next) {
      return;
    }
    writing_ = true;
    ws_.text(true);
    // The buffer only points at the text, so the handler holds next to keep it alive until the
    // write is done.
    ws_.async_write(
      net::buffer(*next),
      [self = shared_from_this(), next](beast::error_code error, std::size_t) {
        self->writing_ = false;
        if (error) {
          self->closed_ = true;
          return;
        }
        if (!self->reading_ && self->replies_.size() < kMaxPendingReplies) {
          self->read();
        }
        self->write();
      });
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::unique_ptr<ConnectionSlot> slot_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> replies_;
  std::array<std::shared_ptr<const std::string>, kChannels> latest_{};
  std::uint64_t id_ = 0;
  bool writing_ = false;
  bool reading_ = false;
  bool closed_ = false;
};

// Handles one connection's requests in turn: read() takes one, onRead() answers it through
// respond(), and a kept-alive connection goes back to read(). An upgrade ends this cycle by moving
// the socket and slot out.
class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
  HttpSession(tcp::socket socket, std::unique_ptr<ConnectionSlot> slot)
  : stream_(std::move(socket)), slot_(std::move(slot)) {}

  void read()
  {
    // A parser serves for one request only. The buffer is kept, since it may already hold the
    // start of the next request.
    parser_.emplace();
    parser_->header_limit(8 * 1024);
    parser_->body_limit(1024);
    stream_.expires_after(kHttpTimeout);
    http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->onRead(error);
      });
  }

private:
  void onRead(beast::error_code error)
  {
    if (error) {
      // End of stream means the client closed between requests, so there is nothing to answer.
      if (error != http::error::end_of_stream) {
        respond(http::status::bad_request, "text/plain", "bad request\n", false);
      } else {
        stream_.socket().shutdown(tcp::socket::shutdown_send, error);
      }
      return;
    }
    auto request = parser_->release();
    const std::string target(request.target());
    const std::string host(request[http::field::host]);
    auto & options = slot_->server().options;
    if (websocket::is_upgrade(request)) {
      const std::string refusal = refuseUpgrade(
        std::string(request[http::field::origin]), host, target, options.token);
      if (!refusal.empty()) {
        respond(http::status::forbidden, "text/plain", "refused: " + refusal + "\n", false);
        return;
      }
      if (slot_->server().pages.size() >= options.max_pages) {
        respond(
          http::status::service_unavailable, "text/plain", "too many pages open\n", false);
        return;
      }
      // The HTTP deadline ends here; the WebSocket sets its own timeouts in run().
      stream_.expires_never();
      // The slot moves along with the socket, so the connection stays counted without a gap. slot_
      // is null afterwards, and this session must not use it again.
      std::make_shared<WebSocketSession>(stream_.release_socket(), std::move(slot_))
      ->run(std::move(request));
      return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      respond(http::status::method_not_allowed, "text/plain", "only GET\n", false);
      return;
    }
    // Only paths listed in the options are found, by exact match without the query: "/app.js?v=2"
    // looks up "/app.js". Nothing is read from disk here.
    const auto file = options.files.find(pathOf(target));
    if (file == options.files.end()) {
      respond(http::status::not_found, "text/plain", "not found\n", request.keep_alive());
      return;
    }
    respond(
      http::status::ok, file->second.content_type,
      request.method() == http::verb::head ? std::string() : file->second.body,
      request.keep_alive());
  }

  void respond(
    http::status status, const std::string & type, std::string body, bool keep_alive)
  {
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::server, "arm_web");
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    // No other site may frame the page and have a user click its buttons unawares.
    response->set("X-Frame-Options", "DENY");
    response->set(
      "Content-Security-Policy",
      "default-src 'self'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
    response->body() = std::move(body);
    response->keep_alive(keep_alive);
    // Sets Content-Length from the body, so it must come after the body is assigned.
    response->prepare_payload();
    stream_.expires_after(kHttpTimeout);
    // async_write keeps only a reference to the response; the handler's shared pointer keeps it
    // alive until then.
    http::async_write(
      stream_, *response,
      [self = shared_from_this(), response](beast::error_code error, std::size_t) {
        if (!error && response->keep_alive()) {
          self->read();
        } else {
          self->stream_.socket().shutdown(tcp::socket::shutdown_send, error);
        }
      });
  }

  beast::tcp_stream stream_;
  std::unique_ptr<ConnectionSlot> slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

void WebServer::Impl::accept()
{
  // The handlers run only while the context runs, which the Impl outlives.
  acceptor_.async_accept(
    [this](beast::error_code error, tcp::socket socket) {
      // The accept was cancelled, so the loop ends; after another error it goes on with the next
      // connection.
      if (error == net::error::operation_aborted) {
        return;
      }
      if (!error) {
        serve(std::move(socket));
      }
      accept();
    });
}

void WebServer::Impl::serve(tcp::socket socket)
{
  // With a limit of 10, the eleventh connection is closed without a reply, before any session
  // exists for it.
  if (registry_->connections >= registry_->options.max_connections) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  // Small messages go out at once instead of waiting to be joined with later ones.
  socket.set_option(tcp::no_delay(true));
  std::make_shared<HttpSession>(
    std::move(socket), std::make_unique<ConnectionSlot>(registry_))->read();
}

void Registry::registerPage(
  const std::shared_ptr<WebSocketSession> & session, std::uint64_t id)
{
  pages[id] = session;
  page_count = static_cast<int>(pages.size());
  // A page that just connected sees the present state at once, not at the next change.
  for (std::size_t channel = kChannels; channel-- > 0; ) {
    if (latest[channel]) {
      // The first call starts a write and the others wait in their slots. With all three channels
      // stored, channel 2 goes out first, then 0 and 1, as write() scans upwards.
      session->enqueueLatest(static_cast<Channel>(channel), latest[channel]);
    }
  }
}

void Registry::broadcast(
  Channel channel, const std::shared_ptr<const std::string> & message)
{
  // Stored even when no page is open, so the next one to connect receives it.
  latest[static_cast<std::size_t>(channel)] = message;
  for (const auto & [id, weak] : pages) {
    if (const auto session = weak.lock()) {
      session->enqueueLatest(channel, message);
    }
  }
}

void Registry::send(std::uint64_t page, const std::shared_ptr<const std::string> & message)
{
  const auto it = pages.find(page);
  // The page may have gone between the post and this call; its message is dropped.
  if (it == pages.end()) {
    return;
  }
  if (const auto session = it->second.lock()) {
    session->enqueueReply(message);
  }
}

WebServer::WebServer(ServerOptions options, MessageHandler on_message)
: impl_(std::make_unique<Impl>(std::move(options), std::move(on_message)))
{}

WebServer::~WebServer()
{
  stop();
}

// Opens the port on the caller's thread, so a failure is returned directly and no thread is
// started. The accept queued by listen() gives run() work to wait for; without it the thread would
// end at once.
std::string WebServer::start()
{
  std::string error = impl_->listen();
  if (!error.empty()) {
    return error;
  }
  thread_ = std::thread([impl = impl_.get()]() {impl->io_.run();});
  return {};
}

void WebServer::stop()
{
  // A second call, or one without a successful start(), does nothing, which lets the destructor
  // call this every time. It must not be called from the message handler, as the I/O thread would
  // then join itself.
  if (thread_.joinable()) {
    impl_->io_.stop();
    thread_.join();
  }
}

std::uint16_t WebServer::port() const
{
  return impl_->port_;
}

void WebServer::broadcast(Channel channel, std::string message)
{
  // One shared copy of the text serves all pages, however many writes still need it.
  auto shared = std::make_shared<const std::string>(std::move(message));
  net::post(
    impl_->io_, [registry = impl_->registry_.get(), channel, shared]() {
      registry->broadcast(channel, shared);
    });
}

void WebServer::send(std::uint64_t page, std::string message)
{
  auto shared = std::make_shared<const std::string>(std::move(message));
  net::post(
    impl_->io_, [registry = impl_->registry_.get(), page, shared]() {
      registry->send(page, shared);
    });
}

int WebServer::pages() const
{
  return impl_->registry_->page_count;
}

}  // namespace veltra_web
