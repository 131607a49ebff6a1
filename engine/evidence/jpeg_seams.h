// jpeg_seams.h - what the decode of a JPEG sees of its coefficients as libjpeg entropy-decodes
// them: the DC values of each scan that codes them, a few rows of MCUs at a time, and the
// coefficients that each refinement scan changes. A picture's coded data holding another
// picture's (coded with the same tables, so that it decodes) leaves a seam: the DC values,
// coded as differences, step by one constant per component from the splice to the next
// restart marker, and the blocks decoded from the foreign bytes do not continue the rows
// above and below (in a sequential scan, judged by the blocks' edges: the brightness of
// each block's top and bottom rows of pixels, from its DC and its coefficients of vertical
// frequency, which runs on across a picture's own stripes and edges); foreign bytes in a refinement scan set bits that the scans before make
// impossible. Internal to the whole-file checks and their drivers.
#pragma once

#include <cstddef>

#include <jpeglib.h>

namespace carve_check {

struct jpeg_decoder;

// Starts watching the decode once libjpeg has made its entropy decoder (called from the
// progress hook and after the decompression starts; a no-op once watching). The watch's
// state lives in libjpeg's pool of the picture. A seam found ends the decode at once, as
// an error does, its message in d->message.
void jpeg_seams_watch(jpeg_decoder *d, j_decompress_ptr c);

} // namespace carve_check
