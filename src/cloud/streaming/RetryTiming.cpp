/*
 * Stretches a draw from [0, 1) linearly over the span from low to high.
 */
#include "cloud/streaming/RetryTiming.h"

#include <QRandomGenerator>

namespace murlane {

double RetryTiming::uniformJitter(double low, double high) {
    return low + QRandomGenerator::global()->generateDouble() * (high - low);
}

} // namespace murlane
