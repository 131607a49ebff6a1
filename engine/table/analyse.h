// analyse.h - the file-system probes: fixed places at which a boot sector or superblock
// may be found, each handing the bytes to the recogniser of its kind.
//
// The probes return 1 when a file system was recognised and the partition record now
// describes it, 0 when nothing was recognised, -1 when their own read came back short.
//
// This header also makes the entry points of every recogniser visible to the table
// handlers and the probes.  Each kind has its own header; when a kind's header is not
// part of the engine yet, the declarations below stand in for it (same names, same
// signatures), and recognisers_pending.cpp gives those kinds a recogniser that finds
// nothing.  A kind's own header, once present, replaces both.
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
// Recognisers of the other kinds
// ---------------------------------------------------------------------------------------
#if __has_include("ext2.h")
#include "fs/ext2.h"
#else
#define VTMV_PENDING_EXT2 1
struct ext2_super_block;
int check_EXT2(disk_t *disk, partition_t *partition, const int verbose);
int recover_EXT2(disk_t *disk, const struct ext2_super_block *sb, partition_t *partition,
                 const int verbose, const int dump_ind);
#endif

#if __has_include("swap.h")
#include "fs/swap.h"
#else
#define VTMV_PENDING_SWAP 1
int check_Linux_SWAP(disk_t *disk, partition_t *partition);
#endif

#if __has_include("md.h")
#include "fs/md.h"
#else
#define VTMV_PENDING_MD 1
struct mdp_superblock_s;
int check_MD(disk_t *disk, partition_t *partition, const int verbose);
int recover_MD(disk_t *disk, const struct mdp_superblock_s *sb, partition_t *partition,
               const int verbose, const int dump_ind);
int recover_MD_from_partition(disk_t *disk, partition_t *partition, const int verbose);
#endif

#if __has_include("lvm.h")
#include "fs/lvm.h"
#else
#define VTMV_PENDING_LVM 1
int check_LVM(disk_t *disk, partition_t *partition, const int verbose);
int check_LVM2(disk_t *disk, partition_t *partition, const int verbose);
int recover_LVM2(disk_t *disk, const unsigned char *buf, partition_t *partition,
                 const int verbose, const int dump_ind);
#endif

#if __has_include("luks.h")
#include "fs/luks.h"
#else
#define VTMV_PENDING_LUKS 1
int check_LUKS(disk_t *disk, partition_t *partition);
#endif

#if __has_include("hfs.h")
#include "fs/hfs.h"
#else
#define VTMV_PENDING_HFS 1
struct hfs_mdb;
int check_HFS(disk_t *disk, partition_t *partition, const int verbose);
int recover_HFS(disk_t *disk, const struct hfs_mdb *mdb, partition_t *partition,
                const int verbose, const int dump_ind, const int backup);
#endif

#if __has_include("hfsp.h")
#include "fs/hfsp.h"
#else
#define VTMV_PENDING_HFSP 1
struct hfsp_vh;
int check_HFSP(disk_t *disk, partition_t *partition, const int verbose);
int recover_HFSP(disk_t *disk, const struct hfsp_vh *vh, partition_t *partition,
                 const int verbose, const int dump_ind, const int backup);
#endif

#if __has_include("iso.h")
#include "fs/iso.h"
#else
#define VTMV_PENDING_ISO 1
struct iso_primary_descriptor;
int check_ISO(disk_t *disk, partition_t *partition);
int recover_ISO(const struct iso_primary_descriptor *iso, partition_t *partition);
#endif

#if __has_include("ufs.h")
#include "fs/ufs.h"
#else
#define VTMV_PENDING_UFS 1
struct ufs_super_block;
int check_ufs(disk_t *disk, partition_t *partition, const int verbose);
int recover_ufs(disk_t *disk, const struct ufs_super_block *sb, partition_t *partition,
                const int verbose, const int dump_ind);
#endif

#if __has_include("bsd.h")
#include "fs/bsd.h"
#else
#define VTMV_PENDING_BSD 1
struct disklabel;
int check_BSD(disk_t *disk, partition_t *partition, const int verbose,
              const unsigned int max_partitions);
int recover_BSD(disk_t *disk, const struct disklabel *bsd_header, partition_t *partition,
                const int verbose, const int dump_ind);
#endif

#if __has_include("sun.h")
#include "fs/sun.h"
#else
#define VTMV_PENDING_SUN 1
struct sun_partition_i386;
int check_sun_i386(disk_t *disk, partition_t *partition, const int verbose);
int recover_sun_i386(disk_t *disk, const struct sun_partition_i386 *sunlabel,
                     partition_t *partition, const int verbose, const int dump_ind);
#endif

#if __has_include("sysv.h")
#include "fs/sysv.h"
#else
#define VTMV_PENDING_SYSV 1
struct sysv4_super_block;
int check_sysv(disk_t *disk, partition_t *partition, const int verbose);
int recover_sysv(disk_t *disk, const struct sysv4_super_block *sbd, partition_t *partition,
                 const int verbose, const int dump_ind);
#endif

#if __has_include("bfs.h")
#include "fs/bfs.h"
#else
#define VTMV_PENDING_BFS 1
struct disk_super_block;
int check_BeFS(disk_t *disk, partition_t *partition);
int recover_BeFS(disk_t *disk, const struct disk_super_block *beos_block,
                 partition_t *partition, const int dump_ind);
#endif

#if __has_include("hpfs.h")
#include "fs/hpfs.h"
#else
#define VTMV_PENDING_HPFS 1
int check_HPFS(disk_t *disk, partition_t *partition, const int verbose);
int recover_HPFS(disk_t *disk, const struct fat_boot_sector *hpfs_header,
                 partition_t *partition, const int verbose);
#endif

#if __has_include("netware.h")
#include "fs/netware.h"
#else
#define VTMV_PENDING_NETWARE 1
int check_netware(disk_t *disk, partition_t *partition);
#endif

#if __has_include("vmfs.h")
#include "fs/vmfs.h"
#else
#define VTMV_PENDING_VMFS 1
struct vmfs_volume;
int check_VMFS(disk_t *disk, partition_t *partition);
int recover_VMFS(disk_t *disk, const struct vmfs_volume *sb, partition_t *partition,
                 const int verbose, const int dump_ind);
#endif

#if __has_include("wbfs.h")
#include "fs/wbfs.h"
#else
#define VTMV_PENDING_WBFS 1
int check_WBFS(disk_t *disk, partition_t *partition);
#endif

#if __has_include("fatx.h")
#include "fs/fatx.h"
#else
#define VTMV_PENDING_FATX 1
int check_FATX(disk_t *disk, partition_t *partition);
#endif

#if __has_include("refs.h")
#include "fs/refs.h"
#else
#define VTMV_PENDING_REFS 1
int check_ReFS(disk_t *disk, partition_t *partition);
#endif

#if __has_include("btrfs.h")
#include "fs/btrfs.h"
#else
#define VTMV_PENDING_BTRFS 1
struct btrfs_super_block;
int check_btrfs(disk_t *disk, partition_t *partition);
int recover_btrfs(disk_t *disk, const struct btrfs_super_block *sb, partition_t *partition,
                  const int verbose, const int dump_ind);
#endif

#if __has_include("xfs.h")
#include "fs/xfs.h"
#else
#define VTMV_PENDING_XFS 1
int check_xfs(disk_t *disk, partition_t *partition, const int verbose);
#endif

#if __has_include("jfs.h")
#include "fs/jfs.h"
#else
#define VTMV_PENDING_JFS 1
struct jfs_superblock;
int check_JFS(disk_t *disk, partition_t *partition);
int recover_JFS(disk_t *disk, const struct jfs_superblock *sb, partition_t *partition,
                const int verbose, const int dump_ind);
#endif

#if __has_include("rfs.h")
#include "fs/rfs.h"
#else
#define VTMV_PENDING_RFS 1
struct reiserfs_super_block;
int check_rfs(disk_t *disk, partition_t *partition, const int verbose);
int recover_rfs(disk_t *disk, const struct reiserfs_super_block *sb, partition_t *partition,
                const int verbose, const int dump_ind);
#endif

#if __has_include("cramfs.h")
#include "fs/cramfs.h"
#else
#define VTMV_PENDING_CRAMFS 1
struct cramfs_super;
int check_cramfs(disk_t *disk, partition_t *partition, const int verbose);
int recover_cramfs(disk_t *disk, const struct cramfs_super *sb, partition_t *partition,
                   const int verbose, const int dump_ind);
#endif

#if __has_include("gfs2.h")
#include "fs/gfs2.h"
#else
#define VTMV_PENDING_GFS2 1
struct gfs2_sb;
int check_gfs2(disk_t *disk, partition_t *partition);
int recover_gfs2(disk_t *disk, const struct gfs2_sb *sb, partition_t *partition,
                 const int dump_ind);
#endif

#if __has_include("zfs.h")
#include "fs/zfs.h"
#else
#define VTMV_PENDING_ZFS 1
struct vdev_boot_header;
int check_ZFS(disk_t *disk, partition_t *partition);
int recover_ZFS(disk_t *disk, const struct vdev_boot_header *sb, partition_t *partition,
                const int verbose, const int dump_ind);
#endif

// The Apple partition map handler (only its identity is needed here: the FAT predicates
// and the service-facing translation test a partition's handler against it).
#if __has_include("partmac.h")
#include "table/partmac.h"
#else
#define VTMV_PENDING_PARTMAC 1
extern const arch_fnct_t arch_mac;
#endif
