// What the settings record says about stations, worked out in one place.
#ifndef ZUMIK_VARS_STATION_MODE_H
#define ZUMIK_VARS_STATION_MODE_H

#include "zumik.h"

// Multi-station mode: every request names its own station, and values are
// cached per station and address.
inline bool IsMultiStation(const ComInfo& settings) {
  return settings.multiStation != 0;
}

// The station a request goes to: its own in multi-station mode, the
// settings' one otherwise.
inline int EffectiveStation(const ComInfo& settings, int station) {
  return IsMultiStation(settings) ? station : settings.stationNo;
}

#endif  // ZUMIK_VARS_STATION_MODE_H
