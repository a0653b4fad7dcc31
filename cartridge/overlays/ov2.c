/* Overlay 2: ARM code, stored plain, at an address of its own. */
#include "overlay.h"

DEFINE_OVERLAY(2, ovwork_walk(ovwork_walk_table, seed))
