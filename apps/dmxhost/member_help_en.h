// English beside the control's own (German) member help texts, for help NAME.
#pragma once

#include <string_view>

namespace dmxhost {

// The English of a member's help text, by the member's exact name; empty for
// a member without a help text.
std::string_view EnglishMemberHelp(std::string_view member);

}  // namespace dmxhost
