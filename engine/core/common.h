// common.h - the engine's shared records: disks, partitions, partition-table handlers,
// and the small helpers every engine file uses (allocation, times, names).
//
// Widths are fixed where the records are shared with on-disk structures or with the
// service: 32-bit fields are uint32_t whatever `long` is on this platform.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Disk open modes and partition-line units
// ---------------------------------------------------------------------------------------
#define DISK_MODE_RDWR 0x2
#define DISK_MODE_READAHEAD_8K 0x4
#define DISK_MODE_READAHEAD_32K 0x8
#define DISK_MODE_ALL 0x10
#define DISK_MODE_DIRECT 0x4000

#define DISK_UNIT_LBA 1
#define DISK_UNIT_CHS 2

typedef struct param_disk_struct disk_t;
typedef struct partition_struct partition_t;
typedef struct list_part_struct list_part_t;
typedef struct list_disk_struct list_disk_t;
typedef struct arch_fnct_struct arch_fnct_t;

// ---------------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------------
typedef struct CHSgeometry_struct {
    uint32_t cylinders; // a 32-bit unsigned long in the Windows build; kept 32 bits
    uint32_t heads_per_cylinder;
    uint32_t sectors_per_head;
    uint32_t bytes_per_sector; // not filled for Windows devices: sector_size counts
} CHSgeometry_t;

// ---------------------------------------------------------------------------------------
// Disk record: one opened device, or a layer (cache, redirection) over one
// ---------------------------------------------------------------------------------------
struct param_disk_struct {
    char description_txt[128];
    char description_short_txt[128];
    CHSgeometry_t geom;
    uint64_t disk_size; // usable size in bytes
    char *device;       // owned
    char *model;        // owned or NULL
    char *serial_no;    // owned or NULL
    char *fw_rev;       // owned or NULL
    const char *(*description)(disk_t *disk);
    const char *(*description_short)(disk_t *disk);
    // Reads count bytes at byte offset; returns the bytes read, less than count on failure.
    int (*pread)(disk_t *disk, void *buffer, const uint32_t count, const uint64_t offset);
    int (*pwrite)(disk_t *disk, const void *buffer, const uint32_t count, const uint64_t offset);
    int (*sync)(disk_t *disk);   // 0, or -1 on failure
    void (*clean)(disk_t *disk); // releases everything owned and the record itself
    const arch_fnct_t *arch;
    const arch_fnct_t *arch_autodetected;
    void *data; // private record of the layer that built this disk_t (owned)
    uint64_t disk_real_size;
    uint64_t user_max;
    uint64_t native_max;
    uint64_t dco;
    uint64_t offset; // added to every read and write position
    char *rbuffer;   // bounce buffers (owned)
    char *wbuffer;
    uint32_t rbuffer_size;
    uint32_t wbuffer_size;
    int write_used;
    int autodetect;
    int access_mode;
    int unit; // DISK_UNIT_LBA or DISK_UNIT_CHS
    uint32_t sector_size;
};

// The disk list owns its disks.
struct list_disk_struct {
    disk_t *disk;
    list_disk_t *prev;
    list_disk_t *next;
};

// ---------------------------------------------------------------------------------------
// Partitions
// ---------------------------------------------------------------------------------------
// GPT on-disk layout: the first three fields little-endian.
typedef struct {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint8_t clock_seq_hi_and_reserved;
    uint8_t clock_seq_low;
    uint8_t node[6];
} efi_guid_t;
static_assert(sizeof(efi_guid_t) == 16, "efi_guid_t is the 16-byte on-disk GUID");

typedef enum status_type {
    STATUS_DELETED = 0,
    STATUS_PRIM = 1,
    STATUS_PRIM_BOOT = 2,
    STATUS_LOG = 3,
    STATUS_EXT = 4,
    STATUS_EXT_IN_EXT = 5
} status_type_t;

typedef enum errcode_type {
    BAD_NOERR = 0,
    BAD_SS = 1,
    BAD_ES = 2,
    BAD_SH = 3,
    BAD_EH = 4,
    BAD_EBS = 5,
    BAD_RS = 6,
    BAD_SC = 7,
    BAD_EC = 8,
    BAD_SCOUNT = 9
} errcode_type_t;

// Kinds of file system, volume manager and disk label recognized on a partition.
typedef enum upart_type {
    UP_UNK = 0,
    UP_BEOS = 1,
    UP_BTRFS = 2,
    UP_CRAMFS = 3,
    UP_EXFAT = 4,
    UP_EXT2 = 5,
    UP_EXT3 = 6,
    UP_EXT4 = 7,
    UP_EXTENDED = 8,
    UP_FAT12 = 9,
    UP_FAT16 = 10,
    UP_FAT32 = 11,
    UP_FATX = 12,
    UP_FREEBSD = 13,
    UP_GFS2 = 14,
    UP_HFS = 15,
    UP_HFSP = 16,
    UP_HFSX = 17,
    UP_HPFS = 18,
    UP_ISO = 19,
    UP_JFS = 20,
    UP_LINSWAP = 21,
    UP_LINSWAP2 = 22,
    UP_LINSWAP_8K = 23,
    UP_LINSWAP2_8K = 24,
    UP_LINSWAP2_8KBE = 25,
    UP_LUKS = 26,
    UP_LVM = 27,
    UP_LVM2 = 28,
    UP_MD = 29,
    UP_MD1 = 30,
    UP_NETWARE = 31,
    UP_NTFS = 32,
    UP_OPENBSD = 33,
    UP_OS2MB = 34,
    UP_ReFS = 35,
    UP_RFS = 36,
    UP_RFS2 = 37,
    UP_RFS3 = 38,
    UP_RFS4 = 39,
    UP_SUN = 40,
    UP_SYSV4 = 41,
    UP_UFS = 42,
    UP_UFS2 = 43,
    UP_UFS_LE = 44,
    UP_UFS2_LE = 45,
    UP_VMFS = 46,
    UP_WBFS = 47,
    UP_XFS = 48,
    UP_XFS2 = 49,
    UP_XFS3 = 50,
    UP_XFS4 = 51,
    UP_XFS5 = 52,
    UP_ZFS = 53
} upart_type_t;
static_assert(sizeof(upart_type_t) == 4, "upart_type_t is a 32-bit enumeration");

struct partition_struct {
    char fsname[128];   // volume label (at most 127 characters)
    char partname[128]; // name from the partition table
    char info[128];     // one-line description of the file system found
    uint64_t part_offset; // bytes from the start of the disk
    uint64_t part_size;   // bytes
    uint64_t sborg_offset;
    uint64_t sb_offset;
    uint32_t sb_size;
    uint32_t blocksize;
    efi_guid_t part_uuid;
    efi_guid_t part_type_gpt;
    uint32_t part_type_humax;
    uint32_t part_type_i386;
    uint32_t part_type_mac;
    uint32_t part_type_sun;
    uint32_t part_type_xbox;
    upart_type_t upart_type;
    status_type_t status;
    uint32_t order; // 1-based entry number; 255 for none
    errcode_type_t errcode;
    const arch_fnct_t *arch;
};

// Partition list ordered by part_offset, then part_size.
struct list_part_struct {
    partition_t *part;
    list_part_t *prev;
    list_part_t *next;
    int to_be_removed;
};

// ---------------------------------------------------------------------------------------
// Partition-table handler: one constant table per kind of table
// ---------------------------------------------------------------------------------------
struct arch_fnct_struct {
    const char *part_name;
    const char *part_name_option;
    const char *msg_part_type; // or NULL
    list_part_t *(*read_part)(disk_t *disk, const int verbose, const int saveheader);
    int (*write_part)(disk_t *disk, const list_part_t *list_part, const int ro, const int verbose);
    list_part_t *(*init_part_order)(const disk_t *disk, list_part_t *list_part);
    int (*get_geometry_from_mbr)(const unsigned char *buffer, const int verbose,
                                 CHSgeometry_t *geometry);
    int (*check_part)(disk_t *disk, const int verbose, partition_t *partition, const int saveheader);
    int (*write_MBR_code)(disk_t *disk);
    void (*set_prev_status)(const disk_t *disk, partition_t *partition);
    void (*set_next_status)(const disk_t *disk, partition_t *partition);
    int (*test_structure)(const list_part_t *list_part);
    unsigned int (*get_part_type)(const partition_t *partition);
    int (*set_part_type)(partition_t *partition, unsigned int part_type);
    void (*init_structure)(const disk_t *disk, list_part_t *list_part, const int verbose);
    int (*erase_list_part)(disk_t *disk);
    const char *(*get_partition_typename)(const partition_t *partition);
    int (*is_part_known)(const partition_t *partition);
};

// ---------------------------------------------------------------------------------------
// Memory and shared helpers (common.cpp)
// ---------------------------------------------------------------------------------------
// A zero-filled block of size bytes (size > 0). On failure logs the fatal message, closes
// the log and ends the process with status 1: it never returns NULL. Release with free().
void *MALLOC(size_t size);

// Cleans every disk of the list (its own clean operation) and frees the nodes; returns
// the OR of their write_used.
int delete_list_disk(list_disk_t *list_disk);
// Frees every node and every partition of the list.
void part_free_list(list_part_t *list_part);
// Frees the nodes and leaves the partitions (lists that share partitions with another).
void part_free_list_only(list_part_t *list_part);
// Seconds west of UTC (local time + secwest = UTC); 0 until set_secwest runs.
extern int32_t secwest;
void set_secwest(void);

// FAT time and date words (local time) to engine time (32-bit seconds since 1970 UTC).
int32_t date_dos2unix(const unsigned short f_time, const unsigned short f_date);
// NTFS time (100-ns intervals since 1601) to engine time.
int32_t mv_ntfs2utc(const int64_t ntfstime);

// UTF-16LE units to 8-bit characters ('?' for units >= 256); see common.cpp.
unsigned int UCSle2str(char *to, const uint16_t *from, const unsigned int len);
// 8-bit characters to UTF-16LE units, each byte widened as a signed byte.
unsigned int str2UCSle(uint16_t *to, const char *from, const unsigned int len);

// A new trimmed copy of str (terminates str after its last non-blank), or NULL when fewer
// than two characters remain. The caller frees the copy.
char *strip_dup(char *str);

void set_part_name(partition_t *partition, const char *src, const unsigned int max_size);
void set_part_name_chomp(partition_t *partition, const char *src, const unsigned int max_size);

// The working directory into buf (at most size - 1 characters); NULL when unreadable.
char *mv_getcwd(char *buf, unsigned long size);
// A new copy of the working directory, or of "." when it cannot be read.
char *get_default_location(void);

void display_message(const char *msg);

unsigned int up2power(const unsigned int number);

#if !defined(__GLIBC__)
// Case-insensitive substring search, for C libraries that have none.
char *strcasestr(const char *haystack, const char *needle);
#else
#include <cstring> // the C library's strcasestr
#endif
