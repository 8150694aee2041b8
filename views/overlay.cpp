#include "views/overlay.h"

void OverlayCarrier(const FilterSettings&, const FrameView&, const int16_t*) {}
