/*
 * Runs the web console: parses the listen address, guards requests with a token off loopback and
 * routes the API and page. The constructor binds, installs the host hooks (the queue served
 * between events, the message sink, the sampler activity) and starts httplib on its own thread.
 * Each API route copies what it needs from the request into a task that runs on the host's thread
 * through WebQueue; the event stream instead waits on the LiveFeed from its server thread. Stop
 * undoes these in order: streams and waiting requests are released before the server thread is
 * joined and the host hooks are removed.
 */
#include "web_server.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <httplib.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "commands.h"
#include "console_host.h"
#include "host_error.h"
#include "log.h"
#include "session.h"
#include "web_api.h"
#include "web_assets.h"
#include "web_live.h"
#include "web_queue.h"

namespace dmxhost {
namespace {

constexpr std::string_view kCookie = "dmxhost_token";
// How long a request waits for the host's thread: longer than any call into
// the control takes (Autoinit's identification of every card).
constexpr std::chrono::seconds kHostTimeout{20};
// Threads for the connections: every open event stream holds one.
constexpr std::size_t kServerThreads = 64;
// The longest an event stream stays silent.
constexpr std::chrono::seconds kStreamIdle{5};

// Every byte is compared whatever the first difference, so the time taken does not show how much
// of a guess was right; only the length can end it early.
bool EqualInConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// Only spaces and tabs are trimmed.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void Reply(httplib::Response& res, const WebReply& reply) {
  res.status = reply.status;
  res.set_content(reply.body, "application/json");
}

}  // namespace

WebListen ParseListen(std::string_view text) {
  WebListen listen;
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) throw HostError("give [IPV6-ADDRESS]:PORT");
    listen.address = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    listen.address = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  if (listen.address == "localhost") listen.address = "127.0.0.1";
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, listen.address.c_str(), &v4) != 1 &&
      inet_pton(AF_INET6, listen.address.c_str(), &v6) != 1) {
    throw HostError("\"" + listen.address + "\" is not an IP address");
  }
  // At most five digits also keeps stoi from overflowing; "99999" passes here and fails the range
  // check below.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos) {
    throw HostError("the port is a number 0..65535, not \"" + std::string(port) + "\"");
  }
  listen.port = std::stoi(std::string(port));
  if (listen.port > 65535) throw HostError("the port is a number 0..65535");
  return listen;
}

bool IsLoopback(std::string_view address) {
  const std::string a(address);
  in_addr v4{};
  // The first octet after conversion to host order: 127.x.y.z is loopback.
  if (inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, a.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string NewToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    // EINTR is retried; any other failure, or zero bytes, ends with a HostError.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw HostError(std::string("no random bytes for the token: ") + strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // High nibble first: a byte 0xa7 becomes "a7", 16 bytes giving 32 digits.
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool CarriesToken(std::string_view token, std::string_view cookie, std::string_view authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  // The "Bearer " prefix is case-sensitive; the token after it may have spaces or tabs around it.
  if (authorization.substr(0, kBearer.size()) == kBearer &&
      EqualInConstantTime(Trim(authorization.substr(kBearer.size())), token)) {
    return true;
  }
  // Walks "a=1; dmxhost_token=abc" item by item; an item counts only when its name is exactly the
  // cookie's and its value equals the token.
  while (!cookie.empty()) {
    const auto end = cookie.find(';');
    const std::string_view item = Trim(cookie.substr(0, end));
    const auto equals = item.find('=');
    if (equals != std::string_view::npos && item.substr(0, equals) == kCookie &&
        EqualInConstantTime(item.substr(equals + 1), token)) {
      return true;
    }
    if (end == std::string_view::npos) break;
    cookie.remove_prefix(end + 1);
  }
  return false;
}

// Shared by the constructor, the routes' lambdas and Stop; the lambdas capture this, so State
// outlives the server thread until Stop joins it.
struct WebConsole::State {
  explicit State(Commands& c) : commands(c), api(c) {}

  // Runs a request on the host's thread.
  WebReply Host(WebQueue::Task task, bool readOnly) {
    // Waits up to kHostTimeout on the calling server thread; 503 if the host is busy or closing.
    return queue.Call(std::move(task), readOnly, kHostTimeout);
  }
  void Routes();

  Commands& commands;
  WebApi api;  // the host's thread only
  WebQueue queue;
  LiveFeed feed;
  httplib::Server server;
  std::thread thread;
  std::string token;  // empty on loopback: no token asked
  int sampler = 0;    // the activity's number
  bool stopped = false;
  // The server thread has left listen_after_bind (it failed, or was stopped).
  std::atomic<bool> listenEnded{false};
};

void WebConsole::State::Routes() {
  // A page from elsewhere can make a browser send simple requests here, but
  // not with a JSON body: every change asks for one.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Set on every answer, including the 401 and 415 replies given here.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    if (!token.empty()) {
      // Opening the ?token= address stores the token as a cookie and redirects to the same path
      // without the query, so the token leaves the address bar.
      if (req.has_param("token")) {
        if (!EqualInConstantTime(req.get_param_value("token"), token)) {
          Reply(res, {401, ErrorBody(0, "wrong token")});
          return httplib::Server::HandlerResponse::Handled;
        }
        res.set_header("Set-Cookie",
                       std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        res.set_redirect(req.path, 303);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (!CarriesToken(token, req.get_header_value("Cookie"),
                        req.get_header_value("Authorization"))) {
        Reply(res, {401, ErrorBody(0, "this console needs the token dmxhost printed at start")});
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    // A prefix test: "application/json; charset=utf-8" passes; a missing header gives an empty
    // string and is refused.
    if ((req.method == "POST" || req.method == "PUT") &&
        req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
      Reply(res, {415, ErrorBody(0, "send the request as application/json")});
      return httplib::Server::HandlerResponse::Handled;
    }
    // Unhandled passes the request on to its route.
    return httplib::Server::HandlerResponse::Unhandled;
  });

  for (const WebAsset& asset : WebAssets()) {
    // Captures the asset by reference into the span WebAssets returns.
    auto serve = [&asset](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Security-Policy", "default-src 'self'");
      res.set_content(asset.body.data(), asset.body.size(), std::string(asset.type).c_str());
    };
    server.Get(std::string(asset.path), serve);
    // The root address serves the page too.
    if (asset.path == "/index.html") server.Get("/", serve);
  }

  server.Get("/api/universes", [this](const httplib::Request&, httplib::Response& res) {
    Reply(res, Host([this] { return api.Universes(); }, true));
  });
  server.Get(R"(/api/levels/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    // The request's values are copied into strings the task owns: a task that times out stays
    // queued and runs after the request is gone.
    const std::string universe = req.matches[1];
    const std::string direction =
        req.has_param("direction") ? req.get_param_value("direction") : "out";
    Reply(res, Host([this, universe, direction] { return api.Levels(universe, direction); }, true));
  });
  server.Post(R"(/api/levels/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string universe = req.matches[1];
    const std::string body = req.body;
    // Changes pass readOnly false, so they wait while another call into the control pumps events.
    Reply(res, Host([this, universe, body] { return api.SetLevels(universe, body); }, false));
  });
  server.Get("/api/properties", [this](const httplib::Request&, httplib::Response& res) {
    Reply(res, Host([this] { return api.Properties(); }, true));
  });
  server.Put(R"(/api/properties/(\w+))",
             [this](const httplib::Request& req, httplib::Response& res) {
               const std::string name = req.matches[1];
               const std::string body = req.body;
               Reply(res, Host([this, name, body] { return api.SetProperty(name, body); }, false));
             });
  server.Post(R"(/api/actions/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    const std::string body = req.body;
    Reply(res, Host([this, name, body] { return api.Action(name, body); }, false));
  });
  server.Get("/api/cards", [this](const httplib::Request&, httplib::Response& res) {
    Reply(res, Host([this] { return api.Cards(); }, true));
  });
  server.Get("/api/window", [this](const httplib::Request&, httplib::Response& res) {
    Reply(res, Host([this] { return api.Window(); }, true));
  });
  // The window's OK is pressed while the control may be inside a call that
  // waits for it: it runs like a read.
  server.Post("/api/window/ok", [this](const httplib::Request&, httplib::Response& res) {
    Reply(res, Host([this] { return api.WindowOk(); }, true));
  });
  server.Get("/api/messages", [this](const httplib::Request&, httplib::Response& res) {
    Reply(res, Host([this] { return api.Messages(); }, true));
  });
  server.Post(R"(/api/messages/(\d+)/ack)",
              [this](const httplib::Request& req, httplib::Response& res) {
                const std::string id = req.matches[1];
                // Runs like a read: acknowledging touches only the kept messages.
                Reply(res, Host([this, id] { return api.AcknowledgeMessage(id); }, true));
              });
  server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    // What this stream sent last; only the thread that serves it touches it.
    struct Stream {
      // Null until the first snapshot is sent; that first one then carries all levels and the
      // status.
      std::shared_ptr<const LiveSnapshot> sent;
      std::chrono::steady_clock::time_point written = std::chrono::steady_clock::now();
    };
    auto stream = std::make_shared<Stream>();
    res.set_chunked_content_provider(
        "text/event-stream", [this, stream](std::size_t, httplib::DataSink& sink) {
          const auto now = std::chrono::steady_clock::now();
          // Zero asks for any snapshot, since published numbers start at 1.
          const std::uint64_t after = stream->sent ? stream->sent->number : 0;
          // Waits at most kStreamIdle, so a stream without news still comes back to check for idle
          // and stop.
          const std::shared_ptr<const LiveSnapshot> next = feed.Next(after, now + kStreamIdle);
          // Checked after the wait so Stop ends every stream at its next return.
          if (feed.stopped()) return false;
          std::string text;
          if (next) {
            text = LiveEvents(stream->sent.get(), *next);
            stream->sent = next;
          }
          // Only a write finds a browser that has gone: one now and then.
          if (text.empty() && std::chrono::steady_clock::now() - stream->written >= kStreamIdle) {
            text = ": idle\n\n";
          }
          // Nothing to send: returning true without a write asks httplib to call again.
          if (text.empty()) return true;
          stream->written = std::chrono::steady_clock::now();
          // A failed write means the browser has gone, and false ends the stream.
          return sink.write(text.data(), text.size());
        });
  });
}

WebConsole::WebConsole(Commands& commands, const WebListen& listen)
    : state_(std::make_unique<State>(commands)) {
  State& s = *state_;
  const bool loopback = IsLoopback(listen.address);
  // On loopback the token stays empty and the pre-routing check asks for none.
  if (!loopback) s.token = NewToken();
  // Each open event stream holds a thread of this pool for as long as it stays open.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // The library's default also sets SO_REUSEPORT, with which a second dmxhost
  // would share a port that is taken instead of being refused.
  s.server.set_socket_options([](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.Routes();

  int port = listen.port;
  bool bound = false;
  if (port == 0) {
    // Port 0: the library picks a free port and returns it, or a value not above 0 on failure.
    port = s.server.bind_to_any_port(listen.address);
    bound = port > 0;
  } else {
    bound = s.server.bind_to_port(listen.address, port);
  }
  const bool v6 = listen.address.find(':') != std::string::npos;
  const std::string where =
      (v6 ? "[" + listen.address + "]" : listen.address) + ":" + std::to_string(listen.port);
  if (!bound) {
    throw HostError("cannot listen on " + where +
                    " (the port is taken, or the address is not one of this machine's)");
  }
  // The bound port, so port 0 shows the one chosen.
  url_ = "http://" + (v6 ? "[" + listen.address + "]" : listen.address) + ":" +
         std::to_string(port) + "/";
  if (!loopback) url_ += "?token=" + s.token;

  ConsoleHost& host = commands.session().host();
  // The host runs the queue between its events; the sampler and the message sink also call into
  // api on the host's thread only.
  host.SetBetweenEvents([&s] { s.queue.Serve(); });
  host.SetMessageSink(
      [&s](std::string_view title, std::string_view prompt) { s.api.NoteMessage(title, prompt); });
  s.sampler = host.activities().Start(
      std::make_unique<LiveSampler>(s.feed, [&s] { return s.api.Sample(); }), host.Clock());
  s.thread = std::thread([&s] {
    s.server.listen_after_bind();
    s.listenEnded = true;
  });
  // stop() ends only a server that runs: a run that ends at once (a script
  // already at its end) must not stop it before it has started.
  while (!s.server.is_running() && !s.listenEnded) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Log(LogLevel::kInfo, "web console on " + url_);
}

WebConsole::~WebConsole() {
  Stop();
}

void WebConsole::Stop() {
  State& s = *state_;
  // Repeated calls, such as the destructor's after an explicit Stop, do nothing.
  if (s.stopped) return;
  s.stopped = true;
  // Wakes the streams first so their threads leave the content providers.
  s.feed.Stop();
  // Answers the server threads still waiting on queued tasks with 503, so none blocks the join
  // below.
  s.queue.Close();
  s.server.stop();
  if (s.thread.joinable()) s.thread.join();
  ConsoleHost& host = s.commands.session().host();
  // The host hooks are removed only after the server thread has ended, so no request can queue a
  // task after this.
  host.activities().Stop(s.sampler);
  host.SetBetweenEvents({});
  host.SetMessageSink({});
}

}  // namespace dmxhost
