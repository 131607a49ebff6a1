// ewf.h - expert-witness images: no library for them is built in.
#pragma once

// "none".
const char *mv_ewf_version(void);
