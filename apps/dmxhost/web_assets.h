// The web console's page (web/*: HTML, CSS, JavaScript), built into dmxhost
// by web_assets.cmake, so that nothing is read or fetched at run time.
#pragma once

#include <span>
#include <string_view>

namespace dmxhost {

struct WebAsset {
  std::string_view path;  // "/index.html", "/app.js"
  std::string_view type;  // its Content-Type
  std::string_view body;
};

std::span<const WebAsset> WebAssets();

}  // namespace dmxhost
