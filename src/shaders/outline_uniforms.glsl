// The uniform block of the edge-marking passes at high resolution (app/gpu/outline.h).
layout(std140, set = 0, binding = 0) uniform Outline {
    // Target width and height, the outline's width in target pixels, and the clear plane's
    // polygon number (its ID and depth, as the scene clears the numbers).
    uvec4 u_outline;
    uvec4 u_bounds;  // the edge bits' width (target width / 16, rounded up), tile rows
    vec4 u_colours[8];
};

const uint kDrawn = 64u;  // a polygon's number, not the clear plane's

uint id_of(uint number) {
    return number & 63u;
}
uint depth_of(uint number) {
    return number >> 8;
}
