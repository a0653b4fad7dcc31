/* Overlay 0: ARM code, stored BLZ-compressed. */
#include "overlay.h"

DEFINE_OVERLAY(0, ovwork_matrix(ovwork_matrix_base, seed))
