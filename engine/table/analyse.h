// analyse.h - the file-system probes: fixed places at which a boot sector or superblock
// may be found, each handing the bytes to the recogniser of its kind.
//
// The probes return 1 when a file system was recognised and the partition record now
// describes it, 0 when nothing was recognised, -1 when their own read came back short.
//
// This header also makes the entry points of every recogniser visible to the table
// handlers and the probes.
#pragma once

#include "core/common.h"
#include "fs/exfat.h"
#include "fs/fat.h"
#include "fs/ntfs.h"

// ---------------------------------------------------------------------------------------
// Probes
// ---------------------------------------------------------------------------------------
// buffer holds the first 512 bytes of the candidate: FAT, exFAT, HPFS, NTFS boot sectors.
int search_type_0(const unsigned char *buffer, disk_t *disk, partition_t *partition,
                  const int verbose, const int dump_ind);
// buffer holds at least 1024 bytes; the second sector: BSD, BeFS, cramfs, System V, LVM2
// and Solaris x86 labels.
int search_type_1(const unsigned char *buffer, disk_t *disk, partition_t *partition,
                  const int verbose, const int dump_ind);
// buffer holds at least 1536 bytes; the block at 1024: HFS, HFS+ and HFSX.
int search_type_2(const unsigned char *buffer, disk_t *disk, partition_t *partition,
                  const int verbose, const int dump_ind);
// The probes below read into buffer themselves; it must hold at least 8192 bytes.
int search_type_8(unsigned char *buffer, disk_t *disk, partition_t *partition,
                  const int verbose, const int dump_ind);   // md 1.x at +4096
int search_type_16(unsigned char *buffer, disk_t *disk, partition_t *partition,
                   const int verbose, const int dump_ind);  // UFS, ZFS at +8192
int search_type_64(unsigned char *buffer, disk_t *disk, partition_t *partition,
                   const int verbose, const int dump_ind);  // JFS at +32768
int search_type_128(unsigned char *buffer, disk_t *disk, partition_t *partition,
                    const int verbose, const int dump_ind); // ReiserFS, UFS 2, btrfs, GFS2
int search_type_2048(unsigned char *buffer, disk_t *disk, partition_t *partition,
                     const int verbose, const int dump_ind); // VMFS at +1 MiB
int search_FAT_backup(unsigned char *buffer, disk_t *disk, partition_t *partition,
                      const int verbose, const int dump_ind);
int search_exFAT_backup(unsigned char *buffer, disk_t *disk, partition_t *partition);
int search_NTFS_backup(unsigned char *buffer, disk_t *disk, partition_t *partition,
                       const int verbose, const int dump_ind);
int search_HFS_backup(unsigned char *buffer, disk_t *disk, partition_t *partition,
                      const int verbose, const int dump_ind);

// JFS, ReiserFS, ext2/3/4, cramfs, XFS, LUKS, btrfs, GFS2, ZFS in that order; 0 at the
// first that recognises the partition, 1 when none does.
int check_linux(disk_t *disk, partition_t *partition, const int verbose);

// ---------------------------------------------------------------------------------------
// Recognisers of the other kinds, and the Apple partition map handler (only its identity
// is needed here: the FAT predicates and the service-facing translation test a
// partition's handler against it)
// ---------------------------------------------------------------------------------------
#include "fs/ext2.h"
#include "fs/swap.h"
#include "fs/md.h"
#include "fs/lvm.h"
#include "fs/luks.h"
#include "fs/hfs.h"
#include "fs/hfsp.h"
#include "fs/iso.h"
#include "fs/ufs.h"
#include "fs/bsd.h"
#include "fs/sun.h"
#include "fs/sysv.h"
#include "fs/bfs.h"
#include "fs/hpfs.h"
#include "fs/netware.h"
#include "fs/vmfs.h"
#include "fs/wbfs.h"
#include "fs/fatx.h"
#include "fs/refs.h"
#include "fs/btrfs.h"
#include "fs/xfs.h"
#include "fs/jfs.h"
#include "fs/rfs.h"
#include "fs/cramfs.h"
#include "fs/gfs2.h"
#include "fs/zfs.h"
#include "table/partmac.h"
