// The DMX object: construction, its face and its fixed size.
#include "kepdmx/dmx.h"

namespace kepdmx {

DMX::DMX(Runtime& runtime, HostSite& site) : runtime_(runtime), site_(site) {
  // The label as designed: it covers the whole face and is clipped at the edges.
  lblDMX_.caption = "DMX";
  lblDMX_.backColor = kIndicatorRed;
  lblDMX_.left = 0;
  lblDMX_.top = 0;
  lblDMX_.width = 495;
  lblDMX_.height = 495;
  lblDMX_.centred = true;
}

void DMX::UserControl_Initialize() {}

void DMX::UserControl_Resize() {
  // A host may notify again from inside SetWidth/SetHeight; those nested
  // notifications find the size being set already and return.
  if (resizing_) return;
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
  } guard(resizing_);
  site_.SetWidth(kControlSize);
  site_.SetHeight(kControlSize);
}

}  // namespace kepdmx
