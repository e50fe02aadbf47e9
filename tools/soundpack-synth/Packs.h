#pragma once

#include "PackPlan.h"

namespace clatterly::synth {

// A deep, muted linear board: lubed linear switches, thick keycaps, a foam-filled wooden case.
PackPlan cedarThockPack();

// A bright clicky board: click-jacket switches, thin keycaps on an aluminium plate.
PackPlan sparrowClickyPack();

// A light office mouse with crisp micro-switches.
PackPlan pebbleMousePack();

}  // namespace clatterly::synth
