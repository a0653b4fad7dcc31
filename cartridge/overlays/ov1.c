/* Overlay 1: Thumb code, stored as LZ40, at the same address as overlay 0. */
#include "overlay.h"

DEFINE_OVERLAY(1, ovwork_bits(seed))
