/*
 * Gives the interface's constants their values, so a new value needs no change to the header, and
 * defines its destructor.
 */
#include "VtMarvolin.h"

namespace velto {
namespace marvolin {

const int VtMarvolin::QUARNELO_SEARCHSCOPE_WHOLE = 0;
const int VtMarvolin::QUARNELO_SEARCHSCOPE_UNALLOCATED = 1;
const int VtMarvolin::LISTPATHS_FILTER_NORMAL = 1;
const int VtMarvolin::LISTPATHS_FILTER_DELETED = 2;
// Equals NORMAL | DELETED, that is 1 | 2.
const int VtMarvolin::LISTPATHS_FILTER_ALL = 3;
const int VtMarvolin::PARTITION_OPERATION_NONE = 0;
// Powers of two from here on, so one mask can hold several.
const int VtMarvolin::PARTITION_OPERATION_TYPE = 1;
const int VtMarvolin::PARTITION_OPERATION_BOOT = 2;
const int VtMarvolin::PARTITION_OPERATION_LIST = 4;
const int VtMarvolin::PARTITION_OPERATION_UNDELETE = 8;
const int VtMarvolin::PARTITION_OPERATION_IMAGE_CREATION = 16;
const int VtMarvolin::PARTITION_OPERATION_SUPERBLOCK = 32;

VtMarvolin::~VtMarvolin() {}

} // namespace marvolin
} // namespace velto
