// fat_chain.h - what the FAT directory reader and the FAT copy share of a
// volume's allocation table: the end-of-chain marks, the clusters within the
// volume, a table entry. Internal to browse/.
#pragma once

#include <cstdint>

#include "browse/fat_dir.h"
#include "fs/fat.h"

namespace fat_chain {

inline bool is_end_of_chain(const upart_type_t kind, const uint32_t n) {
  switch (kind) {
  case UP_FAT12:
    return (n & 0xFF8) == 0xFF8;
  case UP_FAT16:
    return (n & 0xFFF8) == 0xFFF8;
  default:
    return (n & 0x0FFFFFF8) == 0x0FFFFFF8;
  }
}

inline bool in_volume(const fat_geometry &g, const uint64_t n) {
  return n >= 2 && n <= (uint64_t)g.cluster_count + 1;
}

inline uint32_t next_in_table(disk_t *disk, const partition_t *partition,
                              const fat_geometry &g, const uint32_t cluster) {
  return get_next_cluster(disk, partition, g.kind, (int)g.reserved, cluster);
}

// A subdirectory's first cluster begins with its "." and ".." entries.
inline bool starts_like_subdirectory(const unsigned char *cluster,
                                     const uint32_t cluster_size) {
  return cluster_size >= 64 && cluster[0] == '.' && cluster[32] == '.' &&
         cluster[33] == '.';
}

} // namespace fat_chain
