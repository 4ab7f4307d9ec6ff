// A program on the ready host: finds the cards and prints how many universes
// they offer.
#include <iostream>

#include "kepdmx/host.h"

int main() {
  kepdmx::Host host;
  kepdmx::DMX& dmx = host.control();
  dmx.FindCards();
  std::cout << static_cast<int>(dmx.UniversesAvailable()) << " universes\n";
  return 0;
}
