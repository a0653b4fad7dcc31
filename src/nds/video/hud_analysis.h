#pragma once

#include "nds/gpu3d/geometry_engine.h"
#include "nds/video/hud_plan.h"

namespace orvane::nds {

// The 3D HUD analysis of a wide frame: finds the HUD's panels, bars and bottom menu among the
// frame's 2D overlay polygons, records them in `analysis` (all but its shift cleared first), and
// writes into `out` the frame the graphics hardware draws, with those HUD elements, or parts of
// them, moved sideways by the shift in DS pixels.
void analyse_hud(const GeometryEngine::Frame& wide, HudAnalysis& analysis,
                 GeometryEngine::Frame& out);

}  // namespace orvane::nds
