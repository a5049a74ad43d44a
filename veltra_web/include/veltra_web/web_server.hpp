// The HTTP and WebSocket server behind arm_web, on Boost.Beast. It owns one thread that
// does all network I/O; nothing it does ever waits on the ROS node, and the node only hands
// it finished messages. Each page has its own bounded outbox: the arm's state is kept as
// the latest value only, so a slow or stalled page receives fewer samples instead of making
// the server buffer for it, and never delays another page.
#ifndef VELTRA_WEB__WEB_SERVER_HPP_
#define VELTRA_WEB__WEB_SERVER_HPP_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace veltra_web
{

struct StaticFile
{
  std::string content_type;
  std::string body;
};

// What is broadcast to every page. Each kind replaces its previous value in a page's
// outbox if that page has not taken it yet.
enum class Channel { State = 0, Status = 1, Diagnostics = 2 };

struct ServerOptions
{
  std::string address = "127.0.0.1";
  std::uint16_t port = 8080;
  // When set, a WebSocket is accepted only with ?token=<token> in its URL.
  std::optional<std::string> token;
  // URL path (without the query) to file; nothing else is served.
  std::map<std::string, StaticFile> files;
  std::size_t max_pages = 16;
  std::size_t max_connections = 64;
};

class WebServer
{
public:
  // Called on the server's thread for every text message of a page. What it returns, if
  // anything, is sent back to that page at once (an error, typically).
  using MessageHandler =
    std::function<std::optional<std::string>(std::uint64_t page, const std::string & text)>;

  WebServer(ServerOptions options, MessageHandler on_message);
  ~WebServer();
  WebServer(const WebServer &) = delete;
  WebServer & operator=(const WebServer &) = delete;

  // Binds and starts the server's thread. Returns an empty string, or why it cannot listen.
  std::string start();
  void stop();
  // The port listened on (the one the system chose when the options asked for 0).
  std::uint16_t port() const;

  // Safe from any thread; they return at once.
  void broadcast(Channel channel, std::string message);
  void send(std::uint64_t page, std::string message);
  int pages() const;

  class Impl;

private:
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

// Whether an address (as given in the parameters) is a loopback address; the server then
// requires no token by default. Returns std::nullopt for text that is no IP address.
std::optional<bool> isLoopbackAddress(const std::string & address);

// The checks on a WebSocket upgrade, apart from the server for testing. Returns an empty
// string when the page may connect, else the reason it may not.
std::string refuseUpgrade(
  const std::string & origin, const std::string & host, const std::string & target,
  const std::optional<std::string> & token);

}  // namespace veltra_web

#endif  // VELTRA_WEB__WEB_SERVER_HPP_
