// ewf.cpp - expert-witness images: no library for them is built in.
#include "disk/ewf.h"

const char *mv_ewf_version(void) { return "none"; }
