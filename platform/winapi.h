// winapi.h - the Windows calls this program makes, declared here and answered on Linux.
//
// The engine and the service call the Windows functions by their Windows names and
// signatures; this layer answers them from the machine description (VTMV_MACHINE) or the
// machine's own block devices, and from the Linux file system.  Every declaration is our
// own.  All widths are fixed: DWORD is 32 bits, LONG is 32 bits, whatever `long` is here.
//
// Names: the ANSI ("...A") functions and the run-time file functions below take names in
// code page 936 (decoded as GB18030, GBK's superset) and store them as UTF-8; both "\" and
// "/" separate components.
//
// With libntfs-3g in the same file: include the ntfs-3g headers BEFORE this one (they
// declare BOOL, GUID, SID types and access-mask names of their own; this header then
// steps aside where their names would clash).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

struct utimbuf;

// The Windows functions have C linkage, so that their names do not depend on which BOOL a
// file sees (ours, or libntfs-3g's enum of the same size).
extern "C" {

// ---------------------------------------------------------------------------------------
// Base types
// ---------------------------------------------------------------------------------------
#ifndef _NTFS_TYPES_H
typedef int BOOL;
#ifndef _WINDEF_H
#define _WINDEF_H 1 // tells libntfs-3g's types.h that BOOL exists
#endif
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

#define WINAPI

typedef void *HANDLE;
typedef HANDLE *PHANDLE;
typedef void *HLOCAL;
typedef void *HWND;
typedef void *LPVOID;
typedef void *PVOID;
typedef const void *LPCVOID;
typedef uint8_t BYTE;
typedef uint8_t BOOLEAN;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef uintptr_t ULONG_PTR;
typedef char CHAR;
typedef char16_t WCHAR; // UTF-16 code unit, never wchar_t (32 bits here)
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef DWORD *LPDWORD;
typedef DWORD *PDWORD;
typedef LONG *PLONG;
typedef BOOL *PBOOL;
typedef BOOL *LPBOOL;
typedef WORD FILEOP_FLAGS;

typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(ULARGE_INTEGER) == 8);

// A GUID as Windows lays it out (16 bytes).  Not named GUID: libntfs-3g owns that name.
typedef struct _VTMV_GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} VTMV_GUID;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// For a handle opened without overlapped I/O, Offset/OffsetHigh give the read or write
// position of that one call (the handle's position then moves past it).
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)0xFFFFFFFF)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFF)
#define MAX_PATH 260

// ---------------------------------------------------------------------------------------
// Error codes (GetLastError)
// ---------------------------------------------------------------------------------------
#define ERROR_SUCCESS 0u
#define NO_ERROR 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DRIVE 15u
#define ERROR_NOT_SAME_DEVICE 17u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_NOT_READY 21u
#define ERROR_CRC 23u
#define ERROR_SEEK 25u
#define ERROR_SECTOR_NOT_FOUND 27u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_LOCK_VIOLATION 33u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_DEV_NOT_EXIST 55u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_BAD_PATHNAME 161u
#define ERROR_BUSY 170u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_FILE_TOO_LARGE 223u
#define ERROR_MORE_DATA 234u
#define ERROR_DIRECTORY 267u
#define ERROR_MR_MID_NOT_FOUND 317u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_NO_TOKEN 1008u
#define ERROR_IO_DEVICE 1117u
#define ERROR_CANT_RESOLVE_FILENAME 1921u

DWORD GetLastError(void);           // thread-local, as on Windows
void SetLastError(DWORD dwErrCode);

// ---------------------------------------------------------------------------------------
// Files and raw devices
// ---------------------------------------------------------------------------------------
// Access rights
#define FILE_READ_DATA 0x0001u
#define FILE_LIST_DIRECTORY 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define GENERIC_ALL 0x10000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_READ 0x80000000u

// Share modes (accepted; Linux has no share locks)
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u

// Creation dispositions
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

// Attributes and flags
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u // refused: no overlapped I/O here
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

// SetFilePointer move methods
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

// lpFileName: "\\.\PhysicalDrive<n>" (n = 0..63), "\\.\<letter>:" (C..Z), or a file path.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                      PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL FlushFileBuffers(HANDLE hFile);
BOOL CloseHandle(HANDLE hObject);

// A directory (or NULL for the current one): its file system's space.  Any other name
// (such as "PhysicalDrive0") fails.
BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes,
                         PULARGE_INTEGER lpTotalNumberOfFreeBytes);
BOOL GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                       LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                       LPDWORD lpTotalNumberOfClusters);

// ---------------------------------------------------------------------------------------
// Device control
// ---------------------------------------------------------------------------------------
#define IOCTL_DISK_GET_DRIVE_GEOMETRY 0x00070000u
#define IOCTL_DISK_GET_PARTITION_INFO_EX 0x00070048u
#define IOCTL_DISK_GET_DRIVE_GEOMETRY_EX 0x000700A0u
#define IOCTL_DISK_GET_LENGTH_INFO 0x0007405Cu
#define IOCTL_STORAGE_GET_DEVICE_NUMBER 0x002D1080u
#define IOCTL_STORAGE_QUERY_PROPERTY 0x002D1400u

#define FILE_DEVICE_DISK 0x00000007u

typedef enum _MEDIA_TYPE : int32_t {
    RemovableMedia = 11,
    FixedMedia = 12
} MEDIA_TYPE;

typedef struct _DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    MEDIA_TYPE MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
} DISK_GEOMETRY, *PDISK_GEOMETRY;

// Answered with Geometry and DiskSize (32 bytes); Data is not filled.
typedef struct _DISK_GEOMETRY_EX {
    DISK_GEOMETRY Geometry;
    LARGE_INTEGER DiskSize;
    BYTE Data[1];
} DISK_GEOMETRY_EX, *PDISK_GEOMETRY_EX;

typedef struct _GET_LENGTH_INFORMATION {
    LARGE_INTEGER Length;
} GET_LENGTH_INFORMATION, *PGET_LENGTH_INFORMATION;

typedef enum _STORAGE_PROPERTY_ID : int32_t {
    StorageDeviceProperty = 0,
    StorageAdapterProperty = 1
} STORAGE_PROPERTY_ID;

typedef enum _STORAGE_QUERY_TYPE : int32_t {
    PropertyStandardQuery = 0,
    PropertyExistsQuery = 1
} STORAGE_QUERY_TYPE;

typedef struct _STORAGE_PROPERTY_QUERY {
    STORAGE_PROPERTY_ID PropertyId;
    STORAGE_QUERY_TYPE QueryType;
    BYTE AdditionalParameters[1];
} STORAGE_PROPERTY_QUERY, *PSTORAGE_PROPERTY_QUERY;

typedef enum _STORAGE_BUS_TYPE : int32_t {
    BusTypeUnknown = 0x00,
    BusTypeScsi = 0x01,
    BusTypeAtapi = 0x02,
    BusTypeAta = 0x03,
    BusTypeUsb = 0x07,
    BusTypeSas = 0x0A,
    BusTypeSata = 0x0B,
    BusTypeSd = 0x0C,
    BusTypeMmc = 0x0D,
    BusTypeVirtual = 0x0E,
    BusTypeFileBackedVirtual = 0x0F,
    BusTypeNvme = 0x11
} STORAGE_BUS_TYPE;

typedef struct _STORAGE_DESCRIPTOR_HEADER {
    DWORD Version;
    DWORD Size;
} STORAGE_DESCRIPTOR_HEADER, *PSTORAGE_DESCRIPTOR_HEADER;

// The texts follow the descriptor as zero-terminated strings; an offset of 0 means the
// device has no such text.  A buffer of at least 8 bytes that is too small for the whole
// answer receives its first bytes (Size tells the whole length).
typedef struct _STORAGE_DEVICE_DESCRIPTOR {
    DWORD Version;
    DWORD Size;
    BYTE DeviceType;
    BYTE DeviceTypeModifier;
    BOOLEAN RemovableMedia;
    BOOLEAN CommandQueueing;
    DWORD VendorIdOffset;
    DWORD ProductIdOffset;
    DWORD ProductRevisionOffset;
    DWORD SerialNumberOffset;
    STORAGE_BUS_TYPE BusType;
    DWORD RawPropertiesLength;
    BYTE RawDeviceProperties[1];
} STORAGE_DEVICE_DESCRIPTOR, *PSTORAGE_DEVICE_DESCRIPTOR;

typedef enum _PARTITION_STYLE : int32_t {
    PARTITION_STYLE_MBR = 0,
    PARTITION_STYLE_GPT = 1,
    PARTITION_STYLE_RAW = 2
} PARTITION_STYLE;

typedef struct _PARTITION_INFORMATION_MBR {
    BYTE PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    DWORD HiddenSectors;
    VTMV_GUID PartitionId;
} PARTITION_INFORMATION_MBR, *PPARTITION_INFORMATION_MBR;

typedef struct _PARTITION_INFORMATION_GPT {
    VTMV_GUID PartitionType;
    VTMV_GUID PartitionId;
    DWORD64 Attributes;
    WCHAR Name[36];
} PARTITION_INFORMATION_GPT, *PPARTITION_INFORMATION_GPT;

// StartingOffset and PartitionLength in bytes: a volume's stretch of its disk, or the
// whole disk for a physical drive (style RAW, number 0).
typedef struct _PARTITION_INFORMATION_EX {
    PARTITION_STYLE PartitionStyle;
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    DWORD PartitionNumber;
    BOOLEAN RewritePartition;
    BOOLEAN IsServicePartition;
    union {
        PARTITION_INFORMATION_MBR Mbr;
        PARTITION_INFORMATION_GPT Gpt;
    };
} PARTITION_INFORMATION_EX, *PPARTITION_INFORMATION_EX;

// DeviceNumber is the n of "PhysicalDrive<n>" holding the device; PartitionNumber is 0
// for a physical drive and the volume's number on its disk (from 1) for a volume.
typedef struct _STORAGE_DEVICE_NUMBER {
    DWORD DeviceType;
    DWORD DeviceNumber;
    DWORD PartitionNumber;
} STORAGE_DEVICE_NUMBER, *PSTORAGE_DEVICE_NUMBER;

static_assert(sizeof(DISK_GEOMETRY) == 24 && sizeof(DISK_GEOMETRY_EX) == 40);
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12 && sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == 12 &&
              offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) == 24);
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144 &&
              offsetof(PARTITION_INFORMATION_EX, StartingOffset) == 8);
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);

// Unknown codes fail with ERROR_INVALID_FUNCTION, a too small output buffer with
// ERROR_INSUFFICIENT_BUFFER, a missing or short input with ERROR_INVALID_PARAMETER.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                     DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                     LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);

// ---------------------------------------------------------------------------------------
// Error texts, version
// ---------------------------------------------------------------------------------------
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
#define LANG_NEUTRAL 0x00u
#define LANG_ENGLISH 0x09u
#define SUBLANG_NEUTRAL 0x00u
#define SUBLANG_DEFAULT 0x01u
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

// FROM_SYSTEM only.  The texts end with "\r\n" as the system's do.  With ALLOCATE_BUFFER,
// lpBuffer is really an LPSTR* that receives a block to release with LocalFree.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, va_list *Arguments);
HLOCAL LocalFree(HLOCAL hMem);

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u
#define VER_NT_WORKSTATION 0x1u
#define VER_NT_DOMAIN_CONTROLLER 0x2u
#define VER_NT_SERVER 0x3u

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

// The running Linux kernel: major, minor and patch of its release as major, minor and
// build; szCSDVersion holds "Linux <release> <version>".  dwOSVersionInfoSize must be the
// size of one of the two records.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

// ---------------------------------------------------------------------------------------
// File-system functions (names in code page 936)
// ---------------------------------------------------------------------------------------
DWORD GetFileAttributesA(LPCSTR lpFileName);
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL DeleteFileA(LPCSTR lpFileName);
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName); // never replaces
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);

// Shell file operations: FO_COPY and FO_DELETE (recursive).  pFrom and pTo are lists of
// zero-terminated paths ended by an extra zero byte; the last component of a source may
// hold the wildcards * and ?.  FO_DELETE removes for good (no recycle bin here).
#define FO_MOVE 0x0001u
#define FO_COPY 0x0002u
#define FO_DELETE 0x0003u
#define FO_RENAME 0x0004u

#define FOF_MULTIDESTFILES 0x0001u
#define FOF_CONFIRMMOUSE 0x0002u
#define FOF_SILENT 0x0004u
#define FOF_RENAMEONCOLLISION 0x0008u
#define FOF_NOCONFIRMATION 0x0010u
#define FOF_WANTMAPPINGHANDLE 0x0020u
#define FOF_ALLOWUNDO 0x0040u
#define FOF_FILESONLY 0x0080u
#define FOF_SIMPLEPROGRESS 0x0100u
#define FOF_NOCONFIRMMKDIR 0x0200u
#define FOF_NOERRORUI 0x0400u

// Results of SHFileOperationA besides 0 and the ERROR_* codes
#define DE_SAMEFILE 0x71
#define DE_OPCANCELLED 0x75
#define DE_DESTSUBTREE 0x76
#define DE_ACCESSDENIEDSRC 0x78
#define DE_PATHTOODEEP 0x79
#define DE_INVALIDFILES 0x7C
#define DE_FLDDESTISFILE 0x7E
#define DE_FILEDESTISFLD 0x80
#define DE_ERROR_MAX 0xB7
#define ERRORONDEST 0x10000

typedef struct _SHFILEOPSTRUCTA {
    HWND hwnd;
    UINT wFunc;
    LPCSTR pFrom;
    LPCSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCSTR lpszProgressTitle;
} SHFILEOPSTRUCTA, *LPSHFILEOPSTRUCTA;

int SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp);

// ---------------------------------------------------------------------------------------
// Security: the Administrators test
// ---------------------------------------------------------------------------------------
typedef void *PSID;

// Six bytes, most significant first.  libntfs-3g declares a SID_IDENTIFIER_AUTHORITY of
// its own; after its headers, use VTMV_SID_IDENTIFIER_AUTHORITY by this name.
typedef struct _VTMV_SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} VTMV_SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#ifndef _NTFS_LAYOUT_H
typedef VTMV_SID_IDENTIFIER_AUTHORITY SID_IDENTIFIER_AUTHORITY;
enum : DWORD {
    SECURITY_BUILTIN_DOMAIN_RID = 0x00000020u,
    DOMAIN_ALIAS_RID_ADMINS = 0x00000220u
};
#endif

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                              BYTE nSubAuthorityCount, DWORD nSubAuthority0,
                              DWORD nSubAuthority1, DWORD nSubAuthority2, DWORD nSubAuthority3,
                              DWORD nSubAuthority4, DWORD nSubAuthority5, DWORD nSubAuthority6,
                              DWORD nSubAuthority7, PSID *pSid);
// TokenHandle NULL: the caller's effective rights.  S-1-5-32-544 (Administrators) is a
// member exactly when the effective user id is 0; no other group is known here.
BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember);
PVOID FreeSid(PSID pSid);

// ---------------------------------------------------------------------------------------
// Run-time library functions Linux lacks (names in code page 936)
// ---------------------------------------------------------------------------------------
// Flags are the native O_* of <fcntl.h>; O_BINARY / O_TEXT mean nothing here.
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef _O_BINARY
#define _O_BINARY 0
#endif
#ifndef O_TEXT
#define O_TEXT 0
#endif

struct _utimbuf {
    time_t actime;
    time_t modtime;
};

int _open(const char *filename, int oflag, ...); // optional third argument: mode bits
int _mkdir(const char *dirname);                  // mode 0777 less the umask
int _unlink(const char *filename);
int _rmtmp(void); // closes and removes every stream vtmv_tmpfile opened; returns the count

// Descriptor calls of the run-time library, for descriptors that _open gave.
#ifndef _S_IFMT
#define _S_IFMT 0xF000
#endif
#ifndef _S_IFREG
#define _S_IFREG 0x8000
#endif
struct _stati64 {
    uint32_t st_mode; // _S_IFREG for an ordinary file
    int64_t st_size;  // bytes
};
int _read(int fd, void *buffer, unsigned int count);         // bytes read, 0 at the end, -1
int _write(int fd, const void *buffer, unsigned int count);  // bytes written or -1
int64_t _lseeki64(int fd, int64_t offset, int origin);       // new position or -1
int _fstati64(int fd, struct _stati64 *buffer);              // 0 or -1
int _commit(int fd);                                         // flushes to the device; 0 or -1
int _close(int fd);                                          // 0 or -1

} // extern "C"

int _utime(const char *filename, const struct _utimbuf *times); // NULL: now
int _utime(const char *filename, const struct utimbuf *times);

// ---------------------------------------------------------------------------------------
// NOT WINDOWS: this program's own additions
// ---------------------------------------------------------------------------------------
// Program start: loads the machine description named by VTMV_MACHINE (when set) and checks
// that every disk it names exists.  False with a message naming the file and the fault.
bool vtmv_machine_check(std::string &error);

// The C library's fopen and rename with names in code page 936 (the rule above).
FILE *vtmv_fopen(const char *filename, const char *mode);
int vtmv_rename(const char *oldname, const char *newname);
// fopen for a file only its owner may read and write: made 0600, and an existing one
// set to 0600 (mode "w", "a" and their "+" forms).  NULL with errno on failure.
FILE *vtmv_fopen_private(const char *filename, const char *mode);

// The cores this process may run on (its CPU affinity), at least 1.
unsigned vtmv_usable_cores(void);
// At the service's start: the C library's memory allocator keeps one pool (arena) for all
// threads, so that memory freed by one thread serves the next, and the pools do not grow
// with the threads that have run (each thread's own arena keeps what it held).
void vtmv_bound_memory_pools(void);

// Reads length bytes at offset of the open file fd, going on after partial reads and
// interrupted calls; the bytes read, fewer at the file's end or at a read that fails.
size_t vtmv_pread_all(int fd, void *buffer, size_t length, uint64_t offset);

// tmpfile() as the Windows run-time library has it: a temporary stream that _rmtmp can
// close and remove.  Made in $TMPDIR (or /tmp).  Streams closed with fclose are forgotten.
FILE *vtmv_tmpfile(void);
// The file descriptor under a stream that vtmv_tmpfile made and that is still open, for
// positioned reads (pread) that leave the stream's position alone; -1 for any other stream.
// Bytes the stream still buffers for writing are not in the file until it is flushed.
int vtmv_tmpfile_descriptor(FILE *stream);
// A read-only stream over a file already open (fd, which stays the caller's), served as
// the streams of vtmv_tmpfile are (its own position, reads from a held block, and
// vtmv_tmpfile_descriptor gives a descriptor of the file); NULL when it cannot be made.
FILE *vtmv_stream_of(int fd);

// Writes beneath a target folder. The target folder is opened by its name as given (links
// on the way to it are followed: it is the caller's choice); everything beneath it is
// reached from its descriptor one component at a time and never through a link (openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else openat with
// O_NOFOLLOW). A component that is a link fails with ELOOP, whatever the call. Folders
// made are 0700 and files made 0600, given to the target folder's owner (so that whoever
// made the folder reads them). Names and paths in code page 936, as everywhere here;
// descriptors are closed with _close.
//
// The target folder's descriptor, or -1 (errno).
int vtmv_target_open(const char *target);
// The folder name (one component) in the folder at, made first when make is set and it is
// missing (*made, when given, tells whether it was); target is the target folder's
// descriptor. Its descriptor, or -1: ELOOP for a link, ENOTDIR for something else there.
int vtmv_folder_beneath(int target, int at, const char *name, BOOL make, BOOL *made);
// open(2) of the file name (one component) in the folder at, never through a link; an
// exclusive create makes it 0600 for the target folder's owner. Its descriptor, or -1.
int vtmv_file_beneath(int target, int at, const char *name, int flags);
// The file at relative ("/"- or "\"-separated components, no "." or "..") below target,
// opened with flags (never created), walked as above; its descriptor, or -1 (errno).
int vtmv_open_beneath(const char *target, const char *relative, int flags);
// unlink and utime of the file at relative below target, walked as above; 0 or -1 (errno).
int vtmv_unlink_beneath(const char *target, const char *relative);
int vtmv_utime_beneath(const char *target, const char *relative, const struct _utimbuf *times);
// A stream over an open descriptor, which it owns from then on.
FILE *_fdopen(int fd, const char *mode);

// The disks the service reads (holds open) that the file system holding path lies on:
// empty when none,
// else a text naming the first, as "PhysicalDrive0: /srv/disk.img". A target there would
// write to the very disk being recovered. Compared: path's device against each disk's block
// device, its partitions and the devices built on them; against the loop devices backed by
// a disk's image; and, for a FUSE mount, the mount's source (an image, a block device or a
// loop device), resolved to what it stands for.
// With device given ("\\.\PhysicalDrive1", "\\.\E:"), only that device is compared.
std::string vtmv_disk_holding(const char *path, const char *device = nullptr);

// The name rule itself: a code-page-936 path as the Linux path it stands for, and back.
std::string vtmv_ansi_to_local(const char *ansi);
std::string vtmv_local_to_ansi(const char *local);
