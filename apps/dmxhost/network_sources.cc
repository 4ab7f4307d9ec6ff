/*
 * Turns the discovery report into the text section for the frames command. FormatDiscovery writes
 * a header with the announcement and heard counts, then one line per source. FormatUniverseRanges
 * folds each complete source's universe list into runs of consecutive numbers.
 */
#include "network_sources.h"

namespace dmxhost {

std::string FormatUniverseRanges(std::span<const std::uint16_t> universes) {
  if (universes.empty()) return "none";
  std::string out;
  for (std::size_t i = 0; i < universes.size();) {
    std::size_t last = i;
    while (last + 1 < universes.size() && universes[last + 1] == universes[last] + 1) ++last;
    if (!out.empty()) out += ", ";
    out += std::to_string(universes[i]);
    if (last > i) out += "-" + std::to_string(universes[last]);
    i = last + 1;
  }
  return out;
}

std::string FormatDiscovery(const DiscoveryView& discovery) {
  if (!discovery.announcing && !discovery.listening) return "";
  std::string out = "sources on the network (E1.31 universe discovery):";
  if (discovery.announcing) {
    out += " " + std::to_string(discovery.packetsSent) + " announcements sent";
  }
  if (!discovery.listening) return out + "; not listening\n";
  out += discovery.announcing ? "," : "";
  out += " " + std::to_string(discovery.packetsReceived) + " heard\n";
  if (discovery.sources.empty()) return out + "  none heard yet\n";
  for (const DiscoveredSourceView& source : discovery.sources) {
    out += "  " + source.name + (source.ours ? " (this library)" : "") + ", CID " + source.cid +
           ", from " + source.address + ": universes " +
           (source.complete ? FormatUniverseRanges(source.universes) : "not all heard yet") + "\n";
  }
  return out;
}

}  // namespace dmxhost
