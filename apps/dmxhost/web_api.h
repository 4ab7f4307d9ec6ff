// The web console's JSON API on the host's thread: each call reads or changes
// the session through the same paths as the typed commands (set, member calls,
// ok) and answers with a status and a JSON body; errors are
// {"error": N, "message": "..."} with the control's error number (422), or 0
// for what the host refuses (400). Also samples the live data (web_live.h)
// and keeps the message boxes the control showed until the page acknowledges
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web_live.h"
#include "web_queue.h"

namespace dmxhost {

class Commands;

class WebApi {
 public:
  explicit WebApi(Commands& commands) : commands_(commands) {}

  WebReply Universes();
  // direction: "out" or "in".
  WebReply Levels(std::string_view universe, std::string_view direction);
  // body: {"slots": {"1": 255, ...}} or {"set": "1-10@255 ..."}.
  WebReply SetLevels(std::string_view universe, const std::string& body);
  WebReply Properties();
  // body: {"value": V}.
  WebReply SetProperty(std::string_view name, const std::string& body);
  // Autoinit, FindCards or InitCard; body may give {"universe": U} for InitCard.
  WebReply Action(std::string_view name, const std::string& body);
  WebReply Cards();
  WebReply Window();
  WebReply WindowOk();
  WebReply Messages();
  WebReply AcknowledgeMessage(std::string_view id);

  // A message box the control showed, kept for the page.
  void NoteMessage(std::string_view title, std::string_view prompt);
  LiveSnapshot Sample();

 private:
  struct Message {
    int id = 0;
    std::string title;
    std::string prompt;
  };
  // Runs a command as typed, answering {} or the error.
  WebReply Execute(const std::vector<std::string>& words, const std::string& context);

  Commands& commands_;
  std::vector<Message> messages_;
  int nextMessage_ = 1;
};

}  // namespace dmxhost
