// dmxhost --http [ADDRESS:]PORT: the web console, served by cpp-httplib on its
// own threads from the same process. Requests that read or change the session
// go to the host's thread through a WebQueue; the live levels come from a
// LiveFeed that an activity on the host's thread fills (web_live.h). Bound to
// an address outside loopback (127.0.0.0/8, ::1), every request needs the
// token printed at start, as the cookie the ?token= address sets or as
// "Authorization: Bearer TOKEN"; without it the answer is 401.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dmxhost {

class Commands;

struct WebListen {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: any free port
};

// "8080", "ADDRESS:PORT", "[IPV6]:PORT". Errors: HostError saying what is wrong.
WebListen ParseListen(std::string_view text);
// 127.0.0.0/8 and ::1, the addresses only this machine reaches.
bool IsLoopback(std::string_view address);
// 32 hexadecimal digits from the kernel's random source.
std::string NewToken();
// Whether a request carries the token, by its Cookie or Authorization header.
bool CarriesToken(std::string_view token, std::string_view cookie, std::string_view authorization);

class WebConsole {
 public:
  // Binds the address and starts serving. Errors: HostError when the address
  // is not this machine's or the port is taken.
  WebConsole(Commands& commands, const WebListen& listen);
  ~WebConsole();  // Stop
  WebConsole(const WebConsole&) = delete;
  WebConsole& operator=(const WebConsole&) = delete;

  // The address to open: "http://127.0.0.1:8080/", with ?token=... off loopback.
  const std::string& url() const noexcept { return url_; }
  // Ends the server threads and answers what waits; the host's thread.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string url_;
};

}  // namespace dmxhost
