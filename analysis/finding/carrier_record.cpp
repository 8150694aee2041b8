/*
 * Recomputes a carrier's slider values, period and angle together whenever its frequency is set,
 * so the record stays consistent.
 */
#include "analysis/finding/carrier_record.h"

#include "common/portable_math.h"
#include "common/frequency.h"

double CarrierAngleDeg(double hFreq, double vFreq) {
    // Equal positive steps give 45 degrees; negating only vFreq gives -45.
    return PortableAtan2(vFreq, hFreq) * 180.0 / kPortablePi;
}

void SetCarrierFrequency(DetectedCarrier* c, int32_t hFreq, int32_t vFreq) {
    c->hFreq = hFreq;
    c->vFreq = vFreq;
    SplitFrequency(hFreq, &c->hCoarse, &c->hFine);
    SplitFrequency(vFreq, &c->vCoarse, &c->vFine);
    c->periodPx = PeriodOfSteps(static_cast<double>(hFreq), static_cast<double>(vFreq));
    c->angleDeg = CarrierAngleDeg(static_cast<double>(hFreq), static_cast<double>(vFreq));
}
