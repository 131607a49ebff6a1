// Raw devices from a machine description, answered as Windows answers a raw disk.
#include "winapi.h"
#include "platform_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <unistd.h>
#include <sys/utsname.h>
#include <thread>
#include <vector>

using platform_test::MachineEnv;
using platform_test::ScratchDir;
using platform_test::write_text;

namespace {

// 5 GiB is 0x140000000, so a position near the end needs 33 bits and must be split into a low and
// a high half. The marked stretch starts at sector 3 past 4 GiB: high half 1, low half 1536. Code
// that dropped the high half would land on byte 1536, where the sparse image reads as zeros.
constexpr uint64_t disk0_size = 5ull << 30;    // sparse: positions beyond 4 GiB
constexpr uint64_t disk0_marked = (4ull << 30) + 3 * 512;
constexpr uint64_t disk1_size = 256 * 1024;    // 4096-byte sectors
// The volume covers bytes 65536 to 196607 of disk 1 and leaves 64 KiB of the disk behind it, so a
// read that ignores the volume's end would return extra bytes. SetUp writes both numbers as
// literals in the JSON; change them together.
constexpr uint64_t volume_offset = 64 * 1024;  // E: on disk 1
constexpr uint64_t volume_length = 128 * 1024;

// The shifted term changes with each 512-byte block, since the product alone repeats every 256
// bytes: pattern(0) is 0, pattern(512) is 1 and pattern(65536) is 0x80. The whole pattern repeats
// after 128 KiB, so it cannot tell apart positions that lie a multiple of that distance from each
// other.
uint8_t pattern(uint64_t p) { return (uint8_t)((p * 131) ^ (p >> 9)); }

// Gives the bytes expected at absolute image position from. For a volume the caller must add
// volume_offset first, because the pattern counts from the start of the disk.
std::vector<uint8_t> pattern_bytes(uint64_t from, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = pattern(from + i);
    return v;
}

// Reads the whole file into memory, so use it on the small disk 1 image and not on the 5 GiB one.
// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Builds both images and their description anew for each test, then points VTMV_MACHINE at the
// description. Tests compare what the device calls return with pattern_bytes, so no expected data
// has to be stored.
class Devices : public ::testing::Test {
protected:
    void SetUp() override {
        // disk0: 512-byte sectors, no texts; a marked stretch and a marked end.
        int fd = open((dir / "disk0.img").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Extending the empty file leaves a hole that reads as zeros and takes up next to no space
        // on file systems with sparse files. Only the two pwrite calls below store data.
        ASSERT_EQ(ftruncate(fd, (off_t)disk0_size), 0);
        // 4096 bytes are enough for the 1024-byte read and the 512-byte read that follows it in
        // the 64-bit position test.
        auto marked = pattern_bytes(disk0_marked, 4096);
        ASSERT_EQ(pwrite(fd, marked.data(), marked.size(), (off_t)disk0_marked), 4096);
        // These are the last 4096 bytes of the disk; the end-of-disk test starts 2048 bytes before
        // the end, inside them.
        auto tail = pattern_bytes(disk0_size - 4096, 4096);
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), (off_t)(disk0_size - 4096)), 4096);
        close(fd);
        // disk1: 4096-byte sectors with model, serial and firmware.
        auto all = pattern_bytes(0, disk1_size);
        std::ofstream(dir / "disk1.img", std::ios::binary)
            .write(reinterpret_cast<const char *>(all.data()), (std::streamsize)all.size());
        // Disk 0 is named by a relative path and disk 1 by an absolute one, so both forms are
        // exercised; the relative one has to be found beside the description. Disk 0 gives no
        // sectorSize, and the tests expect 512 for it. The volume's "disk" is an index into
        // "disks", counted from 0.
        write_text(dir / "machine.json", R"({
  "disks": [
    {"path": "disk0.img"},
    {"path": ")" + dir.path() + R"(/disk1.img", "sectorSize": 4096,
     "model": "ACME Disk 1", "serial": "S-0001", "firmware": "1.0"}
  ],
  "volumes": [
    {"letter": "E", "disk": 1, "offset": 65536, "length": 131072}
  ]
})");
        // The variable has to be set before the check below, which looks at the description it
        // names. A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs on
        // half-built images.
        env = std::make_unique<MachineEnv>(dir / "machine.json");
        std::string error;
        ASSERT_TRUE(vtmv_machine_check(error)) << error;
        EXPECT_EQ(error, "");
    }

    // Returns the raw handle, INVALID_HANDLE_VALUE on failure, and the caller closes it. The
    // default access asks for writing too, which the device is expected to grant at open and
    // refuse at the write itself.
    HANDLE open_device(const char *name, DWORD access = FILE_READ_DATA | FILE_WRITE_DATA) {
        return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }

    // Declared before env so that it is destroyed after it: the variable is restored first, then
    // the folder with the description is removed.
    ScratchDir dir;
    // A pointer because the object can be made only once machine.json is written, which happens in
    // SetUp and not in the constructor.
    std::unique_ptr<MachineEnv> env;
};

// Accepted names may differ in letter case and may use forward slashes. The number must be written
// without a leading zero, and a trailing backslash after the volume name is refused, as that would
// name a root folder and not the device.
TEST_F(Devices, ExactlyTheDescribedDevicesOpen) {
    for (const char *name : {"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive1", "\\\\.\\E:",
                             "\\\\.\\e:", "//./PhysicalDrive1", "\\\\.\\physicaldrive0"}) {
        HANDLE h = open_device(name);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        EXPECT_TRUE(CloseHandle(h));
    }
    for (const char *name : {"\\\\.\\PhysicalDrive2", "\\\\.\\PhysicalDrive01", "\\\\.\\C:",
                             "\\\\.\\Z:", "\\\\.\\E:\\", "\\\\.\\PhysicalDrive"}) {
        // Clearing the error first shows that the code checked below was set by this call and not
        // left over from an earlier name.
        SetLastError(0);
        EXPECT_EQ(open_device(name), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    }
}

TEST_F(Devices, AlignedReadsAtSixtyFourBitPositions) {
    HANDLE h = open_device("\\\\.\\PhysicalDrive0", FILE_READ_DATA);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // SetFilePointer takes the distance as two halves and writes the new position's high half back
    // through the same variable, so high is both input and output.
    LONG high = (LONG)(disk0_marked >> 32);
    EXPECT_EQ(SetFilePointer(h, (LONG)(uint32_t)disk0_marked, &high, FILE_BEGIN),
              (DWORD)disk0_marked);
    // INVALID_SET_FILE_POINTER is 0xFFFFFFFF, which can also be the low half of a valid position.
    // A caller tells the two apart by the last error, so success has to leave NO_ERROR.
    EXPECT_EQ(GetLastError(), NO_ERROR);
    EXPECT_EQ(high, 1);
    std::vector<uint8_t> buf(1024);
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buf.data(), 1024, &got, nullptr));
    EXPECT_EQ(got, 1024u);
    EXPECT_EQ(buf, pattern_bytes(disk0_marked, 1024));
    // The position moved on with the read.
    ASSERT_TRUE(ReadFile(h, buf.data(), 512, &got, nullptr));
    // Only the first 512 bytes are new; the rest of buf still holds the read before.
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 512),
              pattern_bytes(disk0_marked + 1024, 512));
    // Without the high part, a position beyond 4 GiB cannot be reached or reported.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // With no high half the distance is a signed 32-bit value, so this asks for position -1 and
    // not for 4294967295.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // high still holds 1 from the first seek. Left as it is, it would ask for 4 GiB past the end.
    high = 0;
    // The end is 0x140000000: 0x40000000 is returned and 1 comes back in high.
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_END), (DWORD)disk0_size);
    EXPECT_EQ(high, (LONG)(disk0_size >> 32));
    CloseHandle(h);
}

// Position and length must each be a multiple of the device's own sector size. Position 512 is
// fine on disk 0 but not on disk 1, and the volume takes over the 4096 bytes of its disk.
TEST_F(Devices, UnalignedPositionOrLengthIsRefused) {
    struct Case {
        const char *device;
        uint64_t position;
        DWORD length;
    };
    for (const Case &c : {Case{"\\\\.\\PhysicalDrive0", 100, 512},
                          Case{"\\\\.\\PhysicalDrive0", 0, 100},
                          Case{"\\\\.\\PhysicalDrive0", 512, 513},
                          Case{"\\\\.\\PhysicalDrive1", 512, 4096},
                          Case{"\\\\.\\PhysicalDrive1", 0, 512},
                          Case{"\\\\.\\E:", 0, 2048}}) {
        HANDLE h = open_device(c.device);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        LONG high = (LONG)(c.position >> 32);
        // The seek itself has to accept position 100. If it refused and left the position at 0,
        // the 512-byte read below would succeed and the case would fail.
        SetFilePointer(h, (LONG)(uint32_t)c.position, &high, FILE_BEGIN);
        std::vector<uint8_t> buf(8192);
        // A nonzero start value shows that a refused read sets the count to 0.
        DWORD got = 77;
        EXPECT_FALSE(ReadFile(h, buf.data(), c.length, &got, nullptr))
            << c.device << " at " << c.position << " length " << c.length;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(got, 0u);
        CloseHandle(h);
    }
    // The sector-size probe a reader makes: 512, 1024 and 2048 fail on disk 1, 4096 reads.
    HANDLE h = open_device("\\\\.\\PhysicalDrive1", FILE_READ_DATA);
    std::vector<uint8_t> buf(4096);
    DWORD got;
    // The refused reads must not move the position, because the 4096-byte read after them is
    // expected to return the disk's first bytes.
    for (DWORD n : {512u, 1024u, 2048u})
        EXPECT_FALSE(ReadFile(h, buf.data(), n, &got, nullptr)) << n;
    EXPECT_TRUE(ReadFile(h, buf.data(), 4096, &got, nullptr));
    EXPECT_EQ(got, 4096u);
    EXPECT_EQ(buf, pattern_bytes(0, 4096));
    CloseHandle(h);
}

TEST_F(Devices, ReadsAtTheEnd) {
    HANDLE h = open_device("\\\\.\\PhysicalDrive0", FILE_READ_DATA);
    std::vector<uint8_t> buf(4096, 0xEE);
    DWORD got = 0;
    // Running past the end: what lies before the end.
    OVERLAPPED ov = {};
    // The read position comes from the OVERLAPPED here and not from a seek: 5 GiB minus 2048 is
    // low half 0x3FFFF800 and high half 1. Asking for 4096 bytes there leaves 2048 to return.
    ov.Offset = (DWORD)(disk0_size - 2048);
    ov.OffsetHigh = (DWORD)((disk0_size - 2048) >> 32);
    ASSERT_TRUE(ReadFile(h, buf.data(), 4096, &got, &ov));
    EXPECT_EQ(got, 2048u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 2048),
              pattern_bytes(disk0_size - 2048, 2048));
    // At the end and after it: nothing, without an error.
    for (uint64_t at : {disk0_size, disk0_size + 512}) {
        // Seeking past the end is allowed; the read then reports success with 0 bytes, which is
        // how a caller recognises the end.
        LONG high = (LONG)(at >> 32);
        SetFilePointer(h, (LONG)(uint32_t)at, &high, FILE_BEGIN);
        got = 99;
        EXPECT_TRUE(ReadFile(h, buf.data(), 512, &got, nullptr));
        EXPECT_EQ(got, 0u);
    }
    CloseHandle(h);

    // A volume ends at its own length, not at its disk's end.
    h = open_device("\\\\.\\E:", FILE_READ_DATA);
    // Position 126976 of the volume is byte 192512 of the disk. The 8192 bytes asked for exist on
    // the disk, so a count of 4096 shows that the volume's length sets the limit.
    SetFilePointer(h, (LONG)(volume_length - 4096), nullptr, FILE_BEGIN);
    std::vector<uint8_t> two(8192);
    ASSERT_TRUE(ReadFile(h, two.data(), 8192, &got, nullptr));
    EXPECT_EQ(got, 4096u);
    EXPECT_EQ(std::vector<uint8_t>(two.begin(), two.begin() + 4096),
              pattern_bytes(volume_offset + volume_length - 4096, 4096));
    CloseHandle(h);
}

// A new handle starts at the volume's byte 0, which is byte 65536 of the disk. The pattern differs
// there from the disk's start in every byte compared, so an offset left out would show at once.
TEST_F(Devices, VolumeReadsItsStretchOfTheDisk) {
    HANDLE h = open_device("\\\\.\\E:", FILE_READ_DATA);
    std::vector<uint8_t> buf(8192);
    DWORD got;
    ASSERT_TRUE(ReadFile(h, buf.data(), 8192, &got, nullptr));
    EXPECT_EQ(got, 8192u);
    EXPECT_EQ(buf, pattern_bytes(volume_offset, 8192));
    CloseHandle(h);
}

// The open flags of each of this process's descriptors that names path.
std::vector<int> descriptor_flags(const std::string &path) {
    std::vector<int> flags;
    // Looks through descriptors 0 to 1023; one with a higher number would not be found. The path
    // must be spelled as the kernel reports it, absolute and with links resolved, since it is
    // compared as text.
    for (int fd = 0; fd < 1024; ++fd) {
        char link[4096];
        const std::string name = "/proc/self/fd/" + std::to_string(fd);
        // readlink adds no terminating zero, so the string is built from the returned length. The
        // test for n < 0 must come first, as the length is cast to an unsigned type.
        const ssize_t n = readlink(name.c_str(), link, sizeof(link) - 1);
        if (n < 0 || std::string(link, (size_t)n) != path)
            continue;
        // The kernel prints the flags line in octal, hence base 8 when it is parsed.
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
        for (std::string line; std::getline(info, line);)
            if (line.rfind("flags:", 0) == 0)
                flags.push_back((int)std::stol(line.substr(6), nullptr, 8));
    }
    return flags;
}

TEST_F(Devices, EveryDeviceOpensForReadingOnly) {
    // Disks and volumes are only read: whatever access is asked, the image's descriptor is
    // read-only; a handle asked for writing fails its writes as a write-protected medium's
    // (inside the volume and at its end alike), one without write access as access denied,
    // and the image keeps its bytes.
    const auto before = file_bytes(dir / "disk1.img");
    const std::string image = (dir / "disk1.img");
    for (const char *name : {"\\\\.\\PhysicalDrive1", "\\\\.\\E:"}) {
        for (const DWORD access : {(DWORD)FILE_READ_DATA, (DWORD)(FILE_READ_DATA | FILE_WRITE_DATA),
                                   (DWORD)(GENERIC_READ | GENERIC_WRITE), (DWORD)GENERIC_ALL}) {
            SCOPED_TRACE(std::string(name) + " access " + std::to_string(access));
            // True for each access value in the list except plain FILE_READ_DATA; it picks which
            // of the two error codes the writes must give.
            const bool asked = access != FILE_READ_DATA;
            HANDLE h = open_device(name, access);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            const std::vector<int> flags = descriptor_flags(image);
            // Exactly one match means that this handle holds one descriptor on the image and that
            // CloseHandle released the one from the round before.
            ASSERT_EQ(flags.size(), 1u);
            EXPECT_EQ(flags[0] & O_ACCMODE, O_RDONLY);
            std::vector<uint8_t> ones(8192, 0x11);
            // Both positions and the length are multiples of 4096, so the writes cannot be failing
            // for bad alignment.
            for (const LONG at : {(LONG)0, (LONG)(volume_length - 4096)}) {
                SetFilePointer(h, at, nullptr, FILE_BEGIN);
                DWORD done = 5;
                EXPECT_FALSE(WriteFile(h, ones.data(), 4096, &done, nullptr)) << at;
                EXPECT_EQ(GetLastError(), asked ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED);
                EXPECT_EQ(done, 0u);
            }
            EXPECT_FALSE(FlushFileBuffers(h));
            // Reads go on as before.
            std::vector<uint8_t> buf(4096);
            DWORD got = 0;
            SetFilePointer(h, 0, nullptr, FILE_BEGIN);
            EXPECT_TRUE(ReadFile(h, buf.data(), 4096, &got, nullptr));
            EXPECT_EQ(got, 4096u);
            CloseHandle(h);
        }
    }
    EXPECT_EQ(file_bytes(dir / "disk1.img"), before);
}

// ---- control codes ----------------------------------------------------------------------

struct Expected {
    const char *device;
    uint64_t size;
    uint32_t sector_size;
    uint64_t offset;
    uint32_t disk_number;
    uint32_t partition_number;
    const char *model; // nullptr: no text
    const char *serial;
    const char *firmware;
};

TEST_F(Devices, EveryControlCodeTheEngineSends) {
    const Expected table[] = {
        {"\\\\.\\PhysicalDrive0", disk0_size, 512, 0, 0, 0, nullptr, nullptr, nullptr},
        {"\\\\.\\PhysicalDrive1", disk1_size, 4096, 0, 1, 0, "ACME Disk 1", "S-0001", "1.0"},
        {"\\\\.\\E:", volume_length, 4096, volume_offset, 1, 1, "ACME Disk 1", "S-0001", "1.0"},
    };
    for (const Expected &e : table) {
        SCOPED_TRACE(e.device);
        HANDLE h = open_device(e.device);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD returned = 0;

        DISK_GEOMETRY_EX gx;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &gx,
                                    sizeof gx, &returned, nullptr));
        // Only the fixed part before Data is returned, although the buffer has room for the whole
        // structure.
        EXPECT_EQ(returned, offsetof(DISK_GEOMETRY_EX, Data));
        EXPECT_EQ(gx.Geometry.BytesPerSector, e.sector_size);
        EXPECT_EQ(gx.Geometry.TracksPerCylinder, 255u);
        EXPECT_EQ(gx.Geometry.SectorsPerTrack, 63u);
        // The division rounds down: disk 0 has 5368709120 / 8225280 = 652 cylinders, and disk 1,
        // smaller than one cylinder, has 0. The size therefore has to be taken from DiskSize and
        // not worked out from the geometry.
        EXPECT_EQ((uint64_t)gx.Geometry.Cylinders.QuadPart, e.size / (255ull * 63 * e.sector_size));
        EXPECT_EQ(gx.Geometry.MediaType, FixedMedia);
        EXPECT_EQ((uint64_t)gx.DiskSize.QuadPart, e.size);

        DISK_GEOMETRY g;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g,
                                    &returned, nullptr));
        EXPECT_EQ(returned, sizeof g);
        EXPECT_EQ(std::memcmp(&g, &gx.Geometry, sizeof g), 0);

        GET_LENGTH_INFORMATION len;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &len,
                                    sizeof len, &returned, nullptr));
        EXPECT_EQ((uint64_t)len.Length.QuadPart, e.size);

        STORAGE_PROPERTY_QUERY q = {};
        q.PropertyId = StorageDeviceProperty;
        q.QueryType = PropertyStandardQuery;
        // The buffer is zeroed and the call is told of one byte less than it holds, so the last
        // byte stays 0 and a text read from the area is sure to end.
        std::vector<char> area(10240, 0);
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, area.data(),
                                    10239, &returned, nullptr));
        const auto *d = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR *>(area.data());
        // Offsets in the descriptor count from its own start, and an offset of 0 means that the
        // text is absent. A present text must start after the fixed structure and inside the bytes
        // returned.
        EXPECT_EQ(d->Size, returned);
        EXPECT_EQ(d->VendorIdOffset, 0u);
        auto text_at = [&](DWORD offset) -> const char * {
            return offset ? area.data() + offset : nullptr;
        };
        for (auto [offset, want] : {std::pair{d->ProductIdOffset, e.model},
                                    std::pair{d->SerialNumberOffset, e.serial},
                                    std::pair{d->ProductRevisionOffset, e.firmware}}) {
            if (!want) {
                EXPECT_EQ(offset, 0u);
            } else {
                ASSERT_GE(offset, sizeof(STORAGE_DEVICE_DESCRIPTOR));
                ASSERT_LT(offset, returned);
                EXPECT_STREQ(text_at(offset), want);
            }
        }

        PARTITION_INFORMATION_EX p;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &p,
                                    sizeof p, &returned, nullptr));
        EXPECT_EQ(returned, sizeof p);
        EXPECT_EQ((uint64_t)p.StartingOffset.QuadPart, e.offset);
        EXPECT_EQ((uint64_t)p.PartitionLength.QuadPart, e.size);
        EXPECT_EQ(p.PartitionNumber, e.partition_number);

        STORAGE_DEVICE_NUMBER n;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n,
                                    sizeof n, &returned, nullptr));
        EXPECT_EQ(n.DeviceType, FILE_DEVICE_DISK);
        EXPECT_EQ(n.DeviceNumber, e.disk_number);
        EXPECT_EQ(n.PartitionNumber, e.partition_number);

        DWORD low_high = 0;
        // The size comes back in halves as with SetFilePointer: for disk 0 the return value is
        // 0x40000000 and the high half is 1.
        EXPECT_EQ(GetFileSize(h, &low_high), (DWORD)e.size);
        EXPECT_EQ(low_high, (DWORD)(e.size >> 32));
        LARGE_INTEGER size;
        ASSERT_TRUE(GetFileSizeEx(h, &size));
        EXPECT_EQ((uint64_t)size.QuadPart, e.size);
        CloseHandle(h);
    }
}

TEST_F(Devices, ControlCodeFailures) {
    HANDLE h = open_device("\\\\.\\PhysicalDrive1");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char small[16];
    DWORD returned = 123;
    struct Case {
        DWORD code;
        DWORD out_size;
        DWORD error;
    };
    // Sizes 23, 7 and 11 are each one byte short of the structure asked for, so they test the
    // exact limit. An unknown code must be refused as such, whatever the buffer size.
    for (const Case &c : {Case{IOCTL_DISK_GET_DRIVE_GEOMETRY, 23, ERROR_INSUFFICIENT_BUFFER},
                          Case{IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, 16, ERROR_INSUFFICIENT_BUFFER},
                          Case{IOCTL_DISK_GET_LENGTH_INFO, 7, ERROR_INSUFFICIENT_BUFFER},
                          Case{IOCTL_DISK_GET_PARTITION_INFO_EX, 16, ERROR_INSUFFICIENT_BUFFER},
                          Case{IOCTL_STORAGE_GET_DEVICE_NUMBER, 11, ERROR_INSUFFICIENT_BUFFER},
                          Case{0x00070020u /* another disk code */, 16, ERROR_INVALID_FUNCTION},
                          Case{0x12345678u, 16, ERROR_INVALID_FUNCTION}}) {
        // The 64 spare bytes keep a write past out_size inside this vector instead of damaging
        // other memory.
        std::vector<char> out(c.out_size + 64);
        EXPECT_FALSE(DeviceIoControl(h, c.code, nullptr, 0, out.data(), c.out_size, &returned,
                                     nullptr))
            << std::hex << c.code;
        EXPECT_EQ(GetLastError(), c.error) << std::hex << c.code;
        EXPECT_EQ(returned, 0u);
    }
    // The property query: no query given, another property, a buffer below the header.
    STORAGE_PROPERTY_QUERY q = {};
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, nullptr, 0, small, 16,
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, small, 7,
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    q.PropertyId = StorageAdapterProperty;
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, small, 16,
                                 &returned, nullptr));
    // A buffer that holds the header but not the texts: its first bytes, Size tells all.
    q.PropertyId = StorageDeviceProperty;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, small, 16,
                                &returned, nullptr));
    EXPECT_EQ(returned, 16u);
    // This is what lets a caller ask twice: read Size from a short first answer, then allocate
    // that much and repeat the query.
    EXPECT_GT(reinterpret_cast<STORAGE_DESCRIPTOR_HEADER *>(small)->Size, 16u);
    CloseHandle(h);

    // A closed handle is no handle.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, small, 16,
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

// The three results are the bytes available to the caller, the total and the total free. The first
// may be lower than the third because of quotas or reserved space, but it cannot exceed the total.
TEST_F(Devices, FreeSpaceOfADeviceNameFails) {
    ULARGE_INTEGER a, b, c;
    // The size lookup strips "\\.\" from the device path and asks for this.
    EXPECT_FALSE(GetDiskFreeSpaceExA("PhysicalDrive0", &a, &b, &c));
    EXPECT_NE(GetLastError(), NO_ERROR);
    // A real directory answers.
    ASSERT_TRUE(GetDiskFreeSpaceExA(dir.path().c_str(), &a, &b, &c));
    EXPECT_GT(b.QuadPart, 0u);
    EXPECT_LE(a.QuadPart, b.QuadPart);
}

// ---- the description itself ------------------------------------------------------------

TEST(MachineDescription, FaultsAreNamedWithTheFile) {
    ScratchDir dir;
    // The 8192 bytes matter to past.json: offset 4096 plus length 8192 ends at 12288, beyond the
    // image.
    write_text(dir / "d.img", std::string(8192, '\0'));
    struct Case {
        const char *name;
        std::string text; // nullptr-like: "" means the file is not written
        std::vector<std::string> message_parts;
    };
    const std::vector<Case> cases = {
        {"missing.json", "", {"missing.json", "cannot be read", "No such file"}},
        {"syntax.json", R"({"disks": [ {"path": "d.img"} )", {"syntax.json", "not valid JSON"}},
        {"array.json", R"([1, 2])", {"array.json", "not a JSON object"}},
        {"nodisks.json", R"({"volumes": []})", {"nodisks.json", "\"disks\""}},
        {"nofile.json", R"({"disks": [{"path": "gone.img"}]})",
         {"nofile.json", "disks[0].path", dir / "gone.img", "No such file"}},
        {"sector.json", R"({"disks": [{"path": "d.img", "sectorSize": 1000}]})",
         {"sector.json", "disks[0].sectorSize"}},
        {"typo.json", R"({"disks": [{"path": "d.img", "sectorsize": 4096}]})",
         {"typo.json", "unknown member \"sectorsize\""}},
        {"past.json",
         R"({"disks": [{"path": "d.img"}], "volumes": [{"letter": "C", "disk": 0, "offset": 4096, "length": 8192}]})",
         {"past.json", "volumes[0]", "past the end"}},
        {"nodisk.json",
         R"({"disks": [{"path": "d.img"}], "volumes": [{"letter": "C", "disk": 1, "offset": 0, "length": 512}]})",
         {"nodisk.json", "volumes[0].disk"}},
        {"letter.json",
         R"({"disks": [{"path": "d.img"}], "volumes": [{"letter": "B", "disk": 0, "offset": 0, "length": 512}]})",
         {"letter.json", "volumes[0].letter"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Leaving the file unwritten is what makes the missing.json case.
        if (!c.text.empty())
            write_text(dir / c.name, c.text);
        MachineEnv env(dir / c.name);
        std::string error;
        EXPECT_FALSE(vtmv_machine_check(error));
        for (const auto &part : c.message_parts)
            EXPECT_NE(error.find(part), std::string::npos) << "\"" << error << "\" lacks " << part;
        // The devices fail cleanly too.
        SetLastError(0);
        // Several of these descriptions have a sound first disk and a fault only in a volume, yet
        // drive 0 must not open: one fault refuses the whole description.
        EXPECT_EQ(CreateFileA("\\\\.\\PhysicalDrive0", FILE_READ_DATA, 3, nullptr,
                              OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
}

TEST(MachineDescription, WithoutTheVariableTheCheckPasses) {
    const char *old = std::getenv("VTMV_MACHINE");
    // Copied before unsetenv, since the pointer from getenv may not stay valid once the
    // environment changes. Afterwards old serves only to tell whether the variable was set.
    std::string saved = old ? old : "";
    unsetenv("VTMV_MACHINE");
    // Starts non-empty to show that a passing check clears the text. The checks below are EXPECT
    // and not ASSERT, so the variable is restored even when one fails.
    std::string error = "x";
    EXPECT_TRUE(vtmv_machine_check(error));
    EXPECT_EQ(error, "");
    if (old)
        setenv("VTMV_MACHINE", saved.c_str(), 1);
}

// ---- error texts and version --------------------------------------------------------------

TEST(SystemTexts, FormatMessageGivesTheSystemText) {
    char *text = nullptr;
    // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, cast to LPSTR,
    // and the function stores its own allocation there. The caller must release it with LocalFree,
    // which returns null on success. The returned length leaves out the terminating zero.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, ERROR_FILE_NOT_FOUND,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "The system cannot find the file specified.\r\n");
    EXPECT_EQ(n, std::strlen(text));
    EXPECT_EQ(LocalFree(text), nullptr);

    // Eight bytes cannot hold the message, so the call returns 0 and sets an error instead of
    // giving a shortened text.
    char buf[8];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buf,
                             sizeof buf, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Reset because it still points to freed memory; the check after the call needs to see that
    // nothing was allocated for an unknown code.
    text = nullptr;
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                             0x7777u, 0, (LPSTR)&text, 0, nullptr),
              0u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(SystemTexts, LastErrorIsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD other = 1;
    // The new thread must start with error 0, not with this thread's value, and its ERROR_BUSY
    // must not show up here. The join comes before other is read, so the two threads do not race
    // on it.
    std::thread([&] { other = GetLastError(); SetLastError(ERROR_BUSY); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(SystemTexts, VersionIsTheRunningKernel) {
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    unsigned major = 0, minor = 0, patch = 0;
    // Reads the leading numbers of the release: "6.8.0-generic" gives 6, 8 and 0. A number that is
    // absent keeps its starting 0.
    std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch);
    OSVERSIONINFOEXA ex = {};
    // The size field tells GetVersionExA which structure it was given, so it must be set before
    // the call. The longer size asks for the extended form through the same pointer type.
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, major);
    EXPECT_EQ(ex.dwMinorVersion, minor);
    EXPECT_EQ(ex.dwBuildNumber, patch);
    EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
    // rfind with position 0 can match only at the start, so this tests for a prefix and allows
    // more text after the release.
    EXPECT_EQ(std::string(ex.szCSDVersion).rfind(std::string("Linux ") + u.release, 0), 0u);
    OSVERSIONINFOA plain = {};
    // 12 bytes fits neither structure, so the call must refuse it.
    plain.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExA(&plain));
}

} // namespace
